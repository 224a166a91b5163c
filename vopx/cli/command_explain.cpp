// vopx explain: what a launcher copy would do, from the file it would read on this machine.
#include "vopx/cli/command_explain.h"

#include <string>
#include <vector>

#include "vopx/cli/commands.h"
#include "vopx/cli/record_file.h"
#include "vopx/cli/words.h"
#include "vopx/text/text.h"
#include "vopx/system/path_map.h"

namespace vopx {

// Runs the simulation twice over the same image path and command line, changing only
// launch.metadata in between: the first run tells which file would be opened, the second what
// follows from its contents. A record that cannot be read is not an exception here; it ends as a
// note and as the outcome of the second run. The printers below only read the Explanation.
Explanation explain(System& system, const ExplainRequest& request) {
  Explanation e;
  // The copy has two names from here on: host_image is where it lies on this machine, and
  // e.image_path is the Windows path it would run under.
  const Path host_image = system.full_path(path_from_utf8(request.launcher));
  // A path given by hand wins, even where one could be derived from the file's own place.
  if (request.as_windows_path) {
    e.image_path = utf16_argument(*request.as_windows_path, "--as-windows-path");
  } else if (const std::optional<std::u16string> own = windows_path_of(host_image)) {
    e.image_path = *own;
  } else {
    throw UsageError("LAUNCHER's path is not UTF-8");
  }
  // What counts is whether the option was given, not its text: --command-line with an empty value
  // explains a start with an empty command line, and no line is built from ARGS.
  e.command_line = request.command_line ? utf16_argument(*request.command_line, "--command-line") : std::u16string();
  if (!request.command_line) {
    std::vector<std::u16string> arguments;
    for (const std::string& argument : request.arguments) arguments.push_back(utf16_argument(argument, "an argument"));
    e.command_line = launcher_command_line(e.image_path, arguments);
  }
  // Built from both names of the same file, so that Windows paths coming out of the simulation can
  // be turned into paths on this machine, and the record and the bin can be looked up.
  const PathMap map(e.image_path, host_image);

  // First without a file, to learn which file the launcher opens.
  Launch launch{e.image_path, e.command_line, {}};
  // There is no metadata path when the image path has no extension to replace. The reading is then
  // skipped, and the second simulation gets the same input as this one.
  const LaunchOutcome looked = simulate_launch(launch);
  if (looked.metadata_path) {
    if (const std::optional<Path> file = map.host_path_of_nt(*looked.metadata_path)) {
      e.record_file = utf8_of(*file);
      // Shown as a person would type it; the \\?\ form only keeps the name unconverted.
      if (e.record_file->starts_with("\\\\?\\")) e.record_file->erase(0, 4);
      // When the first run does not say how much the launcher reads, the largest room is taken.
      // The read keeps at most one byte more than this, which is enough to tell a file that just
      // fits from one that is larger.
      e.read_room = looked.read_length.value_or(kLargestReadRoom);
      launch.metadata = read_metadata_file(system, *file, &e.record_note, e.read_room);
      e.record_size = launch.metadata.bytes.size();
    } else {
      // A path with no counterpart here is handed on as a failed open, so that the second run does
      // not take the empty metadata for a file that was opened. The note supplies the reason that
      // why_it_fails prints.
      launch.metadata.open_status = kStatusObjectPathNotFound;
      e.record_note = "not on this machine (give the copy's Windows path with --as-windows-path)";
    }
  }
  e.outcome = simulate_launch(launch);

  // An empty note means that the file was read; with a note there are no contents worth decoding,
  // and e.record stays unset.
  if (e.record_file && e.record_note.empty()) {
    // What the launcher's one read takes of the file.
    std::vector<unsigned char> seen = launch.metadata.bytes;
    // The bytes held may be one more than the launcher takes, and the decoder has to judge the
    // same bytes as the launcher. With a read length of 100 and 101 bytes held, 100 are decoded,
    // while record_size keeps 101 for the printed text.
    if (e.outcome.read_length && seen.size() > *e.outcome.read_length) seen.resize(*e.outcome.read_length);
    e.record = decode_record(seen);
    // The bin path is dereferenced only for a valid record. It is joined to node_modules as it
    // stands, with no separator put between them.
    if (e.record->valid && e.outcome.node_modules) {
      if (const std::optional<Path> bin = map.host_path(*e.outcome.node_modules + *e.record->bin_path)) {
        e.bin_file = utf8_of(*bin);
        // An entry of whatever kind counts as present, since only the existence of a kind is asked
        // for.
        e.bin_file_present = system.kind_of(*bin, true).has_value();
      }
    }
  }
  return e;
}

namespace {

// The outer object has the same keys in each run, with null where something was not found or does
// not apply, so a reader need not test for a key's presence.
std::string as_json(const Explanation& e) {
  const LaunchOutcome& o = e.outcome;
  JsonObject record;
  // The failure is left out of the record's members, because it stands in the outer object under
  // "failure". vopx show has no such outer key and passes it along.
  if (e.record) add_record_members(record, *e.record, std::nullopt);
  const Json json = JsonObject()
                        .add("launcher", Json::units(e.image_path))
                        .add("command_line", Json::units(e.command_line))
                        .add("metadata_path", Json::or_null(o.metadata_path, Json::units))
                        .add("record_file", Json::or_null(e.record_file, Json::utf8))
                        .add("record_note", e.record_note.empty() ? Json::null() : Json::utf8(e.record_note))
                        .add("node_modules", Json::or_null(o.node_modules, Json::units))
                        .add("read_length", o.read_length ? Json::number(*o.read_length) : Json::null())
                        .add("record", e.record ? Json(record) : Json::null())
                        .add("bin_file", Json::or_null(e.bin_file, Json::utf8))
                        .add("bin_file_present", e.bin_file ? Json::boolean(e.bin_file_present) : Json::null())
                        .add("starts", Json::or_null(o.child_command_line, Json::units))
                        .add("failure", json_failure(o.failure))
                        .add("exit_status", o.failure ? Json::number(kFailureStatus) : Json::null())
                        .add("retry_when_missing", Json::or_null(o.retry_command_line, Json::units))
                        .add("failure_when_missing", json_failure(o.failure_when_missing))
                        .add("failure_when_retry_missing", json_failure(o.failure_when_retry_missing));
  return json.text() + "\n";
}

// Why the launcher fails, in a few words after its failure kind.
std::string why_it_fails(const Explanation& e) {
  // The caller must know that there is a failure: the optional is dereferenced without a test.
  // as_text calls this only in its failure branch.
  switch (e.outcome.failure->kind) {
    case FailureKind::MetadataNotFound:
    case FailureKind::MetadataOpenFailed:
    case FailureKind::MetadataReadFailed:
      return e.record_note.empty() ? "" : ": " + e.record_note;
    case FailureKind::MetadataInvalid:
    case FailureKind::MetadataOutOfBounds:
      // The decoder's reason is added only when the decoder rejected the bytes as well; otherwise
      // the failure kind stands alone.
      return e.record && !e.record->valid ? ": " + e.record->reason : "";
    case FailureKind::PackageRootNotFound:
      return ": the copy has no directory above its own";
    case FailureKind::CreateProcessFailed:
      return ": the child command line would not fit the launcher's buffer";
    default:
      return "";
  }
}

std::string as_text(const Explanation& e) {
  const LaunchOutcome& o = e.outcome;
  std::string out;
  line(out, "launcher", printable(e.image_path));
  line(out, "its command line", printable(e.command_line));
  line(out, "record", o.metadata_path ? printable(*o.metadata_path) : "none: its path has no extension to replace");
  if (e.record_file) {
    // A note takes precedence over the size. The size itself is exact only up to the read room:
    // with room for 1000 bytes, a held size of 1001 means 1001 or more, hence the words "more than
    // 1000 bytes".
    line(out, "read from",
         *e.record_file + (!e.record_note.empty()        ? ": " + e.record_note
                           : e.record_size > e.read_room ? " (more than " + std::to_string(e.read_room) +
                                                               " bytes: the launcher reads only that many)"
                                                         : " (" + std::to_string(e.record_size) + " bytes)"));
  }
  // A missing node_modules has two meanings that must not be mixed up: it was searched for and
  // there is none, or the launcher failed earlier and never searched. The kind of failure tells
  // them apart.
  if (o.node_modules) {
    line(out, "node_modules", printable(*o.node_modules));
  } else if (!o.failure || o.failure->kind == FailureKind::PackageRootNotFound) {
    line(out, "node_modules", "none: the copy has no directory above its own");
  } else {
    line(out, "node_modules", "not looked for: the launcher fails at its open first");
  }
  if (e.record) line(out, "record says", record_summary(*e.record));
  if (e.bin_file) line(out, "bin file", *e.bin_file + (e.bin_file_present ? " (present)" : " (no such file here)"));
  if (o.child_command_line) {
    line(out, "starts", printable(*o.child_command_line));
    // The count is in UTF-16 units, not bytes or characters: a character outside the basic plane
    // counts as two.
    line(out, "", "(" + std::to_string(o.child_command_line->size()) + " UTF-16 units)");
    line(out, "if not found", when_missing(o));
  } else if (o.failure) {
    line(out, "fails", failure_words(o.failure->kind) + why_it_fails(e));
    line(out, "exit status", std::to_string(kFailureStatus));
    // The diagnostic is appended raw, not through line or printable, so that what follows the
    // heading has exactly the number of bytes it states. No newline is added after it.
    out += "standard error, exactly (" + std::to_string(o.failure->diagnostic.size()) + " bytes):\n";
    out += o.failure->diagnostic;
  }
  return out;
}

ToolResult explain_command(const Arguments& args, System& system, const Progress&) {
  // Filled by position, in the order of ExplainRequest's fields. The grammar refuses
  // --command-line together with ARGS, so explain never has to choose between two given values.
  const ExplainRequest request{args.operand("LAUNCHER"), args.value("--as-windows-path"), args.value("--command-line"),
                               args.operands("ARGS")};
  const Explanation e = explain(system, request);
  // The status follows the simulated start, not the record's validity: a valid record whose child
  // command line cannot be built still ends with kExitRejected. The explanation goes to standard
  // output in both cases.
  return {e.outcome.child_command_line ? kExitOk : kExitRejected, args.has("--json") ? as_json(e) : as_text(e), ""};
}

}  // namespace

// That LAUNCHER is required and that --command-line excludes ARGS is declared here and not tested
// again in explain_command, which relies on it.
const Command kExplainCommand{
    "explain",
    "print what a launcher copy would do when started with ARGS, without starting anything",
    "For the launcher copy LAUNCHER started with ARGS: the record it reads, the\n"
    "directory it takes as node_modules, and the exact child command line it would\n"
    "start, or the exact diagnostic it would print. Nothing is started. Exit status\n"
    "0 when it would start a child, 1 when it would fail.\n",
    {.options = {{.name = "--json", .help = "one JSON object instead"},
                 {.name = "--as-windows-path",
                  .value = "PATH",
                  .help = "the Windows path the copy runs under; by default its own on Windows, and "
                          "elsewhere Wine's: a file inside a Wine prefix's drive_c is on C:, any other on Z:"},
                 {.name = "--command-line",
                  .value = "TEXT",
                  .help = "the copy's whole command line, name first, instead of one made of its path "
                          "and ARGS (quoted where needed)"}},
     .operands = {{.name = "LAUNCHER", .required = true}, {.name = "ARGS", .repeats = true, .after_end = true}},
     .conflicts = {{"--command-line", "ARGS", "give either --command-line or ARGS, not both"}}},
    "ARGS that start with '-' go after '--'.\n",
    explain_command};

}  // namespace vopx
