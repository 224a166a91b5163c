// vopx show: a record in words or JSON, with the launcher's verdict and an example.
#include <string>
#include <vector>

#include "vopx/cli/commands.h"
#include "vopx/cli/record_file.h"
#include "vopx/cli/words.h"
#include "vopx/text/text.h"
#include "launcher/record.h"

namespace vopx {
namespace {

// What both printers need, gathered once by show. It holds two readings of the same bytes, the
// decoder's and the simulated launcher's, and they can disagree: a record may be valid as a whole
// and yet too long for the example copy's read.
struct Shown {
  std::string file;
  bool larger = false;  // more than any launcher copy reads
  DecodedRecord record;
  LaunchOutcome outcome;  // the launcher's own run over the record, as a copy at kExampleImage
};

Shown show(System& system, const std::string& file) {
  const BoundedRead read = read_record_file(system, file);
  // An empty file is presented as an open that succeeded and a read that met the end of the file;
  // with at least one byte both statuses are success.
  const MetadataFile metadata{kStatusSuccess, read.bytes.empty() ? kStatusEndOfFile : kStatusSuccess, read.bytes};
  // The command line starts with a word for the program's own name, "tool", and the example's
  // arguments follow it.
  return {file, read.larger, decode_record(read.bytes), simulate_launch({kExampleImage, u"tool" + kExampleTail, metadata})};
}

std::string as_json(const Shown& s) {
  JsonObject json;
  json.add("file", Json::utf8(s.file)).add("larger_than_any_read", Json::boolean(s.larger));
  // Here the launcher's failure goes among the record's own members, beside the decoder's
  // findings.
  add_record_members(json, s.record, s.outcome.failure);
  // The example is present even for an invalid record, with null under "starts" when no child
  // would be started; the text form leaves it out in that case.
  json.add("example", JsonObject()
                          .add("launcher", Json::units(kExampleImage))
                          .add("tail", Json::units(kExampleTail))
                          .add("starts", Json::or_null(s.outcome.child_command_line, Json::units))
                          .add("failure", json_failure(s.outcome.failure))
                          .add("retry_when_missing", Json::or_null(s.outcome.retry_command_line, Json::units))
                          .add("failure_when_missing", json_failure(s.outcome.failure_when_missing)));
  return Json(json).text() + "\n";
}

std::string as_text(const Shown& s) {
  const DecodedRecord& record = s.record;
  const LaunchOutcome& outcome = s.outcome;
  std::string out;
  // For a file that is too large, record.size would count only the part that was read, so the
  // limit is named instead of a size.
  line(out, "file",
       s.file + (s.larger ? " (more than " + std::to_string(kLargestReadRoom) +
                                " bytes, more than any launcher copy reads; shown is what such a read takes)"
                          : " (" + std::to_string(record.size) + " bytes)"));
  if (record.valid) {
    line(out, "verdict", "valid");
  } else {
    line(out, "verdict", "invalid: " + failure_words(record.failure));
    line(out, "reason", record.reason);
    if (outcome.failure) line(out, "the launcher prints", headline(outcome.failure->diagnostic));
  }
  // A record whose form is neither of these two gets no form line.
  const std::string form = form_of(record);
  if (form == "direct") line(out, "form", "without interpreter: the child is bin_path itself");
  if (form == "interpreter") line(out, "form", "with interpreter: the child is the interpreter command with bin_path");
  // Sizes are given in bytes, as the record's length fields are, and a UTF-16 unit takes two: a
  // path of 12 units is shown as 24 bytes.
  if (record.bin_path)
    line(out, "bin_path", quoted(*record.bin_path) + " (" + std::to_string(record.bin_path->size() * 2) + " bytes)");
  if (record.interpreter) {
    line(out, "interpreter",
         quoted(*record.interpreter) + " (" + std::to_string(record.interpreter->size() * 2) + " bytes)");
  }
  // The bare length field is shown only when the text it announces could not be taken from the
  // record; otherwise the line above already gives the size.
  if (record.bin_path_bytes_field && !record.bin_path)
    line(out, "bin_path_bytes", std::to_string(*record.bin_path_bytes_field));
  if (record.interpreter_bytes_field && !record.interpreter) {
    line(out, "interpreter_bytes", std::to_string(*record.interpreter_bytes_field));
  }
  if (record.closing_quote) {
    line(out, "closing_quote",
         unit_name(*record.closing_quote) + (*record.closing_quote == u'"' ? "" : ", not " + unit_name(u'"')));
  }
  if (record.terminator) {
    line(out, "terminator",
         unit_name(*record.terminator) +
             (*record.terminator == 0 ? "" : " (not checked: the launcher never passes it on)"));
  }
  if (record.flags) {
    const FlagWord& f = *record.flags;
    line(out, "flag word", hex16(f.word));
    // Only the bits under kFlagTagMask are compared, so the tag can be right whatever the flags
    // beside it say.
    line(out, "  tag",
         hex16(f.word & kFlagTagMask) + (f.tag_ok ? ", as required" : ", not " + hex16(kFlagTag) + ": not a record"));
    line(out, "  has_interpreter", f.has_interpreter ? "yes" : "no");
    // Without an interpreter these two flags have no effect, but they are printed all the same,
    // with this remark, so that the flag word can be followed bit by bit.
    const char* unused = f.has_interpreter ? "" : " (read only with an interpreter)";
    line(out, "  runtime_fallback",
         std::string(f.runtime_fallback ? "yes: if the interpreter cannot be found, vop runs in its place" : "no") +
             unused);
    line(out, "  interpreter_is_runtime",
         std::string(f.interpreter_is_runtime ? "yes: the interpreter is vop itself" : "no") + unused);
  }
  // Either the example starts a child, or a valid record fails in the example because of its
  // length. An invalid record gets neither text, since the verdict above has already given the
  // launcher's answer.
  if (outcome.child_command_line) {
    line(out, "example", "a copy at " + printable(kExampleImage) + " given \"" + printable(kExampleTail) + "\" starts");
    line(out, "", printable(*outcome.child_command_line));
    line(out, "if not found", when_missing(outcome));
  } else if (record.valid && outcome.failure && outcome.read_length) {
    // Valid as a whole, but longer than the launcher's one read takes.
    line(out, "note",
         "a copy at " + printable(kExampleImage) + " reads only its first " + std::to_string(*outcome.read_length) +
             " bytes and fails: " + headline(outcome.failure->diagnostic));
  }
  return out;
}

ToolResult show_command(const Arguments& args, System& system, const Progress&) {
  const Shown shown = show(system, args.operand("FILE"));
  // The status follows the decoder's verdict and not the example: a valid record that is too long
  // for the example copy still ends with kExitOk, and the note tells of the failure.
  return {shown.record.valid ? kExitOk : kExitRejected, args.has("--json") ? as_json(shown) : as_text(shown), ""};
}

}  // namespace

// FILE is marked as required in the grammar, so show_command takes the operand without testing for
// it.
const Command kShowCommand{
    "show",
    "print a record's fields and flags and whether the launcher accepts it",
    "Prints the record's fields, its flags in words and the launcher's verdict, with\n"
    "the reason when it rejects the record. Exit status 0 when valid, 1 when not.\n",
    {.options = {{.name = "--json", .help = "one JSON object instead"}}, .operands = {{.name = "FILE", .required = true}}},
    "",
    show_command};

}  // namespace vopx
