// names.json: what may be a file name (a bin's name, a segment of a path), a
// bin's name, a name as package.json declares it (and the bin's name it
// gives), a path in package.json (normalised and split into its segments),
// and a bin's name beside its interpreter: accepted, or the kind of the
// refusal.
#include "conformance/vectors.h"
#include "vopx/link/bin_rules.h"
#include "vopx/link/shebang.h"
#include "vopx/text/text.h"

namespace vectors {
namespace {

// Built by count, because u"\0" taken as a bare literal would give an empty string.
const std::u16string kNul(1, u'\0');

// Appends the whole text each time, so a surrogate pair stays together: 64 times U+1F600 is 128
// units and 256 bytes in UTF-8.
std::u16string repeated(std::u16string_view text, std::size_t times) {
  std::u16string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The groups are for the person reading the list; the outcome written is what check_file_name
// returns. The long names sit around 255 UTF-8 bytes: 255 letters a or 127 times U+00E9 (254
// bytes) on one side, 256 letters a or 128 times U+00E9 (256 bytes) on the other.
std::vector<std::u16string> file_names() {
  return {
      // Refused, one rule each.
      u"", u".", u"..", u"a/b", u"a\\b", u"../x", u"/etc", u"C:x", u"x:stream", u"x::$DATA", u"a\nb", u"a\tb",
      u"a\rb", u"\x1b[0m", kNul, u"a" + kNul + u"b", u"a\x7F", u"a\u0080", u"a\u0085", u"a\u009B" u"31m", u"a\u009F",
      u"a*b", u"a?b", u"a\"b", u"a<b", u"a>b", u"a|b", u"\xD800", u"a\xDC00" u"b", u"\xDE00\xD83D", u"\xDBFF\xDBFF",
      u"x.", u"x ", u"x. .", u"...", u"CON", u"con", u"Con.exe", u"nul.txt", u"PRN", u"AUX.tar.gz", u"COM0", u"COM1",
      u"com9.js", u"LPT0", u"LPT1", u"lpt9", u"COM\u00B9", u"com\u00B2.exe", u"LPT\u00B3.x", u"CONIN$", u"conout$",
      u"CON .txt", u"nul   .js", std::u16string(256, u'a'), std::u16string(128, u'\u00E9'),
      repeated(u"\U0001F600", 64), u"\U0001F600\U0001F600",
      // Several rules broken: the first unit that breaks one decides, then
      // the rules on the whole name in their order.
      u"a:b/c", u"a*b:c", u"\xD800:", u"CON\xD800.", u"CON.", u"CON." + std::u16string(300, u'x'),
      u"x\xD800" + std::u16string(300, u'x'),
      // Accepted.
      u"tsc", u"COM10", u"CONSOLE", u"console.exe", u"nul1", u"LPT", u"xCON", u"CON_", u"COM\u00B90", u"a.b.c",
      u".hidden", u"x-y_z", u"\u00E9l\u00E8ve", u"\U0001F600", u" lead", u"a\u00A0b", std::u16string(255, u'a'),
      std::u16string(127, u'\u00E9'), u"a\u00A0", u"..x",
  };
}

// Lengths on both sides of 250 UTF-8 bytes, with characters of one, two and four bytes: 250 and
// 251 letters a, 125 and 126 times U+00E9 (250 and 252 bytes), and U+1F600 with 246 or 247 letters
// a (4 + 246 = 250, 4 + 247 = 251).
std::vector<std::u16string> bin_names() {
  return {u"tsc", u"CON", u"a/b", u"x.", std::u16string(250, u'a'), std::u16string(251, u'a'),
          std::u16string(125, u'\u00E9'), std::u16string(126, u'\u00E9'), std::u16string(255, u'a'),
          u"\U0001F600" + std::u16string(246, u'a'), u"\U0001F600" + std::u16string(247, u'a')};
}

// Names as package.json declares them: the last segment is the bin's.
std::vector<std::u16string> declared_bin_names() {
  return {u"tool", u"@e/scoped-tool", u"a/b", u"a\\b", u"@s/a/b", u"../up", u"/abs", u"tool/", u"@e/", u"/",
          u"", u".", u"..", u"a/..", u"@e/CON", u"x:y", u"a:b/c", u"@e/" + std::u16string(251, u'a'),
          u"@e/\xD800"};
}

std::vector<std::u16string> package_paths() {
  return {
      u"bin/cli.js", u"./bin/cli.js", u"bin\\cli.js", u"bin//./cli.js", u"cli", u"bin/cli.js/", u".hidden/x",
      u"../../etc/passwd", u"bin/../../x", u"..\\..\\Windows\\System32\\calc.exe", u"/etc/passwd",
      u"\\\\server\\share\\x.exe", u"\\x.exe", u"C:\\Windows\\notepad.exe", u"C:x", u"bin/cli.js:stream",
      u"bin/con/x.js", u"bin/aux.js", u"bin./x.js", u"bin /x.js", u"bin/x\ny.js", u"bin/x\".js", u"bin/x*.js",
      u"bin/\xD800.js", u"bin/" + std::u16string(256, u'x'), u"", u".", u"./", u".//.", u"con/../x", u"a/..",
      // Normalised inside the package: a '..' takes back the segment before it.
      u"./bin/../cli.js", u"a/b/../../c/./d/..//e.js", u"bin\\..\\lib\\cli.js", u"bin/x:y/../cli.js", u"..",
      u"bin/../../p/cli.js", u"con/../../x", u"con/x/..",
  };
}

struct BinBeside {
  std::u16string name;
  vopx::Interpreter interpreter;
};

std::vector<BinBeside> bins_beside_interpreters() {
  // The commands keep the blank that ends them, and may carry arguments as in "node --x ", while
  // the bin's name is bare, so the two cannot be compared as plain strings.
  const vopx::Interpreter node{u"node ", true, false}, vop{u"vop ", false, true}, sh{u"sh ", false, false};
  return {
      {u"node", node},
      {u"NODE", node},
      {u"Node", {u"node --x ", true, false}},
      {u"vop", node},  // the retry starts vop
      {u"VOP", node},
      {u"vop", vop},
      {u"sh", sh},
      {u"node", {u"node.exe ", false, false}},
      {u"node", {u"NODE.EXE ", false, false}},
      {u"node.exe", node},
      {u"python3", {u"python3 -u ", false, false}},
      // As Windows compares names: its whole case table, not ASCII alone.
      {u"N\u00C9O", {u"n\u00E9o ", false, false}},
      {u"\u0394\u03A3", {u"\u03B4\u03C3 ", false, false}},
      {u"\u0394\u03A3", {u"\u03B4\u03C2 ", false, false}},  // final sigma: Windows keeps it
      {u"SS", {u"\u00DF ", false, false}},                   // no one-unit uppercase
      {u"vop", sh},
      {u"nodemon", node},
      {u"nod", node},
      {u"node", {}},  // a Windows program: no interpreter
  };
}

// Starts a vector with the rule that applies to its text, since four kinds of vector share
// names.json.
Json named(const char* rule, std::u16string_view text) {
  Json v;
  v["rule"] = rule;
  put_text(v, "text", text);
  return v;
}

void put_outcome(Json& v, const vopx::Refusal& refusal) {
  if (refusal) {
    v["refused"] = vopx::kind_name(refusal.kind());
    v["reason"] = *refusal;
  } else {
    v["accepted"] = true;
  }
}

}  // namespace

std::vector<Json> name_vectors() {
  std::vector<Json> out;
  for (const std::u16string& name : file_names()) {
    Json v = named("file-name", name);
    put_outcome(v, vopx::check_file_name(name));
    out.push_back(v);
  }
  for (const std::u16string& name : bin_names()) {
    Json v = named("bin-name", name);
    put_outcome(v, vopx::check_bin_name(name));
    out.push_back(v);
  }
  for (const std::u16string& name : declared_bin_names()) {
    Json v = named("declared-bin-name", name);
    const vopx::BinName read = vopx::read_bin_name(name);
    put_outcome(v, read.refusal);
    if (!read.refusal) put_text(v, "bin_name", read.name);
    out.push_back(v);
  }
  for (const std::u16string& path : package_paths()) {
    Json v = named("package-path", path);
    const vopx::PackagePath split = vopx::split_package_path(path);
    put_outcome(v, split.refusal);
    if (!split.refusal) {
      Json segments = Json::array();
      for (const std::u16string& segment : split.segments) segments.push_back(vopx::utf8_from_utf16(segment));
      v["segments"] = segments;
    }
    out.push_back(v);
  }
  for (const BinBeside& c : bins_beside_interpreters()) {
    Json v = named("self-start", c.name);
    put_text_or_null(v, "interpreter", c.interpreter.command ? &*c.interpreter.command : nullptr);
    v["flags"] = c.interpreter.flags();
    put_outcome(v, vopx::check_not_self_starting(c.name, c.interpreter));
    out.push_back(v);
  }
  return out;
}

}  // namespace vectors
