// vopx write: encode one record, refuse what is unsafe, replace the file whole.
#include <stdexcept>
#include <string>
#include <vector>

#include "vopx/bin_rules.h"
#include "vopx/commands.h"
#include "vopx/encode.h"
#include "vopx/replace_file.h"
#include "vopx/report_words.h"
#include "vopx/text.h"

namespace vopx {

const char* const kWriteUsage =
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

// The steps run from cheap to final: parse, encode, decode the result again, apply the bin rules,
// collect warnings, and only then touch the disk. Each refusal is thrown before replace_file is
// called, so a refused record leaves FILE as it was.
ToolResult write_command(Arguments& args) {
  std::optional<std::string> file, bin, interpreter;
  bool runtime_fallback = false, interpreter_is_runtime = false, unchecked = false;
  while (!args.done()) {
    if (is_help(args.peek())) return {kExitOk, kWriteUsage, ""};
    // The assignment overwrites, so this loop by itself keeps the last value when an option is
    // repeated.
    if (auto value = args.value_of("--bin")) {
      bin = value;
    } else if (auto value = args.value_of("--interpreter")) {
      interpreter = value;
    } else if (args.peek() == "--runtime-fallback") {
      // peek leaves the argument where it is, so the take that follows is what moves the loop on.
      runtime_fallback = true;
      args.take();
    } else if (args.peek() == "--interpreter-is-runtime") {
      interpreter_is_runtime = true;
      args.take();
    } else if (args.flag("--unchecked")) {
      unchecked = true;
    } else {
      take_file(args, file);
    }
  }
  if (!file) throw UsageError("write needs a FILE");
  if (!bin) throw UsageError("write needs --bin PATH");
  // Either flag alone needs an interpreter; when both are given without one, the message names
  // --runtime-fallback.
  if ((runtime_fallback || interpreter_is_runtime) && !interpreter) {
    throw UsageError(std::string(runtime_fallback ? "--runtime-fallback" : "--interpreter-is-runtime") +
                     " needs --interpreter: the launcher reads it only when the record has an interpreter");
  }

  // The interpreter starts as nullopt, which stands for the form that starts PATH directly. An
  // interpreter of 5 units with a path of 14 units makes 10 + 28 + 14 = 52 bytes; the same path
  // alone makes 28 + 6 = 34.
  BinRecord record{utf16_argument(*bin, "--bin"), std::nullopt, runtime_fallback, interpreter_is_runtime};
  if (interpreter) record.interpreter = utf16_argument(*interpreter, "--interpreter");
  const std::vector<unsigned char> bytes = encode_record(record);
  // Decoding the fresh bytes puts them through check_record, the same judgement a record read from
  // a file gets. This stands outside the unchecked test below, so --unchecked cannot get a
  // malformed record written. The decoded form also feeds the summary at the end.
  const DecodedRecord decoded = decode_record(bytes);
  if (!decoded.valid) throw UsageError("the launcher would reject this record: " + decoded.reason);
  if (!unchecked) {
    if (Refusal refusal = check_record_path(record.bin_path))
      throw UsageError("--bin \"" + printable(record.bin_path) + "\" is refused: it " + *refusal +
                       " (--unchecked writes it)");
    if (record.interpreter) {
      // The flag goes along because the rule about the command's first word matters only when a
      // retry will overwrite it.
      if (Refusal refusal = check_interpreter(*record.interpreter, runtime_fallback))
        throw UsageError("--interpreter \"" + printable(*record.interpreter) + "\" is refused: it " + *refusal +
                         " (--unchecked writes it)");
    }
  }

  // From here on nothing is refused: the remarks gather in err while the write still goes ahead.
  ToolResult result;
  if (record.bin_path.find(u'/') != std::u16string::npos) {
    result.err +=
        "vopx: warning: --bin holds '/'; the launcher passes it on as it is, and paths under node_modules use '\\'\n";
  }
  // back() is defined only for a non-empty string, so an empty command has to be turned away
  // before this point.
  if (record.interpreter && record.interpreter->back() != u' ') {
    result.err += "vopx: warning: --interpreter does not end in a space; the quoted path follows it directly\n";
  }
  if (record.interpreter && runtime_fallback) {
    // The retry puts vop over the interpreter command's first four characters.
    Launch launch{kExampleImage, u"tool", {kStatusSuccess, kStatusSuccess, bytes}};
    // Rather than repeat the launcher's rule, this runs the simulation on the new bytes, with open
    // and read both reported as successful. The image and the name "tool" are samples, since only
    // the retry line is looked at. No retry line means no warning.
    const LaunchOutcome outcome = simulate_launch(launch);
    if (outcome.retry_command_line && !outcome.retry_command_line->starts_with(u"vop ")) {
      result.err +=
          "vopx: warning: with --runtime-fallback the launcher puts vop over the first four characters of "
          "the interpreter command, so its retry would start " +
          printable(*outcome.retry_command_line) + "\n";
    }
  }
  // The optional carries the failure text, so a value here means the write failed. Throwing drops
  // result, and the warnings gathered in it are then not returned.
  if (std::optional<std::string> failure = replace_file(path_from_utf8(*file), bytes)) throw std::runtime_error(*failure);
  result.out = "wrote " + *file + ": " + std::to_string(bytes.size()) + " bytes, " + record_summary(decoded) + "\n";
  return result;
}

}  // namespace vopx
