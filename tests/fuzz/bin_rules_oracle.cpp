/*
 * Runs one of the link rules on a fuzz input and, when the rule accepts it, tests the result
 * against plain checks written here. check_bin_rules picks the rule and passes the text to a
 * *_fault function, which returns a description of the broken promise, or an empty string when
 * there is none. The path and first-line checks go further: they encode a record, have the
 * launcher code compose a child command line from it, and split that line again to compare
 * arguments. Package paths feed into the record path check, and names and path segments share
 * component_fault. No state is carried from one input to the next.
 */
#include "tests/fuzz/bin_rules_oracle.h"

#include <filesystem>
#include <regex>
#include <string_view>
#include <vector>

#include "vopx/link/bin_rules.h"
#include "vopx/link/shebang.h"
#include "vopx/record/decode.h"
#include "vopx/record/encode.h"
#include "vopx/link/package_json.h"
#include "vopx/record/simulate.h"
#include "vopx/text/text.h"

namespace fuzz {
namespace {

using vopx::printable;

// The child's arguments as a program built with the usual C runtime splits
// them: 2n backslashes and a quote give n backslashes and toggle quoting,
// 2n+1 give n and a literal quote, other backslashes are themselves.
std::vector<std::u16string> split_arguments(std::u16string_view line) {
  std::vector<std::u16string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    // Trailing blanks end here; without this test they would add an empty last word.
    if (i == line.size()) break;
    std::u16string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == u'\\') ++slashes, ++i;
      if (i < line.size() && line[i] == u'"') {
        // Three backslashes and a quote give one backslash and a literal quote; two and a quote
        // give one backslash and toggle quoting.
        word.append(slashes / 2, u'\\');
        if (slashes % 2) {
          word += u'"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        word.append(slashes, u'\\');
        if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) word += line[i++];
      }
    }
    // Pushed even when empty, so a bare pair of quotes counts as an argument.
    words.push_back(word);
  }
  return words;
}

bool has_control(std::u16string_view text) {
  // Covers the C0 range, DEL and the C1 range up to U+009F.
  for (char16_t unit : text)
    if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) return true;
  return false;
}

bool is_separator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

// Device names as Windows reserves them, with any extension and spaces
// before it, in ASCII capitals (superscript digits as UTF-8).
const std::regex& reserved_device() {
  // Built once, on first use. The match is on the whole name, so NUL.TXT is reserved while COM10
  // is not: after COM1 only spaces and an extension may follow.
  static const std::regex pattern(
      "^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|(COM|LPT)([0-9]|\xC2\xB9|\xC2\xB2|\xC2\xB3)) *(\\..*)?$");
  return pattern;
}

// Why an accepted file name component should have been refused; empty when
// it is fine.
std::string component_fault(std::u16string_view name) {
  // Has to come first, since back() below needs a non-empty name.
  if (name.empty() || name == u"." || name == u"..") return "an empty, . or .. name";
  if (has_control(name)) return "a control character";
  if (name.find_first_of(u"/\\:*?\"<>|") != std::u16string_view::npos) return "a character Windows names cannot hold";
  if (name.back() == u'.' || name.back() == u' ') return "a trailing dot or space";
  // Both lengths count, in UTF-16 units and in UTF-8 bytes: 100 times U+6F22 is only 100 units but
  // 300 bytes.
  if (name.size() > 255 || vopx::utf8_from_utf16(name).size() > 255) return "a component longer than 255";
  std::string upper = vopx::utf8_from_utf16(name);
  // Folds ASCII letters only, which leaves the UTF-8 bytes of the superscript digits as the
  // pattern expects them.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (std::regex_match(upper, reserved_device())) return "a reserved device name";
  return "";
}

// A bin name also has to leave room for NAME.vopx beside NAME.exe.
std::string name_fault(std::u16string_view name) {
  if (std::string why = component_fault(name); !why.empty()) return why;
  // The 5 is the length of ".vopx", so a name of 250 passes and one of 251 does not.
  if (name.size() + 5 > 255 || vopx::utf8_from_utf16(name).size() + 5 > 255) return "a name too long for NAME.vopx";
  return "";
}

// A record path the launcher composes into a command line: the child must
// see the node_modules directory and the path as one argument, then the tail.
std::string record_path_fault(std::u16string_view path) {
  if (path.empty()) return "an empty path";
  if (path.find_first_of(u"\":") != std::u16string_view::npos || has_control(path))
    return "a quote, ':' or control character";
  if (is_separator(path.front()) || is_separator(path.back())) return "a leading or trailing separator";
  // With one kind of separator, the tests below find a .. segment however it was written, and only
  // as a whole segment: a..b is allowed.
  std::u16string slashed(path);
  for (char16_t& unit : slashed)
    if (unit == u'\\') unit = u'/';
  if (slashed == u".." || slashed.starts_with(u"../") || slashed.ends_with(u"/..") ||
      slashed.find(u"/../") != std::u16string::npos)
    return "a .. segment";
  // No interpreter command makes this a direct record, where the path itself is the program.
  const std::vector<unsigned char> record = vopx::encode_record({std::u16string(path), std::nullopt});
  const std::u16string directory = u"C:\\app\\node_modules\\";
  const std::optional<std::u16string> line = vopx::child_command_line(record, directory + u".bin\\t.exe", u" a");
  if (!line) return "a record the launcher rejects";
  const std::vector<std::u16string> words = split_arguments(*line);
  // Exactly two words may come back; a path with a space in it must still arrive as one.
  if (words != std::vector<std::u16string>{directory + std::u16string(path), u"a"})
    return "a command line that splits into other arguments: " + printable(*line);
  return "";
}

std::string first_line_fault(std::string_view head, std::u16string_view file_name) {
  const vopx::InterpreterChoice choice = vopx::choose_interpreter(head, file_name);
  if (choice.refusal) return "";
  const vopx::Interpreter& in = choice.interpreter;
  std::string_view text = head;
  // A UTF-8 byte order mark is dropped only when #! follows it; otherwise the text is judged as
  // having no #! line.
  if (text.starts_with("\xEF\xBB\xBF#!")) text.remove_prefix(3);
  const bool hash_bang = text.starts_with("#!");
  if (!in.command) return head.starts_with("MZ") ? "" : "a direct record for a file that does not start with MZ";
  const std::u16string& command = *in.command;
  if (!hash_bang && command != u"node ") return "an interpreter other than node without a #! line";
  // The size test guards the index of the last unit but one. "node " passes; "node" and "node"
  // with two spaces do not.
  if (command.size() < 2 || command.back() != u' ' || command[command.size() - 2] == u' ' || command.front() == u' ')
    return "an interpreter command not of words with one space at the end: " + printable(command);
  if (command.find(u'"') != std::u16string::npos || has_control(command)) return "a quote or control character";
  if (!hash_bang) return "";
  const std::u16string program = in.program();
  if (std::string why = component_fault(program); !why.empty()) return "a program with " + why;
  // Each flag must hold exactly when its program is named, so a flag set for another program is as
  // much a fault as a missing one.
  if (in.runtime_fallback != (program == u"node") || in.interpreter_is_runtime != (program == u"vop"))
    return "flags that do not follow the program " + printable(program);
  // What env would take as an assignment or an option has no place in a record.
  if (program.find(u'=') != std::u16string::npos || program.starts_with(u"-"))
    return "an assignment or an env option as the program";
  const std::vector<std::u16string> words = split_arguments(command);
  const std::vector<unsigned char> record =
      vopx::encode_record({u"pkg\\cli", command, in.runtime_fallback, in.interpreter_is_runtime});
  if (!vopx::decode_record(record).valid) return "a record the launcher rejects";
  const std::optional<std::u16string> child =
      vopx::child_command_line(record, u"C:\\app\\node_modules\\.bin\\t.exe", u" a");
  // The command "node " should give node, then the full path of pkg\cli, then a.
  std::vector<std::u16string> expected = words;
  expected.push_back(u"C:\\app\\node_modules\\pkg\\cli");
  expected.push_back(u"a");
  if (!child || split_arguments(*child) != expected) return "a child command line that splits otherwise";
  return "";
}

// The path's lexical normal form, by the standard library's rules, '/' and
// '\\' both separating: its segments, or none when it leaves (starts with
// "..") or names nothing (".").
std::optional<std::vector<std::u16string>> normal_segments(std::u16string_view path) {
  std::u16string slashed(path);
  for (char16_t& unit : slashed)
    if (unit == u'\\') unit = u'/';
  while (!slashed.empty() && slashed.back() == u'/') slashed.pop_back();
  // Normalising leaves .. only at the front of a relative path, where it climbs out: a/../b gives
  // b, while a/../../b gives ../b and so no result.
  std::vector<std::u16string> segments;
  for (const std::filesystem::path& part : std::filesystem::path(slashed).lexically_normal()) {
    if (part == "..") return std::nullopt;
    if (part != "." && !part.empty()) segments.push_back(part.u16string());
  }
  return segments;
}

std::string package_path_fault(std::u16string_view path) {
  const vopx::PackagePath split = vopx::split_package_path(path);
  const bool relative = !path.empty() && !is_separator(path.front());
  if (split.refusal) {
    // Checked both ways: a climbing path must be refused as ParentSegment, and nothing else may be
    // refused as that.
    const bool climbs = relative && !normal_segments(path);
    if (climbs != (split.refusal.kind() == vopx::RefusalKind::ParentSegment))
      return climbs ? "a path that climbs above the package, not refused for it" : "a refusal for climbing above it";
    return "";
  }
  // A drive or a stream is a ':' in a segment that remains (one taken back by
  // a '..' is never opened): component_fault below.
  if (path.empty() || is_separator(path.front())) return "an absolute path";
  // A path that climbs has no normal segments, which equals no list, so accepting one is reported
  // here too.
  if (normal_segments(path) != split.segments) return "segments other than its lexical normal form";
  std::u16string joined;
  for (const std::u16string& segment : split.segments) {
    if (std::string why = component_fault(segment); !why.empty()) return "a segment with " + why;
    joined += segment + u"\\";
  }
  // A path such as a/.. normalises to nothing; this also keeps pop_back off an empty string.
  if (joined.empty()) return "no segments";
  joined.pop_back();
  return record_path_fault(u"pkg\\" + joined);
}

// A declared name is what follows its last separator.
std::string declared_name_fault(std::u16string_view declared) {
  const vopx::BinName read = vopx::read_bin_name(declared);
  if (read.refusal) return "";
  // Stays at 0 without a separator; @scope/tool leaves tool, and a trailing separator leaves an
  // empty name, which name_fault reports.
  std::size_t start = declared.size();
  while (start > 0 && !is_separator(declared[start - 1])) --start;
  if (read.name != declared.substr(start)) return "a name other than its last segment";
  return name_fault(read.name);
}

// No fault gives an empty string, so callers can join several results and still test for empty.
std::string labelled(const std::string& what, const std::string& fault, std::u16string_view text) {
  return fault.empty() ? "" : what + " \"" + printable(text) + "\" accepted with " + fault + "\n";
}

}  // namespace

std::string check_bin_rules(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return "";
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Bit 7 is masked off and matters only to rule 0: 0x80 is a first line with cli.js, and 0x83 is
  // the same as 3.
  const int rule = data[0] & 0x7F;
  // Handled before the conversion below, because a first line is raw bytes and need not be valid
  // UTF-8.
  if (rule == 0) {
    const std::u16string file_name = data[0] & 0x80 ? u"cli.js" : u"cli";
    const std::string fault = first_line_fault(text, file_name);
    return fault.empty() ? "" : "first line accepted with " + fault + "\n";
  }
  if (rule == 4) {
    const vopx::BinDeclaration declared = vopx::parse_package_json(text);
    std::string faults;
    for (const vopx::DeclaredBin& bin : declared.bins) {
      // A refused bin promises nothing more, so only accepted ones are checked; their faults add
      // up in one report.
      if (bin.refusal) continue;
      const std::optional<std::u16string> name = vopx::utf16_from_utf8(bin.name);
      const std::optional<std::u16string> target = vopx::utf16_from_utf8(bin.target);
      if (name) faults += labelled("bin name", declared_name_fault(*name), *name);
      if (target) faults += labelled("bin target", package_path_fault(*target), *target);
    }
    return faults;
  }
  const std::optional<std::u16string> units = vopx::utf16_from_utf8(text);
  if (!units) return "";
  switch (rule) {
    case 1:
      // The same text goes through two rules: check_bin_name takes it as a whole, read_bin_name
      // takes its last segment.
      return (vopx::check_bin_name(*units) ? "" : labelled("name", name_fault(*units), *units)) +
             labelled("declared name", declared_name_fault(*units), *units);
    case 2:
      return labelled("package path", package_path_fault(*units), *units);
    case 3:
      return vopx::check_record_path(*units) ? "" : labelled("record path", record_path_fault(*units), *units);
  }
  // Selectors 5 to 127 check nothing.
  return "";
}

}  // namespace fuzz
