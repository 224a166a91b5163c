/*
 * Decides from a file's first bytes how its bin is started. choose_interpreter tries a #! line
 * first, then the MZ of a Windows program, then the file's extension, and the first that applies
 * settles it: a bad #! line is refused, not passed on to the later rules. The answer is either a
 * command that ends in a space, or no command for a program started directly, or a refusal with
 * its reason. check_not_self_starting is a separate test, of the bin's name against the
 * interpreter chosen.
 */
#include "vopx/link/shebang.h"

#include <vector>

#include "vopx/text/text.h"
#include "vopx/system/windows_case.h"

namespace vopx {
namespace {

// The interpreter left empty here looks the same as that of a direct record, so a caller must look
// at the refusal first.
InterpreterChoice refused(RefusalKind kind, std::string reason) { return {{}, Refusal(kind, std::move(reason))}; }

std::vector<std::u16string> words_of(std::u16string_view line) {
  std::vector<std::u16string> words;
  for (std::u16string& word : split_at_separators(line, u" \t"))
    if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Without a slash rfind gives npos, and npos + 1 is 0: the whole word is the name.
std::u16string base_name(const std::u16string& path) { return path.substr(path.rfind(u'/') + 1); }

// The words after `#!`: a program by absolute path, or /usr/bin/env and a program.
InterpreterChoice from_shebang(std::u16string_view line) {
  using enum RefusalKind;
  // A tab is let through because it separates words, as a space does.
  for (char16_t unit : line) {
    if (unit != u'\t' && is_control(unit))
      return refused(ControlCharacter, "its #! line holds the control character " + unit_name(unit));
  }
  const std::vector<std::u16string> words = words_of(line);
  if (words.empty()) return refused(NoProgram, "its #! line names no program");
  if (!words[0].starts_with(u"/")) return refused(RelativeProgram, "its #! line names a program by a relative path");

  std::size_t program_at = 0;
  if (base_name(words[0]) == u"env") {
    program_at = 1;
    // One -S is dropped, since the words are split here anyway: "/usr/bin/env -S node --harmony"
    // leaves program_at at 2 and gives the command "node --harmony ". Any other word with a
    // leading dash in this place is refused below.
    if (program_at < words.size() && words[program_at] == u"-S") ++program_at;
    if (program_at < words.size() && words[program_at].starts_with(u"-"))
      return refused(EnvOption, "its #! line gives env the option " + printable(words[program_at]) +
                                    ", which has no place in a record");
    if (program_at < words.size() && words[program_at].find(u'=') != std::u16string::npos)
      return refused(EnvAssignment, "its #! line sets an environment variable (" + printable(words[program_at]) +
                                        "), which has no place in a record");
    if (program_at == words.size()) return refused(EnvWithoutProgram, "its #! line runs env without a program");
  }

  const std::u16string program = base_name(words[program_at]);
  // What env would take for an option or an assignment is no program to find on PATH.
  if (program.starts_with(u"-") || program.find(u'=') != std::u16string::npos)
    return refused(ProgramLikeOption,
                   "its #! program \"" + printable(program) + "\" looks like an option or an assignment");
  if (Refusal refusal = check_file_name(program))
    return {{}, refusal.after("its #! program \"" + printable(program) + "\" ")};
  // Only the program's name is kept, not its directory, and the words are joined by single spaces
  // whatever stood between them. The space at the end is part of the command, as in the "node " of
  // the extension rule.
  std::u16string command = program + u" ";
  for (std::size_t i = program_at + 1; i < words.size(); ++i) command += words[i] + u" ";

  // The names are compared exactly, case included: "node" alone sets the runtime fallback, "vop"
  // alone marks the interpreter as the runtime.
  Interpreter interpreter{command, program == u"node", program == u"vop"};
  if (Refusal refusal = check_interpreter(command, interpreter.runtime_fallback))
    return {{}, refusal.after("its #! line gives the interpreter command \"" + printable(command) + "\", which ")};
  return {interpreter, {}};
}

// IMAGE_FILE_MACHINE_*: what the launcher can start on each machine. An
// x86-64 Windows runs x86 programs too; Windows on ARM64 runs all three.
constexpr std::uint16_t kMachineI386 = 0x014C, kMachineAmd64 = 0x8664, kMachineArm64 = 0xAA64;

// Goes from the last byte to the first: 64 86 gives 0x86, then 0x8664. The cast keeps a byte above
// 0x7F from being sign-extended. The caller makes sure that the bytes are there.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t length) {
  std::uint32_t value = 0;
  for (std::size_t i = length; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A file that starts with MZ: a PE image, for a machine the bins' machine runs.
InterpreterChoice from_windows_program(std::string_view head, Machine machine) {
  // The header's offset is the four bytes at 0x3C, which end at 0x40.
  if (head.size() < 0x40)
    return refused(RefusalKind::NotPe, "it starts with MZ but is too short to be a Windows program");
  const std::uint32_t header = little_endian(head, 0x3C, 4);
  // Six bytes are read from the header on: four of signature and two of machine. The first
  // comparison must come first, or the subtraction would wrap for an offset past the end.
  if (header > head.size() || head.size() - header < 6)
    return refused(RefusalKind::NotPe, "it starts with MZ but its PE header is not within its first " +
                                           std::to_string(kHeadRoom) + " bytes");
  // The length is given because the signature holds zero bytes, at which a plain literal would
  // end.
  if (head.substr(header, 4) != std::string_view("PE\0\0", 4))
    return refused(RefusalKind::NotPe, "it starts with MZ but has no PE signature: it is not a Windows program");
  const std::uint32_t image_machine = little_endian(head, header + 4, 2);
  const bool runs = image_machine == kMachineI386 || image_machine == kMachineAmd64 ||
                    (machine == Machine::Arm64 && image_machine == kMachineArm64);
  if (!runs) {
    return refused(RefusalKind::Machine,
                   "it is a Windows program for the machine " + hex16(image_machine) + ", which " +
                       (machine == Machine::Arm64 ? "Windows on ARM64" : "x64 Windows") + " does not run");
  }
  return {Interpreter{}, {}};
}

}  // namespace

std::u16string Interpreter::program() const {
  if (!command) return u"";
  return command->substr(0, command->find(u' '));
}

InterpreterChoice choose_interpreter(std::string_view head, std::u16string_view file_name, Machine machine) {
  if (head.size() > kHeadRoom) head = head.substr(0, kHeadRoom);
  // A head shorter than kHeadRoom is the whole file, so a #! line may end there without an LF: a
  // file of 1024 bytes with no LF passes, one of 1025 is refused as too long.
  const bool whole = head.size() < kHeadRoom;
  std::string_view text = head;
  if (text.starts_with("\xEF\xBB\xBF#!")) text.remove_prefix(3);  // a UTF-8 byte-order mark
  if (text.starts_with("#!")) {
    const std::size_t length = text.find('\n');
    if ((length == std::string_view::npos && !whole) || (length != std::string_view::npos && length > kFirstLineRoom))
      return refused(RefusalKind::LineTooLong,
                     "its #! line is longer than " + std::to_string(kFirstLineRoom) + " bytes");
    std::string_view line = text.substr(2, length == std::string_view::npos ? std::string_view::npos : length - 2);
    // The CR of a CRLF ending would otherwise be refused as a control character.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::optional<std::u16string> units = utf16_from_utf8(line);
    if (!units) return refused(RefusalKind::NotUtf8, "its #! line is not UTF-8 text");
    return from_shebang(*units);
  }
  if (head.starts_with("MZ")) return from_windows_program(head, machine);
  for (std::u16string_view extension : {u".js", u".cjs", u".mjs"}) {
    if (ends_with_ascii_folded(file_name, extension)) return {Interpreter{u"node ", true, false}, {}};
  }
  return refused(RefusalKind::NoInterpreter,
                 "it has no #! line, is not a Windows program (MZ) and is not a .js, .cjs or .mjs file");
}

Refusal check_not_self_starting(std::u16string_view name, const Interpreter& interpreter) {
  // Process creation finds names as Windows compares them: its whole case table.
  std::u16string program = interpreter.program();
  // "node.exe" and "node" are compared as one name; a program called just ".exe" is left as it is,
  // not cut to nothing.
  if (ends_with_ascii_folded(program, u".exe") && program.size() > 4) program.resize(program.size() - 4);
  // A direct record has an empty program and passes here.
  if (!program.empty() && windows_name_key(name) == windows_name_key(program)) {
    return {RefusalKind::SelfStart, "is the name of its interpreter " + printable(program) +
                                        ": the launcher would find itself first and start itself without end"};
  }
  if (interpreter.runtime_fallback && equal_ascii_folded(name, u"vop")) {
    return {RefusalKind::SelfStart,
            "is named vop and falls back to vop: the launcher's retry would start itself without end"};
  }
  return std::nullopt;
}

}  // namespace vopx
