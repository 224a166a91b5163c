// vopx show: a record in words or JSON, with the launcher's verdict and an example.
#include <stdexcept>
#include <string>
#include <vector>

#include "vopx/commands.h"
#include "vopx/report_words.h"
#include "vopx/text.h"

namespace vopx {

const char* const kShowUsage =
    "usage: vopx show [--json] FILE\n"
    "\n"
    "Prints the record's fields, its flags in words and the launcher's verdict, with\n"
    "the reason when it rejects the record. Exit status 0 when valid, 1 when not.\n"
    "  --json  one JSON object instead\n";

// Looks at the record in two ways: decode_record gives the fields and the verdict, and a simulated
// launch at an example path gives the launcher's wording and a sample child. Both work on the same
// bytes, and nothing near FILE is consulted.
ToolResult show_command(Arguments& args) {
  bool json = false;
  std::optional<std::string> file;
  while (!args.done()) {
    if (is_help(args.peek())) return {kExitOk, kShowUsage, ""};
    if (args.peek() == "--json") {
      json = true;
      args.take();
    } else {
      take_file(args, file);
    }
  }
  if (!file) throw UsageError("show needs a FILE");

  // Throws when the file cannot be read, so an unreadable file never gets a verdict.
  const BoundedRead read = read_record_file(*file);
  const std::vector<unsigned char>& bytes = read.bytes;
  // Decodes all that was read, up to the largest room of any launcher copy. The example launch has
  // a read length of its own, so a record can be valid here and still fail there.
  const DecodedRecord record = decode_record(bytes);
  // The launcher's own run over this record, for its exact words and an example child.
  Launch launch{kExampleImage,
                u"tool" + kExampleTail,
                {kStatusSuccess, bytes.empty() ? kStatusEndOfFile : kStatusSuccess, bytes}};
  // The launch is handed a file already opened and read, with an empty one reported as end of
  // file, so a failure comes from the bytes or the example's read length and not from where FILE
  // lies.
  const LaunchOutcome outcome = simulate_launch(launch);

  ToolResult result;
  // Only the decoded verdict counts. A valid record too long for the example launcher still exits
  // with kExitOk.
  result.status = record.valid ? kExitOk : kExitRejected;
  if (json) {
    std::string text = "{\"file\": " + json_bytes(*file) + ", \"larger_than_any_read\": " + json_bool(read.larger) + ", ";
    // Takes the outer braces off the record's object, the first here and the last with pop_back,
    // so its members continue this one: {"valid": true} is added as "valid": true. It relies on
    // json_record returning an object with nothing after its closing brace.
    text += json_record(record, outcome.failure).substr(1, std::string::npos);
    text.pop_back();
    text += ", \"example\": {\"launcher\": " + json_string(kExampleImage) + ", \"tail\": " + json_string(kExampleTail) +
            ", \"starts\": " + json_text(outcome.child_command_line) +
            ", \"failure\": " + json_failure(outcome.failure) +
            ", \"retry_when_missing\": " + json_text(outcome.retry_command_line) +
            ", \"failure_when_missing\": " + json_failure(outcome.failure_when_missing) + "}}\n";
    result.out = text;
    return result;
  }

  std::string& out = result.out;
  // For a larger file the room is named in place of a size, because record.size covers only the
  // part that was read.
  line(out, "file",
       *file + (read.larger ? " (more than " + std::to_string(kLargestReadRoom) +
                                  " bytes, more than any launcher copy reads; shown is what such a read takes)"
                            : " (" + std::to_string(record.size) + " bytes)"));
  if (record.valid) {
    line(out, "verdict", "valid");
  } else {
    line(out, "verdict", "invalid: " + failure_words(record.failure));
    line(out, "reason", record.reason);
    if (outcome.failure) line(out, "the launcher prints", first_line(outcome.failure->diagnostic));
  }
  const std::string form = form_of(record);
  // An empty form, from missing flags or a wrong tag, matches neither test, so no form line is
  // printed.
  if (form == "direct") line(out, "form", "without interpreter: the child is bin_path itself");
  if (form == "interpreter") line(out, "form", "with interpreter: the child is the interpreter command with bin_path");
  if (record.bin_path)
    line(out, "bin_path", quoted(*record.bin_path) + " (" + std::to_string(record.bin_path->size() * 2) + " bytes)");
  if (record.interpreter) {
    line(out, "interpreter",
         quoted(*record.interpreter) + " (" + std::to_string(record.interpreter->size() * 2) + " bytes)");
  }
  // A stored length is shown by itself only when its text could not be decoded. Otherwise the
  // text's line already gives the bytes, at two per unit.
  if (record.bin_path_bytes_field && !record.bin_path)
    line(out, "bin_path_bytes", std::to_string(*record.bin_path_bytes_field));
  if (record.interpreter_bytes_field && !record.interpreter) {
    line(out, "interpreter_bytes", std::to_string(*record.interpreter_bytes_field));
  }
  // Printed whenever the record has the unit, right or wrong, so that a rejected record shows what
  // stood in the quote's place.
  if (record.closing_quote) {
    line(out, "closing_quote",
         unit_name(*record.closing_quote) + (*record.closing_quote == u'"' ? "" : ", not U+0022"));
  }
  if (record.terminator) {
    line(out, "terminator",
         unit_name(*record.terminator) +
             (*record.terminator == 0 ? "" : " (not checked: the launcher never passes it on)"));
  }
  if (record.flags) {
    const FlagWord& f = *record.flags;
    line(out, "flag word", hex16(f.word));
    // The mask clears the low three bits, which hold the flags, and leaves the tag: 0xAB36 gives
    // 0xAB30.
    line(out, "  tag", hex16(f.word & 0xFFF8u) + (f.tag_ok ? ", as required" : ", not 0xAB30: not a record"));
    line(out, "  has_interpreter", f.has_interpreter ? "yes" : "no");
    // Both later flags are printed even without an interpreter, with this remark, since a set bit
    // then has no effect on the launch.
    const char* unused = f.has_interpreter ? "" : " (read only with an interpreter)";
    line(out, "  runtime_fallback",
         std::string(f.runtime_fallback ? "yes: if the interpreter cannot be found, vop runs in its place" : "no") +
             unused);
    line(out, "  interpreter_is_runtime",
         std::string(f.interpreter_is_runtime ? "yes: the interpreter is vop itself" : "no") + unused);
  }
  // Three cases: an example child, a valid record that the example launcher cuts short, or
  // neither. An invalid record falls in the last, because its failure was already printed with the
  // verdict.
  if (outcome.child_command_line) {
    line(out, "example", "a copy at " + printable(kExampleImage) + " given \"" + printable(kExampleTail) + "\" starts");
    line(out, "", printable(*outcome.child_command_line));
    line(out, "if not found", when_missing(outcome));
  } else if (record.valid && outcome.failure && outcome.read_length) {
    // Valid as a whole, but longer than the launcher's one read takes.
    line(out, "note",
         "a copy at " + printable(kExampleImage) + " reads only its first " + std::to_string(*outcome.read_length) +
             " bytes and fails: " + first_line(outcome.failure->diagnostic));
  }
  return result;
}

}  // namespace vopx
