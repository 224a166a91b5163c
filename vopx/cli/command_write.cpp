// vopx write: encode one record, refuse what is unsafe, replace the file whole.
#include <stdexcept>
#include <string>
#include <vector>

#include "vopx/cli/commands.h"
#include "vopx/cli/words.h"
#include "vopx/link/bin_rules.h"
#include "vopx/link/replace.h"
#include "vopx/record/encode.h"
#include "vopx/record/text.h"

namespace vopx {
namespace {

// Builds one record from the options, refuses it when the checks or the decoder object, and
// replaces the target file with the encoded bytes. write_command keeps a fixed order:
// record_asked_for throws before the file is touched, warnings_for collects remarks that do not
// stop the write, and Replacer then puts the bytes in place. Encoding and decoding are used as a
// pair, so a record is judged by the bytes it would become and not by the options.
constexpr const char* kUsage =
    "usage: vopx write FILE --bin PATH [--interpreter CMD] [--runtime-fallback] [--interpreter-is-runtime]\n"
    "                  [--unchecked]\n"
    "\n"
    "Writes a record to FILE, replacing it whole: a reader sees the old record or\n"
    "the new one, and a write that fails leaves the old one.\n"
    "  --bin PATH                the bin's path relative to node_modules, with backslashes (pkg\\bin\\cli.js)\n"
    "  --interpreter CMD         the command put in front of the quoted path, normally ending in a space\n"
    "                            (\"node \"); without it the record starts PATH itself\n"
    "  --runtime-fallback        if the interpreter cannot be found, run vop in its place\n"
    "  --interpreter-is-runtime  the interpreter is vop itself\n"
    "  --unchecked               write PATH and CMD even where they are unsafe (below)\n"
    "The two flags need --interpreter. A record the launcher would reject is not written.\n"
    "Refused unless --unchecked: a PATH that is empty, holds a quote, NUL, a control\n"
    "character or ':', is absolute or UNC, ends with a separator or has a '..'\n"
    "segment; a CMD with a quote or a control character; --runtime-fallback with a\n"
    "CMD whose first word is not four characters and a space (the retry puts vop there).\n";

// Why `record` is not written, in words for the option that asked for it.
std::string refused_words(const InputRefusal& refused, const BinRecord& record, const DecodedRecord& decoded) {
  const std::string& why = *refused.refusal;
  switch (refused.input) {
    case RecordInput::BinPath:
      return "--bin \"" + printable(record.bin_path) + "\" is refused: it " + why + " (--unchecked writes it)";
    case RecordInput::Flags:
      // When both flags were given, only --runtime-fallback is named.
      return std::string(record.runtime_fallback ? "--runtime-fallback" : "--interpreter-is-runtime") +
             " needs --interpreter: the launcher reads it only when the record has an interpreter";
    case RecordInput::Interpreter:
      // An empty command is what the launcher rejects too: --unchecked cannot write it either.
      if (!decoded.valid) return "the launcher would reject this record: " + decoded.reason;
      return "--interpreter \"" + printable(*record.interpreter) + "\" is refused: it " + why +
             " (--unchecked writes it)";
    case RecordInput::Size:
      return "the record is refused: it " + why + " (one level below a drive's root) (--unchecked writes it)";
  }
  // Reached only by an input that matches no case; the bare reason is then the whole message.
  return why;
}

// The record as asked for, checked in the order check_record_inputs makes
// its checks; throws UsageError for what is not written. With --unchecked,
// only what the launcher would reject, and flags it would not read.
BinRecord record_asked_for(const Arguments& args) {
  const std::optional<std::string> bin = args.value("--bin"), interpreter = args.value("--interpreter");
  const bool runtime_fallback = args.has("--runtime-fallback"), is_runtime = args.has("--interpreter-is-runtime");
  if (!bin) throw UsageError("write needs --bin PATH");
  // utf16_argument throws for text that is not UTF-8, so nothing is encoded from a broken
  // argument.
  BinRecord record{utf16_argument(*bin, "--bin"), std::nullopt, runtime_fallback, is_runtime};
  // An empty --interpreter still sets the field. It does not mean the form without interpreter,
  // and the decoder's verdict below turns it away.
  if (interpreter) record.interpreter = utf16_argument(*interpreter, "--interpreter");
  // Decoded before any check, because refused_words needs the verdict to tell an interpreter that
  // --unchecked can write from one that it cannot.
  const DecodedRecord decoded = decode_record(encode_record(record));
  if (!args.has("--unchecked")) {
    if (const std::optional<InputRefusal> refused = check_record_inputs(record))
      throw UsageError(refused_words(*refused, record, decoded));
  }
  // Stands outside the --unchecked test, so it applies either way. It asks whether the option was
  // given, not whether it holds text.
  if ((runtime_fallback || is_runtime) && !interpreter)
    throw UsageError(refused_words({RecordInput::Flags, {}}, record, decoded));
  // The last gate, which --unchecked does not lift. Later steps count on it: warnings_for reads
  // the interpreter's last character without testing for an empty string.
  if (!decoded.valid) throw UsageError("the launcher would reject this record: " + decoded.reason);
  return record;
}

// What the record will do that its writer may not have meant.
std::string warnings_for(const BinRecord& record, const std::vector<unsigned char>& bytes) {
  // The tests are independent of each other, so one record can collect several warnings.
  std::string warnings;
  if (record.bin_path.find(u'/') != std::u16string::npos) {
    warnings +=
        "vopx: warning: --bin holds '/'; the launcher passes it on as it is, and paths under node_modules use '\\'\n";
  }
  // With "node" the quoted path would follow as node"...", with "node " as node "...". back()
  // needs a non-empty string, which record_asked_for has ensured.
  if (record.interpreter && record.interpreter->back() != u' ') {
    warnings += "vopx: warning: --interpreter does not end in a space; the quoted path follows it directly\n";
  }
  if (record.interpreter && record.runtime_fallback) {
    // The retry puts vop over the interpreter command's first four characters.
    const LaunchOutcome outcome = simulate_launch({kExampleImage, u"tool", {kStatusSuccess, kStatusSuccess, bytes}});
    // Four characters give way to three: "node " becomes "vop ", which starts vop, but "python "
    // becomes "vopon ", which names another program. Without a retry there is nothing to warn
    // about.
    if (outcome.retry_command_line && !outcome.retry_command_line->starts_with(u"vop ")) {
      warnings +=
          "vopx: warning: with --runtime-fallback the launcher puts vop over the first four characters of "
          "the interpreter command, so its retry would start " +
          printable(*outcome.retry_command_line) + "\n";
    }
  }
  return warnings;
}

ToolResult write_command(const Arguments& args, System& system, const Progress&) {
  const std::string& file = one_operand(args, "write needs a FILE", "FILE");
  const BinRecord record = record_asked_for(args);
  const std::vector<unsigned char> bytes = encode_record(record);
  ToolResult result;
  // Warnings go to standard error and leave the exit status as it is.
  result.err = warnings_for(record, bytes);
  // replace_file returns a message on failure and nothing on success; the message becomes an
  // exception, so the "wrote" line is only reached after a successful replace.
  if (std::optional<std::string> failure = Replacer(system).replace_file(path_from_utf8(file), bytes))
    throw std::runtime_error(*failure);
  // The summary is decoded from the bytes handed to the Replacer, not read back from the file.
  result.out = "wrote " + file + ": " + std::to_string(bytes.size()) + " bytes, " +
               record_summary(decode_record(bytes)) + "\n";
  return result;
}

}  // namespace

const Command kWriteCommand{"write",
                            kUsage,
                            {{"--bin", 0, true},
                             {"--interpreter", 0, true},
                             {"--runtime-fallback"},
                             {"--interpreter-is-runtime"},
                             {"--unchecked"}},
                            write_command};

}  // namespace vopx
