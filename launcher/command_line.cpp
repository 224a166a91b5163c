/*
 * Builds the text that process creation receives, picking the layout by the record's interpreter
 * flag. Both layouts reuse the quoted path that the path buffer already holds and end in the same
 * step, which appends the caller's tail and the NUL. Each layout checks its full length first,
 * because the copying itself checks nothing.
 */
#include "launcher/command_line.h"

#include "launcher/buffers.h"

namespace {

Unit* copy_units(Unit* to, const Unit* from, u32 units) {
  for (u32 i = 0; i < units; ++i) to[i] = from[i];
  return to + units;
}

ChildCommandLine finish(Unit* start, Unit* end, ArgumentTail tail) {
  // The tail brings its own leading space, so no separator is added; an absent tail copies
  // nothing.
  end = copy_units(end, tail.start, tail.units);
  *end = 0;
  return {start, static_cast<u32>(end - start)};
}

ChildCommandLine compose_direct(Unit* path_buffer, u32 record_start, u32 count, ArgumentTail tail) {
  // The record's bin_path and closing quote already follow the node_modules
  // path; the tail goes over its terminator and flag word.
  const u32 tail_at = record_start + (count - 4) / 2;
  // The 1 is the terminating NUL; the sum is taken in 64 bits so that it cannot wrap.
  if (u64{tail_at} + tail.units + 1 > kPathBufferUnits) fail(FailureKind::CreateProcessFailed);
  path_buffer[3] = u'"';  // over the prefix's last backslash
  return finish(path_buffer + 3, path_buffer + tail_at, tail);
}

ChildCommandLine compose_interpreter(const Unit* path_buffer, u32 record_start, RecordFields fields,
                                     ArgumentTail tail, Unit* command_buffer) {
  const u32 interpreter_units = fields.interpreter_bytes / 2;
  const u32 bin_path_units = fields.bin_path_bytes / 2;
  // node_modules path, bin_path and closing quote, as they stand in the path buffer.
  const u32 quoted_path_units = record_start + bin_path_units + 1 - kPrefixUnits;
  // The two single units are the opening quote and the NUL.
  const u64 needed = u64{interpreter_units} + 1 + quoted_path_units + tail.units + 1;
  if (needed > kCommandBufferUnits) fail(FailureKind::CreateProcessFailed);

  // Skips bin_path, its closing quote and the NUL. Nothing is put between the interpreter and the
  // opening quote, so a space there has to come from the record.
  const Unit* interpreter = path_buffer + record_start + (fields.bin_path_bytes + 4) / 2;
  Unit* end = copy_units(command_buffer, interpreter, interpreter_units);
  *end++ = u'"';
  end = copy_units(end, path_buffer + kPrefixUnits, quoted_path_units);
  return finish(command_buffer, end, tail);
}

}  // namespace

ChildCommandLine compose_child_command_line(Unit* path_buffer, u32 node_modules_end, u32 count, RecordFields fields,
                                            ArgumentTail tail, Unit* command_buffer) {
  const u32 record_start = node_modules_end + 1;
  if (fields.flags & kHasInterpreter) {
    return compose_interpreter(path_buffer, record_start, fields, tail, command_buffer);
  }
  return compose_direct(path_buffer, record_start, count, tail);
}
