// From process start to process exit.
// House rules: the two buffers of buffers.h live on this function's stack;
// no runtime library, no heap, no static constructors (statics are zero-filled
// .bss); only the calls of platform.h reach the system.
#pragma once

#include "launcher/platform/platform.h"

// Runs the bin named by the metadata file beside the launcher and exits with
// its status, or fails. Never returns.
[[noreturn]] void run_launcher();
