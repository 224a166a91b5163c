// From process start to process exit.
#pragma once

#include "platform/platform.h"

// Runs the bin named by the metadata file beside the launcher and exits with
// its status, or fails. Never returns.
[[noreturn]] void run_launcher();

// Waits for a started child, takes its exit status (255 if it cannot be
// read), closes both handles and exits with that status.
[[noreturn]] void run_child_and_exit(const platform::ChildProcess& child);
