/*
 * Checks the names, paths and interpreter text meant for a bin record and says in words why one is
 * refused. A check returns nothing when the text passes, otherwise a phrase that starts with a
 * verb, so a caller can put the subject in front; split_package_path does so with what
 * check_file_name returns. Checks stop at the first fault, so their order decides which reason a
 * person reads. Case is folded for ASCII letters only, in the comparisons as in name_key.
 * Everything is decided from the text alone, without a look at the disk.
 */
#include "vopx/bin_rules.h"

#include <cstdio>

#include "launcher/record.h"
#include "vopx/text.h"

namespace vopx {
namespace {

bool is_control(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }
bool is_separator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

// Four hex digits cover a 16-bit unit, so the text is six characters and its NUL: a tab gives
// "U+0009".
std::string unit_words(char16_t unit) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(unit));
  return buffer;
}

// Letters outside ASCII stay as they are, whatever the locale.
char16_t ascii_upper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit; }

bool same_ascii_case_folded(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// The device names Windows opens instead of a file, whatever the extension.
bool is_reserved_device(std::u16string_view name) {
  // Cut at the first dot, so "nul.tar.gz" is judged as "nul". Without a dot find gives npos and
  // substr keeps the whole name.
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);  // "CON .txt" is CON too
  for (std::u16string_view fixed : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (same_ascii_case_folded(base, fixed)) return true;
  // This also guards base[3] below. "COM1.txt" leaves "COM1" and is reserved; "COM10" has five
  // units and is not.
  if (base.size() != 4) return false;
  const bool com = same_ascii_case_folded(base.substr(0, 3), u"COM");
  const bool lpt = same_ascii_case_folded(base.substr(0, 3), u"LPT");
  const char16_t digit = base[3];
  // Windows also takes the superscript digits 1, 2 and 3 as port numbers.
  const bool port = (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
  return (com || lpt) && port;
}

// NAME.vopx must be one file name of at most 255 units.
constexpr std::size_t kLongestName = 255 - 5;

}  // namespace

// The tests after the loop call back(), which needs the refusal of an empty name at the top.
Refusal check_file_name(std::u16string_view name) {
  if (name.empty()) return "is empty";
  if (name == u"." || name == u"..") return "is '" + utf8_from_utf16(name) + "', not a file name";
  for (char16_t unit : name) {
    if (is_separator(unit)) return "holds a path separator ('" + std::string(1, static_cast<char>(unit)) + "')";
    if (unit == u':') return "holds ':' (a drive or an alternate data stream)";
    if (is_control(unit)) return "holds the control character " + unit_words(unit);
    if (std::u16string_view(u"*?\"<>|").find(unit) != std::u16string_view::npos)
      return "holds '" + std::string(1, static_cast<char>(unit)) + "', which Windows file names cannot";
  }
  if (name.back() == u'.' || name.back() == u' ')
    return std::string("ends with a ") + (name.back() == u'.' ? "dot" : "space") + ", which Windows drops";
  if (is_reserved_device(name)) return "is a device name Windows reserves";
  // The length counts UTF-16 units: 250 units and the five of ".vopx" make 255, while 251 are
  // refused.
  if (name.size() > kLongestName) return "is longer than " + std::to_string(kLongestName) + " characters";
  return std::nullopt;
}

// Looser than split_package_path: empty and "." segments pass, as in "a//b", because only '..'
// climbs out of the directory.
Refusal check_record_path(std::u16string_view path) {
  if (path.empty()) return "is empty";
  for (char16_t unit : path) {
    if (unit == u'"') return "holds a quote, which would end the quoted path on the command line";
    // NUL is a control character too, so this test must come before is_control to give its own
    // message.
    if (unit == 0) return "holds NUL";
    if (is_control(unit)) return "holds the control character " + unit_words(unit);
    if (unit == u':') return "holds ':' (a drive or an alternate data stream)";
  }
  if (is_separator(path.front())) return "is absolute (it starts with a separator; UNC paths too)";
  if (is_separator(path.back()))
    return "ends with a separator (a trailing backslash escapes the closing quote)";
  std::size_t start = 0;
  // Runs one step past the end so that the last segment is compared as well; the size test comes
  // first, so path[i] is not read there. In "a\.." the segment at 2 to 4 is refused when i is 4.
  // Whole segments are compared, so "..a" passes.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      if (path.substr(start, i - start) == u"..") return "has a '..' segment, which leaves node_modules";
      start = i + 1;
    }
  }
  return std::nullopt;
}

Refusal check_interpreter(std::u16string_view interpreter, bool runtime_fallback) {
  if (interpreter.empty()) return "is empty";
  for (char16_t unit : interpreter) {
    if (unit == u'"') return "holds a quote, which would change how the command line splits";
    if (unit == 0) return "holds NUL";
    if (is_control(unit)) return "holds the control character " + unit_words(unit);
  }
  if (runtime_fallback) {
    // "node --test" passes: unit 4 is the first space. "node" alone is too short, and "sh -c x"
    // has its space too early.
    const bool four_then_space = interpreter.size() > 4 && interpreter[4] == u' ' &&
                                 interpreter.substr(0, 4).find(u' ') == std::u16string_view::npos;
    if (!four_then_space) {
      return "does not start with a four-character word and a space, as the runtime retry needs "
             "(it puts vop over the first four characters)";
    }
  }
  return std::nullopt;
}

// Callers must look at refusal first: after a bad segment, segments still holds the good ones
// before it. "./bin//cli.js" gives "bin" and "cli.js".
PackagePath split_package_path(std::u16string_view path) {
  PackagePath result;
  if (path.empty()) {
    result.refusal = "is empty";
    return result;
  }
  if (is_separator(path.front())) {
    result.refusal = "is absolute";
    return result;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    const std::u16string_view segment = path.substr(start, i - start);
    // Moved on before the skips below, so an empty or "." segment does not run into the next one.
    start = i + 1;
    if (segment.empty() || segment == u".") continue;
    if (segment == u"..") {
      result.refusal = "has a '..' segment, which leaves the package";
      return result;
    }
    if (Refusal refusal = check_file_name(segment)) {
      result.refusal = "has the segment \"" + printable(segment) + "\", which " + *refusal;
      return result;
    }
    result.segments.emplace_back(segment);
  }
  // Reached by paths such as "." or "./", where every segment was skipped.
  if (result.segments.empty()) result.refusal = "names the package directory itself";
  return result;
}

std::u16string Interpreter::program() const {
  if (!command) return u"";
  return command->substr(0, command->find(u' '));
}

// The tag is in the word even when no option is set.
std::uint16_t Interpreter::flags() const {
  std::uint16_t word = kFlagTag;
  if (command) word |= kHasInterpreter;
  if (runtime_fallback) word |= kRuntimeFallback;
  if (interpreter_is_runtime) word |= kInterpreterIsRuntime;
  return word;
}

Refusal check_not_self_starting(std::u16string_view name, const Interpreter& interpreter) {
  std::u16string program = interpreter.program();
  // Longer than four, so that a program called just ".exe" is not cut to nothing. "Node.EXE"
  // becomes "Node" and then matches a bin named "node".
  if (program.size() > 4 && same_ascii_case_folded(std::u16string_view(program).substr(program.size() - 4), u".exe"))
    program.resize(program.size() - 4);
  if (!program.empty() && same_ascii_case_folded(name, program)) {
    return "is the name of its interpreter " + printable(program) +
           ": the launcher would find itself first and start itself without end";
  }
  if (interpreter.runtime_fallback && same_ascii_case_folded(name, u"vop")) {
    return "is named vop and falls back to vop: the launcher's retry would start itself without end";
  }
  return std::nullopt;
}

// Two names get the same key exactly when same_ascii_case_folded holds for them: "Foo" and "foo"
// both give "FOO".
std::u16string name_key(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& unit : key) unit = ascii_upper(unit);
  return key;
}

}  // namespace vopx
