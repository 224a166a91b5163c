// vopx write: encode one record, refuse what is unsafe, replace the file whole.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vopx/cli/commands.h"
#include "vopx/cli/words.h"
#include "vopx/link/bin_rules.h"
#include "vopx/system/replace.h"
#include "vopx/record/encode.h"
#include "vopx/text/text.h"

namespace vopx {
namespace {

// Why the record is not written, as `link` reports a refused bin: the rule
// broken and why in words; exit status 1.
struct WriteRefusal {
  RefusalKind kind;
  std::string words;
};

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

struct Asked {
  BinRecord record;
  std::optional<WriteRefusal> refusal;
};

// The record as asked for, checked in the order check_record_inputs makes
// its checks. With --unchecked, only what the launcher would reject, and
// flags it would not read, are refused.
Asked record_asked_for(const Arguments& args) {
  const std::optional<std::string> interpreter = args.value("--interpreter");
  Asked asked{{u"", std::nullopt, args.has("--runtime-fallback"), args.has("--interpreter-is-runtime")}, {}};
  BinRecord& record = asked.record;
  const std::optional<std::u16string> bin_path = utf16_from_utf8(*args.value("--bin"));
  const std::optional<std::u16string> command = interpreter ? utf16_from_utf8(*interpreter) : std::u16string();
  if (!bin_path || !command) {
    asked.refusal = WriteRefusal{RefusalKind::NotUtf8, std::string(bin_path ? "--interpreter" : "--bin") + " is not UTF-8 text"};
    return asked;
  }
  record.bin_path = *bin_path;
  if (interpreter) record.interpreter = *command;
  const DecodedRecord decoded = decode_record(encode_record(record));
  if (!args.has("--unchecked")) {
    if (const std::optional<InputRefusal> refused = check_record_inputs(record))
      asked.refusal = WriteRefusal{refused->refusal.kind(), refused_words(*refused, record, decoded)};
  }
  if (!asked.refusal && (record.runtime_fallback || record.interpreter_is_runtime) && !interpreter) {
    asked.refusal = WriteRefusal{RefusalKind::FlagWithoutInterpreter,
                                 refused_words({RecordInput::Flags, {}}, record, decoded)};
  }
  if (!asked.refusal && !decoded.valid)
    asked.refusal = WriteRefusal{RefusalKind::LauncherRejects, "the launcher would reject this record: " + decoded.reason};
  return asked;
}

// What the record will do that its writer may not have meant.
std::vector<std::string> warnings_for(const BinRecord& record, const std::vector<unsigned char>& bytes) {
  std::vector<std::string> warnings;
  if (record.bin_path.find(u'/') != std::u16string::npos)
    warnings.emplace_back("--bin holds '/'; the launcher passes it on as it is, and paths under node_modules use '\\'");
  if (record.interpreter && record.interpreter->back() != u' ')
    warnings.emplace_back("--interpreter does not end in a space; the quoted path follows it directly");
  if (record.interpreter && record.runtime_fallback) {
    // The retry puts vop over the interpreter command's first four characters.
    const LaunchOutcome outcome = simulate_launch({kExampleImage, u"tool", {kStatusSuccess, kStatusSuccess, bytes}});
    if (outcome.retry_command_line && !outcome.retry_command_line->starts_with(u"vop ")) {
      warnings.push_back(
          "with --runtime-fallback the launcher puts vop over the first four characters of the interpreter "
          "command, so its retry would start " +
          printable(*outcome.retry_command_line));
    }
  }
  return warnings;
}

// The result as text or as one JSON object; `record` is what was written.
ToolResult result_of(const std::string& file, const std::optional<WriteRefusal>& refusal,
                     const std::vector<std::string>& warnings, const std::vector<unsigned char>& record, bool json) {
  ToolResult result{refusal ? kExitRejected : kExitOk, "", ""};
  if (json) {
    JsonArray warned;
    for (const std::string& warning : warnings) warned.add(Json::utf8(warning));
    JsonObject written;
    if (!refusal) add_record_members(written, decode_record(record), std::nullopt);
    result.out = Json(JsonObject()
                          .add("file", Json::utf8(file))
                          .add("action", Json::utf8(refusal ? "refused" : "written"))
                          .add("kind", refusal ? Json::utf8(kind_name(refusal->kind)) : Json::null())
                          .add("reason", refusal ? Json::utf8(refusal->words) : Json::null())
                          .add("warnings", warned)
                          .add("record", refusal ? Json::null() : Json(written)))
                     .text() +
                 "\n";
    return result;
  }
  for (const std::string& warning : warnings) result.err += "vopx: warning: " + warning + "\n";
  if (refusal) {
    result.err += "vopx: " + refusal->words + "\n";
  } else {
    result.out = "wrote " + file + ": " + std::to_string(record.size()) + " bytes, " +
                 record_summary(decode_record(record)) + "\n";
  }
  return result;
}

ToolResult write_command(const Arguments& args, System& system, const Progress&) {
  const std::string& file = args.operand("FILE");
  const bool json = args.has("--json");
  const Asked asked = record_asked_for(args);
  if (asked.refusal) return result_of(file, asked.refusal, {}, {}, json);
  // Only a regular file is replaced, and a link at FILE is never followed.
  const Path target = path_from_utf8(file);
  if (const Outcome there = system.replaceable(target)) {
    if (there->fault != Fault::NotRegular && there->fault != Fault::IsDirectory)
      throw std::runtime_error("cannot write " + file + ": " + there->words);
    const WriteRefusal refusal{RefusalKind::NotReplaceable,
                               file + " is refused: " + there->words + ", and write replaces only a regular file"};
    return result_of(file, refusal, {}, {}, json);
  }
  const std::vector<unsigned char> bytes = encode_record(asked.record);
  const std::vector<std::string> warnings = warnings_for(asked.record, bytes);
  if (std::optional<std::string> failure = Replacer(system).replace_file(target, bytes))
    throw std::runtime_error(*failure);
  return result_of(file, std::nullopt, warnings, bytes, json);
}

}  // namespace

const Command kWriteCommand{
    "write",
    "write a record",
    "Writes a record to FILE, replacing it whole: a reader sees the old record or\n"
    "the new one, and a write that fails leaves the old one. Only a regular file is\n"
    "replaced; anything else at FILE (a symbolic link, a directory, a device, a\n"
    "FIFO) is refused, and a link there is never followed.\n",
    {.options = {{.name = "--bin",
                  .value = "PATH",
                  .help = "the bin's path relative to node_modules, with backslashes (pkg\\bin\\cli.js)",
                  .required = true},
                 {.name = "--interpreter",
                  .value = "CMD",
                  .help = "the command put in front of the quoted path, normally ending in a space (\"node \"); "
                          "without it the record starts PATH itself"},
                 {.name = "--runtime-fallback", .help = "if the interpreter cannot be found, run vop in its place"},
                 {.name = "--interpreter-is-runtime", .help = "the interpreter is vop itself"},
                 {.name = "--unchecked", .help = "write PATH and CMD even where they are unsafe (below)"},
                 {.name = "--json", .help = "one JSON object instead: what was written or why not, with its kind"}},
     .operands = {{.name = "FILE", .required = true}}},
    "The two flags need --interpreter. A record the launcher would reject is not\n"
    "written. Refused unless --unchecked: a PATH that is empty, holds a quote, NUL,\n"
    "a control character or ':', is absolute or UNC, ends with a separator or has a\n"
    "'..' segment; a CMD with a quote or a control character; --runtime-fallback\n"
    "with a CMD whose first word is not four characters and a space (the retry puts\n"
    "vop there). Exit status 0 when written, 1 when refused, 2 when FILE cannot be\n"
    "written.\n",
    write_command};

}  // namespace vopx
