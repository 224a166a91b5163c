#include "launcher/launch_sequence.h"

#include "launcher/diagnostics/failure.h"
#include "launcher/argument_tail.h"
#include "launcher/buffers.h"
#include "launcher/child_process.h"
#include "launcher/command_line.h"
#include "launcher/console_control.h"
#include "launcher/missing_program.h"
#include "launcher/record.h"

namespace {

// Longest image path whose metadata path (5 units more) still fits the 16-bit
// byte length of a UNICODE_STRING.
constexpr u32 kLongestImagePath = (0xFFFF / 2) - 5;

// `\??\`, the image path without its extension's three units, then `vopx`.
// Returns n, the image path's length in units.
u32 build_metadata_path(Unit* path, platform::Text image_path) {
  const u32 n = image_path.bytes / 2;
  if (n < 3) fail(FailureKind::MetadataNotFound);  // no extension to replace
  if (n > kLongestImagePath) fail(FailureKind::MetadataOpenFailed);
  path[0] = u'\\';
  path[1] = u'?';
  path[2] = u'?';
  path[3] = u'\\';
  for (u32 i = 0; i < n - 3; ++i) path[kPrefixUnits + i] = image_path.units[i];
  path[n + 1] = u'v';
  path[n + 2] = u'o';
  path[n + 3] = u'p';
  path[n + 4] = u'x';
  return n;
}

Handle open_metadata(const Unit* path, u32 n) {
  Handle file = nullptr;
  const Status status = platform::open_file(path, static_cast<u16>((n + 5) * 2), &file);
  if (status == platform::kStatusObjectNameNotFound) fail(FailureKind::MetadataNotFound);
  if (status != platform::kStatusSuccess) fail(FailureKind::MetadataOpenFailed);
  return file;
}

// Backward scan for a backslash from `from` down to unit 5. Unit 4, the image
// path's first unit, and the prefix are never part of the search.
i32 find_backslash(const Unit* path, i32 from) {
  for (i32 i = from; i > static_cast<i32>(kPrefixUnits); --i) {
    if (path[i] == u'\\') return i;
  }
  return -1;
}

// The parent of the launcher's directory; returns the unit of its trailing
// backslash.
u32 find_node_modules_directory(const Unit* path, u32 n) {
  const i32 launcher_directory_end = find_backslash(path, static_cast<i32>(n) - 1);
  if (launcher_directory_end < 0) fail(FailureKind::PackageRootNotFound);
  const i32 node_modules_end = find_backslash(path, launcher_directory_end - 1);
  if (node_modules_end < 0) fail(FailureKind::PackageRootNotFound);
  return static_cast<u32>(node_modules_end);
}

// One read into the rest of the path buffer, right after the node_modules
// path; a longer file is cut there. Returns the record's byte count.
u32 read_record(Handle file, Unit* path, u32 node_modules_end) {
  const u32 room = (kPathBufferUnits - node_modules_end - 1) * 2;
  u32 count = 0;
  const Status status = platform::read_file(file, path + node_modules_end + 1, room, &count);
  // An empty file: nothing was read, and the checks see a record of 0 bytes.
  if (status == platform::kStatusEndOfFile) return 0;
  if (status != platform::kStatusSuccess || count > room) fail(FailureKind::MetadataReadFailed);
  return count;
}

}  // namespace

void run_launcher() {
  const platform::StartupValues start = platform::read_startup_values();
  Unit path_buffer[kPathBufferUnits];
  Unit command_buffer[kCommandBufferUnits];

  const u32 n = build_metadata_path(path_buffer, start.image_path);
  const Handle file = open_metadata(path_buffer, n);
  const ArgumentTail tail = find_argument_tail(start.command_line);
  const u32 node_modules_end = find_node_modules_directory(path_buffer, n);
  const u32 count = read_record(file, path_buffer, node_modules_end);
  platform::close(file);

  const u8* record = reinterpret_cast<const u8*>(path_buffer + node_modules_end + 1);
  const RecordFields fields = validate_record(record, count);
  const ChildCommandLine command =
      compose_child_command_line(path_buffer, node_modules_end, count, fields, tail, command_buffer);

  platform::ChildStartup startup{};
  startup.size = sizeof startup;
  startup.flags = platform::kStartfUseStdHandles;
  startup.standard_input = start.standard.input;
  startup.standard_output = start.standard.output;
  startup.standard_error = start.standard.error;
  prepare_child_job();
  platform::set_console_control_handler(handle_console_event);

  const u32 error = run_child_and_exit(command.start, &startup);
  if (error == platform::kErrorFileNotFound) handle_missing_program(fields.flags, command, &startup);
  fail_creation(error);
}
