// What follows when the program at the head of the child command line cannot
// be found: the runtime in the interpreter's place, or a diagnostic naming
// what is missing.
#pragma once

#include "launcher/command_line.h"

// `command` is the interpreter-layout command line in the command buffer
// (unused in the direct layout). Never returns.
[[noreturn]] void handle_missing_program(u16 flags, ChildCommandLine command, platform::ChildStartup* startup);
