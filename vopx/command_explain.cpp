// vopx explain: what a launcher copy would do, from the file it would read on this machine.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "vopx/commands.h"
#include "vopx/host_files.h"
#include "vopx/report_words.h"
#include "vopx/text.h"

namespace vopx {

namespace fs = std::filesystem;

// Adjacent literals join into one string, so the lines on --as-windows-path drop out together with
// their preprocessor block on Windows, where the parser refuses that option.
const char* const kExplainUsage =
    "usage: vopx explain [--json] [--as-windows-path PATH] [--command-line TEXT] LAUNCHER [ARGS...]\n"
    "\n"
    "For the launcher copy LAUNCHER started with ARGS: the record it reads, the\n"
    "directory it takes as node_modules, and the exact child command line it would\n"
    "start, or the exact diagnostic it would print. Nothing is started. Exit status\n"
    "0 when it would start a child, 1 when it would fail.\n"
    "  --json                  one JSON object instead\n"
    "  --command-line TEXT     the copy's whole command line, name first, instead of\n"
    "                          one made of its path and ARGS (quoted where needed)\n"
#ifndef _WIN32
    "  --as-windows-path PATH  the Windows path the copy runs under; by default a file\n"
    "                          inside a Wine prefix's drive_c is on C:, any other on Z:\n"
#endif
    "Options go before LAUNCHER; everything after it is passed to the copy.\n";

// Runs the simulation twice: once with no file, to learn which path the launcher opens and how
// much it reads, and again with what was found at that path. The record and bin file are then
// worked out separately for the report; they do not change the outcome. Throws UsageError when the
// launcher's path is not UTF-8.
Explanation explain(const ExplainRequest& request) {
  Explanation e;
  const fs::path host_image = full_path(path_from_utf8(request.launcher));
#ifdef _WIN32
  e.image_path = utf16_argument(utf8_of(host_image), "LAUNCHER");
#else
  // A path on this side may hold any bytes, but the Windows path is made of UTF-16 units. The test
  // runs even when --as-windows-path supplies that path.
  if (!utf16_from_utf8(utf8_of(host_image))) throw UsageError("LAUNCHER's path is not UTF-8");
  e.image_path = request.as_windows_path ? utf16_argument(*request.as_windows_path, "--as-windows-path")
                                         : wine_windows_path(host_image);
#endif
  e.command_line = request.command_line ? utf16_argument(*request.command_line, "--command-line") : std::u16string();
  // The option is tested, not the string, so an empty TEXT is kept as the command line and not
  // replaced by one made from the path.
  if (!request.command_line) {
    std::vector<std::u16string> arguments;
    for (const std::string& argument : request.arguments) arguments.push_back(utf16_argument(argument, "an argument"));
    e.command_line = launcher_command_line(e.image_path, arguments);
  }
  // Ties the copy's Windows path to its place on this machine, so that the Windows paths the
  // simulation returns can be turned back into files here. Either lookup may find nothing.
  const PathMap map(e.image_path, host_image);

  // First without a file, to learn which file the launcher opens.
  Launch launch{e.image_path, e.command_line, {}};
  // Only metadata_path and read_length are used from this run. With no metadata_path there is
  // nothing to read, and the second run repeats this one.
  const LaunchOutcome looked = simulate_launch(launch);
  if (looked.metadata_path) {
    if (const std::optional<fs::path> file = map.host_path_of_nt(*looked.metadata_path)) {
      e.record_file = utf8_of(*file);
      // Shown as a person would type it; the \\?\ form only keeps the name unconverted.
      if (e.record_file->starts_with("\\\\?\\")) e.record_file->erase(0, 4);
      // The file is read up to this room and one byte more, so record_size is at most read_room +
      // 1. That is enough to tell that a file is longer, but it is not the file's full size.
      e.read_room = looked.read_length.value_or(kLargestReadRoom);
      launch.metadata = read_metadata_file(*file, &e.record_note, e.read_room);
      e.record_size = launch.metadata.bytes.size();
    } else {
      // Stands in for an open that fails, so the second run reports the launcher's own diagnostic
      // for a path that does not exist.
      launch.metadata.open_status = kStatusObjectPathNotFound;
      e.record_note = "not on this machine (give the copy's Windows path with --as-windows-path)";
    }
  }
  e.outcome = simulate_launch(launch);

  // An empty note means the file was opened and read. An empty file passes too, and is decoded as
  // a record of no bytes.
  if (e.record_file && e.record_note.empty()) {
    // What the launcher's one read takes of the file.
    std::vector<unsigned char> seen = launch.metadata.bytes;
    // Drops the byte read beyond the room, so the decoder sees what the launcher sees: with a read
    // length of 100, the 101 bytes of a longer file are cut to 100.
    if (e.outcome.read_length && seen.size() > *e.outcome.read_length) seen.resize(*e.outcome.read_length);
    e.record = decode_record(seen);
    if (e.record->valid && e.outcome.node_modules) {
      // The two strings are joined as they stand, with no separator put between them, so the
      // separator has to come from one of them.
      if (const std::optional<fs::path> bin = map.host_path(*e.outcome.node_modules + *e.record->bin_path)) {
        std::error_code error;
        e.bin_file = utf8_of(*bin);
        // The error_code form returns false where the path cannot be examined, so such a file is
        // reported as not present and the command does not throw.
        e.bin_file_present = fs::exists(*bin, error);
      }
    }
  }
  return e;
}

// Parses the options, calls explain() and prints its result as JSON or aligned text. Usage errors
// are thrown; a launch that would fail is an ordinary result with its own exit status.
ToolResult explain_command(Arguments& args) {
  bool json = false;
  ExplainRequest request;
  std::optional<std::string> launcher;
  // Parsing ends at the first operand. In "explain --json tool.exe --json" the second --json goes
  // to the copy as an argument.
  while (!args.done() && !launcher) {
    if (is_help(args.peek())) return {kExitOk, kExplainUsage, ""};
    if (args.peek() == "--json") {
      json = true;
      args.take();
    } else if (auto value = args.value_of("--command-line")) {
      request.command_line = value;
    } else if (auto value = args.value_of("--as-windows-path")) {
#ifdef _WIN32
      throw UsageError("--as-windows-path is for the host build; here LAUNCHER is the Windows path");
#else
      request.as_windows_path = value;
#endif
    } else if (args.peek() == "--") {
      args.take();
      // A "--" with nothing after it leaves the launcher unset, which gives the same error as
      // giving no operand at all.
      if (args.done()) break;
      // Taken without looking at its first character, so after "--" a launcher's name may start
      // with a dash.
      launcher = args.take();
    } else if (args.peek().starts_with("-")) {
      throw UsageError("unknown option " + args.peek());
    } else {
      launcher = args.take();
    }
  }
  if (!launcher) throw UsageError("explain needs a LAUNCHER");
  request.launcher = *launcher;
  while (!args.done()) request.arguments.push_back(args.take());
  // A whole command line already contains the arguments, so ARGS would be silently ignored if both
  // were let through.
  if (request.command_line && !request.arguments.empty()) {
    throw UsageError("give either --command-line or ARGS, not both");
  }

  const Explanation e = explain(request);
  const LaunchOutcome& o = e.outcome;
  ToolResult result;
  // The status follows the simulated start alone. A bin file missing on this machine still gives
  // kExitOk.
  result.status = o.child_command_line ? kExitOk : kExitRejected;

  if (json) {
    std::string& out = result.out;
    out = "{\"launcher\": " + json_string(e.image_path) + ", \"command_line\": " + json_string(e.command_line);
    out += ", \"metadata_path\": " + json_text(o.metadata_path);
    out += ", \"record_file\": " + (e.record_file ? json_bytes(*e.record_file) : "null");
    out += ", \"record_note\": " + (e.record_note.empty() ? "null" : json_bytes(e.record_note));
    out += ", \"node_modules\": " + json_text(o.node_modules);
    out += ", \"read_length\": " + json_number(o.read_length);
    // The diagnostic is left out of the record because it appears below in the object's own
    // failure member.
    out += ", \"record\": " + (e.record ? json_record(*e.record, std::nullopt) : "null");
    out += ", \"bin_file\": " + (e.bin_file ? json_bytes(*e.bin_file) : "null");
    // Null means no path was worked out to look at, which differs from false, where a path was
    // looked at and not found.
    out += ", \"bin_file_present\": " + (e.bin_file ? json_bool(e.bin_file_present) : "null");
    out += ", \"starts\": " + json_text(o.child_command_line);
    out += ", \"failure\": " + json_failure(o.failure);
    out += ", \"exit_status\": " + (o.failure ? std::string("255") : "null");
    out += ", \"retry_when_missing\": " + json_text(o.retry_command_line);
    out += ", \"failure_when_missing\": " + json_failure(o.failure_when_missing);
    out += ", \"failure_when_retry_missing\": " + json_failure(o.failure_when_retry_missing);
    out += "}\n";
    return result;
  }

  std::string& out = result.out;
  line(out, "launcher", printable(e.image_path));
  line(out, "its command line", printable(e.command_line));
  line(out, "record", o.metadata_path ? printable(*o.metadata_path) : "none: its path has no extension to replace");
  if (e.record_file) {
    // The note comes first because a file that could not be read has no useful size. Otherwise a
    // size above the room shows only that there is more, and just a size within the room is
    // printed as the file's own.
    line(out, "read from",
         *e.record_file + (!e.record_note.empty()         ? ": " + e.record_note
                           : e.record_size > e.read_room ? " (more than " + std::to_string(e.read_room) +
                                                                " bytes: the launcher reads only that many)"
                                                          : " (" + std::to_string(e.record_size) + " bytes)"));
  }
  if (o.node_modules) {
    line(out, "node_modules", printable(*o.node_modules));
  } else if (!o.failure || o.failure->kind == FailureKind::PackageRootNotFound) {
    // A missing node_modules has two meanings. With PackageRootNotFound, or no failure at all, the
    // search ran and found none; any other failure came before the search.
    line(out, "node_modules", "none: the copy has no directory above its own");
  } else {
    line(out, "node_modules", "not looked for: the launcher fails at its open first");
  }
  if (e.record) line(out, "record says", record_summary(*e.record));
  if (e.bin_file) line(out, "bin file", *e.bin_file + (e.bin_file_present ? " (present)" : " (no such file here)"));
  if (o.child_command_line) {
    line(out, "starts", printable(*o.child_command_line));
    line(out, "", "(" + std::to_string(o.child_command_line->size()) + " UTF-16 units)");
    line(out, "if not found", when_missing(o));
  } else if (o.failure) {
    std::string why;
    // Adds the cause found on this machine to the failure's name: the file note for open and read
    // failures, the decoder's reason for a rejected record. Kinds without a case get the name and
    // code alone.
    switch (o.failure->kind) {
      case FailureKind::MetadataNotFound:
      case FailureKind::MetadataOpenFailed:
      case FailureKind::MetadataReadFailed:
        why = e.record_note.empty() ? "" : ": " + e.record_note;
        break;
      case FailureKind::MetadataInvalid:
      case FailureKind::MetadataOutOfBounds:
        if (e.record && !e.record->valid) why = ": " + e.record->reason;
        break;
      case FailureKind::PackageRootNotFound:
        why = ": the copy has no directory above its own";
        break;
      case FailureKind::CreateProcessFailed:
        why = ": the child command line would not fit the launcher's buffer";
        break;
      default:
        break;
    }
    line(out, "fails", failure_words(o.failure->kind) + why);
    line(out, "exit status", "255");
    // The diagnostic goes last and unchanged, with its byte count ahead of it and no newline
    // added, so the output ends exactly as the launcher's would.
    out += "standard error, exactly (" + std::to_string(o.failure->diagnostic.size()) + " bytes):\n";
    out += o.failure->diagnostic;
  }
  return result;
}

}  // namespace vopx
