// record-inputs.json: what a safe writer (vopx write without --unchecked,
// the package's encodeRecord) takes: a bin path, an interpreter command and
// the two flag bits, and the record it writes, or the kind of its refusal.
#include "conformance/vectors.h"
#include "vopx/link/bin_rules.h"
#include "vopx/record/encode.h"

namespace vectors {
namespace {

// One row of the table: the writer's inputs under a name, with no expected result beside them.
// Whether a row is accepted or refused is decided when record_input_vectors runs the checks on it,
// so a change in those checks changes the vectors without an edit here.
struct Inputs {
  const char* name;
  std::u16string bin_path;
  // Absent and empty are different inputs: std::nullopt asks for a direct record, while u"" is a
  // command that is present but has no units. The table has rows for both.
  std::optional<std::u16string> interpreter = std::nullopt;
  // Bit 1 of the flag word, and the next field is bit 0; check_records takes the flags apart the
  // same way.
  bool runtime_fallback = false;
  bool interpreter_is_runtime = false;

  // The braces fill BinRecord by position. The last two values are both bool, so swapping them
  // would still compile and would exchange the two flag bits in the vectors.
  vopx::BinRecord record() const { return {bin_path, interpreter, runtime_fallback, interpreter_is_runtime}; }
};

// A path of `units` units in segments of 255.
std::u16string path_of(std::size_t units) {
  // A backslash goes at index 255, 511 and so on, which leaves 255 units before each. A length
  // that is a multiple of 256 would therefore end in a separator. 32,760 is 127 x 256 + 248, so
  // that path ends in a segment of 248 units and still has room there for the one extra u'p' of
  // the too-large rows.
  std::u16string path;
  while (path.size() < units) path += path.size() % 256 == 255 ? u'\\' : u'p';
  return path;
}

std::vector<Inputs> inputs() {
  // Built by count because a literal converted from a pointer ends at its first NUL:
  // u"pkg\\x\0.exe" would arrive as five units and lose the case.
  const std::u16string nul(1, u'\0');
  // 32,760 units: a direct record of 65,526 bytes, the most any copy reads;
  // with "node " 32,751 units (2 x (32,751 + 5) + 14 bytes).
  const std::u16string largest = path_of(32760);
  // Nine units shorter than the direct path: this form has 14 bytes around its text instead of 6,
  // and "node " takes 10, so 18 bytes more. Both records come to 65,526 bytes, and one more unit
  // in either path makes 65,528.
  const std::u16string largest_with_node = path_of(32751);
  // Values left out at the end of a row take the defaults of Inputs. A row that sets a flag
  // without a command has to spell out std::nullopt to reach the flag's position.
  return {
      {"direct", u"pkg\\bin\\cli.exe"},
      {"node with the fallback", u"pkg\\bin\\cli.js", u"node ", true},
      {"vop", u"pkg\\cli.ts", u"vop ", false, true},
      {"both flag bits", u"pkg\\cli.js", u"node ", true, true},
      {"interpreter with arguments", u"pkg\\run.sh", u"sh -e "},
      {"forward slashes", u"pkg/bin/cli.js", u"node ", true},
      {"spaces in the path", u"my pkg\\bin\\my cli.exe"},
      {"a scoped package", u"@s\\p\\bin\\x.js", u"node ", true},
      {"a segment like ..", u"pkg\\..x\\y"},
      {"a hidden segment", u".hidden\\x"},
      {"a segment of 255 units", u"pkg\\" + std::u16string(255, u'a')},
      {"non-ASCII text", u"caf\u00E9\\b\u00FCn\\\u65E5\u672C.exe", u"n\u00F6de ", true},
      {"surrogate pairs", u"emoji\\\U0001F600\\\U0001F4A9.exe"},
      {"surrogate pairs in the command, four units", u"pkg\\x.js", u"\U0001F600\U0001F600 ", true},
      {"a lone surrogate in the command", u"pkg\\x.js", u"\xD800x "},
      {"a drive and non-ASCII in the command", u"pkg\\cli.js", u"C:\\\u00DCbung\\n\u00F6de.exe "},
      {"two spaces in the command", u"pkg\\cli.js", u"a  b "},
      {"the largest direct record", largest},
      {"the largest record with node", largest_with_node, u"node ", true},
      // The bin path.
      {"an empty path", u""},
      {"a quote", u"pkg\\x\" --evil \"y.exe"},
      {"NUL", u"pkg\\x" + nul + u".exe"},
      {"a newline", u"pkg\\x\nexe"},
      {"a tab", u"pkg\\x\texe"},
      {"C1", u"pkg\\x\u0085.exe"},
      {"DEL", u"pkg\\x\u007F.exe"},
      {"a drive", u"C:\\x.exe"},
      {"a stream", u"pkg\\x.exe:ads"},
      {"UNC", u"\\\\server\\share\\x.exe"},
      {"a leading backslash", u"\\x.exe"},
      {"a leading slash", u"/x.exe"},
      {"a trailing backslash", u"pkg\\"},
      {"a trailing slash", u"pkg/"},
      {"..", u".."},
      {"a '..' segment", u"pkg\\..\\..\\x.exe"},
      {"'..' after slashes", u"pkg/../x"},
      {"..\\..\\Windows", u"..\\..\\Windows\\System32\\calc.exe"},
      {"an empty segment", u"pkg\\\\x.js"},
      {"a '.' segment", u"pkg\\.\\x.js"},
      {"only '.'", u"."},
      {"a device name", u"pkg\\CON"},
      {"a device name with an extension", u"pkg\\NUL.js"},
      {"a device name first", u"com1\\x.js"},
      {"a trailing dot", u"pkg\\x."},
      {"a trailing space", u"pkg\\x \\y.js"},
      {"a reserved character", u"pkg\\a*b.js"},
      {"a lone surrogate", u"pkg\\\xD800.js"},
      {"a segment of 256 units", u"pkg\\" + std::u16string(256, u'a')},
      // Flags.
      {"runtime_fallback without an interpreter", u"pkg\\cli.exe", std::nullopt, true},
      {"interpreter_is_runtime without an interpreter", u"pkg\\cli.exe", std::nullopt, false, true},
      {"both flag bits without an interpreter", u"pkg\\cli.exe", std::nullopt, true, true},
      // The interpreter command.
      {"an empty command", u"pkg\\cli.js", u""},
      {"a quote in the command", u"pkg\\cli.js", u"node \"x\" "},
      {"a quoted program", u"pkg\\cli.js", u"\"C:\\Program Files\\nodejs\\node.exe\" "},
      {"a newline in the command", u"pkg\\cli.js", u"node\n"},
      {"a control character in the command", u"pkg\\cli.js", u"node\x01 "},
      {"C1 in the command", u"pkg\\cli.js", u"node\u0085 "},
      {"a tab at the end", u"pkg\\cli.js", u"node\t"},
      {"no trailing space", u"pkg\\cli.js", u"node"},
      {"one unit", u"pkg\\cli", u"x"},
      {"no trailing space, with the fallback", u"pkg\\cli.js", u"node", true},
      {"python with the fallback", u"pkg\\cli.py", u"python ", true},
      {"sh with the fallback", u"pkg\\cli", u"sh ", true},
      {"nodejs with the fallback", u"pkg\\cli", u"nodejs ", true},
      {"a leading space with the fallback", u"pkg\\cli", u" node ", true},
      {"a space in the first four units", u"pkg\\cli", u"no e ", true},
      {"a first word of 13 units with the fallback", u"pkg\\cli.js", u"C:\\\U0001D11E\\node.exe ", true},
      // The size.
      {"one unit more than the largest direct record", largest + u"p"},
      {"one unit more than the largest record with node", largest_with_node + u"p", u"node ", true},
      {"the largest path with a command one unit longer", largest_with_node, u"node  ", true},
      // Several inputs broken: the first check decides.
      {"an empty path and a flag without an interpreter", u"", std::nullopt, true},
      {"a quote in the path and in the command", u"a\"b", u"x\" "},
      {"a flag without an interpreter, too large", largest + u"p", std::nullopt, true},
      {"an empty command, too large", largest, u"", false},
      {"a bad command, too large", largest, u"node", true},
      {"a quote in the path, then a control character", u"a\"\n"},
      {"a control character, then a quote", u"a\n\""},
      {"a colon, then a leading separator", u"\\a:b"},
      {"a '..' segment, then a device name before it", u"CON\\..\\x"},
      {"a trailing separator and a '..' segment", u"..\\"},
      {"an empty segment before a '..'", u"a\\\\..\\b"},
  };
}

}  // namespace

// Which input broke the rule, as a vector names it.
const char* input_name(vopx::RecordInput input) {
  // These strings become the "input" values of the vectors, so renaming one changes the output.
  // With no default label, a compiler that warns about unhandled enumerators can point out a new
  // one.
  switch (input) {
    case vopx::RecordInput::BinPath: return "bin_path";
    case vopx::RecordInput::Flags: return "flags";
    case vopx::RecordInput::Interpreter: return "interpreter";
    case vopx::RecordInput::Size: return "size";
  }
  // Reached when the value matches none of the cases above; without it, control would run off the
  // end of a function that returns a value.
  return "?";
}

// Gives one vector per row, in table order. Each repeats the four inputs and then has either
// "record", or "refused", "input" and "reason".
std::vector<Json> record_input_vectors() {
  std::vector<Json> out;
  for (const Inputs& c : inputs()) {
    const vopx::BinRecord record = c.record();
    // A new object for each row, so that keys of a refused row cannot remain in an accepted one.
    Json v;
    v["name"] = c.name;
    put_text(v, "bin_path", record.bin_path);
    // Null stands for no interpreter; an empty command gives a pointer to an empty string, which
    // keeps the two apart.
    put_text_or_null(v, "interpreter", record.interpreter ? &*record.interpreter : nullptr);
    v["runtime_fallback"] = record.runtime_fallback;
    v["interpreter_is_runtime"] = record.interpreter_is_runtime;
    // The check has to come before encoding, since encode_record also writes records that this
    // check refuses: record_fields encodes first and asks afterwards.
    if (const std::optional<vopx::InputRefusal> refused = vopx::check_record_inputs(record)) {
      v["refused"] = vopx::kind_name(refused->refusal.kind());
      // Where a path and a command both hold a quote, this tells which of them the refusal is
      // about.
      v["input"] = input_name(refused->input);
      v["reason"] = *refused->refusal;
    } else {
      v["record"] = hex(vopx::encode_record(record));
    }
    out.push_back(v);
  }
  return out;
}

}  // namespace vectors
