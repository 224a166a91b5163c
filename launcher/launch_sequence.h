// From process start to process exit.
#pragma once

#include "platform/platform.h"

// Runs the bin named by the metadata file beside the launcher and exits with
// its status, or fails. Never returns.
[[noreturn]] void run_launcher();
