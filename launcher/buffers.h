// The launcher's two fixed buffers; both live on run_launcher's stack.
#pragma once

#include "launcher/platform/platform.h"

// Metadata path, then the record read in place, then (direct layout) the
// child command line.
constexpr u32 kPathBufferUnits = 32770;
// Child command line of the interpreter layout and of the runtime retry.
constexpr u32 kCommandBufferUnits = 16384;

// Units 0 to 3 of the path buffer: the NT prefix in front of the image path.
constexpr u32 kPrefixUnits = 4;
