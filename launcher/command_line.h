// Composes the child command line in one of two layouts.
#pragma once

#include "launcher/argument_tail.h"
#include "launcher/record.h"

struct ChildCommandLine {
  Unit* start;  // NUL-terminated and writable, as process creation needs it
  u32 units;    // without the terminating NUL
};

// Direct layout: in place in the path buffer, from unit 3, without copying the
// record. Interpreter layout: in the command buffer, from unit 0.
// `node_modules_end` is the unit of the node_modules directory's trailing
// backslash; the record of `count` bytes follows it. A command line that does
// not fit its buffer fails with CreateProcessFailed before anything is written
// past the buffer.
ChildCommandLine compose_child_command_line(Unit* path_buffer, u32 node_modules_end, u32 count, RecordFields fields,
                                            ArgumentTail tail, Unit* command_buffer);
