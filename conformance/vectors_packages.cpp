// packages.json: a package.json and the package's directory below its
// node_modules, and what vopx link reads from them: the package refused as a
// whole, or its bins (each with its record's path, or the kind of its
// refusal) and its directories.bin. The declaration alone decides: every
// target the rules let through is made a Windows program, so that no first
// line refuses it, and directories.bin an empty directory.
#include <fstream>

#include "conformance/vectors.h"
#include "vopx/link/link.h"
#include "vopx/link/package_json.h"
#include "vopx/text/text.h"
#include "vopx/system/system.h"

namespace vectors {
namespace {

// One package to put on the disk. package_json holds the file's raw bytes, which need not be JSON
// or even UTF-8; directory must be valid UTF-8, since make_package converts it without a test.
struct Package {
  const char* name;
  std::string directory;  // below node_modules, '/' between a scope and its package
  std::string package_json;
};

// Builds the packages in the order in which their vectors are written; a new row in the middle
// moves the later ones, and --check compares by position.
std::vector<Package> packages() {
  const std::string bom = "\xEF\xBB\xBF";
  return {
      // bin as a string: the package's name, without its scope.
      {"bin as a string", "tool", R"({"name": "tool", "bin": "bin/cli.js"})"},
      {"a scoped package", "@s/tool", R"({"name": "@s/tool", "bin": "./cli.js"})"},
      {"the name, not the directory, names the bin", "dir", R"({"name": "other", "bin": "cli.js"})"},
      {"a name like a scope without a package", "p", R"({"name": "@scope", "bin": "cli.js"})"},
      {"a name with a separator", "p", R"({"name": "a/b", "bin": "cli.js"})"},
      {"a scoped name with two separators", "p", R"({"name": "@s/a/b", "bin": "cli.js"})"},
      {"a name that is a device", "p", R"({"name": "CON", "bin": "cli.js"})"},
      {"bin as a string without a name", "p", R"({"bin": "cli.js"})"},
      {"bin as a string, the name not a string", "p", R"({"name": 5, "bin": "cli.js"})"},
      {"an empty bin string", "p", R"({"name": "p", "bin": ""})"},
      // bin as an object: in the order of the names' bytes.
      {"bin as an object", "p", R"({"bin": {"b": "b.js", "a": "./a.js", "c": "bin//c.js"}})"},
      {"names in the order of their bytes", "p",
       R"({"bin": {"b": "x.js", "10": "y.js", "2": "z.js", "\u00e9": "e.js", "Z": "q.js"}})"},
      {"a name given twice: the last one", "p", R"({"bin": {"a": "x.js", "a": "y.js"}})"},
      {"paths that are not strings", "p", R"({"bin": {"a": 1, "b": null, "c": ["x.js"], "d": {}, "e": "e.js"}})"},
      {"an empty bin object", "p", R"({"bin": {}, "directories": {"bin": "bin"}})"},
      {"backslashes and dot segments", "p", R"({"bin": {"a": "bin\\a.js", "b": "./bin/./b.js", "c": "bin/c.js/"}})"},
      {"non-ASCII names and paths", "p\u00e9",
       R"({"bin": {"caf\u00e9": "b\u00fcn/\u65e5.js", "\ud83d\ude00": "e.js"}})"},
      // Names the rules refuse.
      {"hostile names", "p",
       R"({"bin": {"CON": "a.js", "a:b": "a.js", "x.": "a.js", "": "a.js", ".": "a.js", "..": "a.js", "a\\b": "a.js", "a\u0000b": "a.js", "\u001b[31m": "a.js", "a*b": "a.js", "com1.txt": "a.js", "a b": "a.js"}})"},
      {"a name of 250 and of 251 units", "p",
       "{\"bin\": {\"" + std::string(250, 'a') + "\": \"a.js\", \"" + std::string(251, 'b') + "\": \"b.js\"}}"},
      // Targets the rules refuse.
      {"hostile targets", "p",
       R"({"bin": {"a": "../x.js", "b": "/etc/passwd", "c": "C:\\x.exe", "d": "bin/../x.js", "e": "bin/con/x.js", "f": "bin/x.js:ads", "g": "./", "h": ".", "i": "", "j": "\\\\server\\share\\x", "k": "bin./x.js", "l": "bin/x\ny.js", "m": "bin/a\"b.js"}})"},
      {"a bad name and a bad target: the name first", "p", R"({"bin": {"CON": "../x.js"}})"},
      {"a '..' after a device name takes it back", "p", R"({"bin": {"a": "con/../x.js"}})"},
      // As npm, pnpm and yarn read them: a name's last segment, a target
      // normalised inside the package.
      {"a scoped bin name", "p", R"({"bin": {"@e/scoped-tool": "bin/cli.js"}})"},
      {"names with separators", "p", R"({"bin": {"a/b": "x.js", "..\\..\\up": "y.js", "tool/": "z.js", "@e/..": "w.js"}})"},
      {"a target back inside the package", "p", R"({"bin": {"dotdot": "./bin/../cli.js"}})"},
      {"targets that climb above the package", "p", R"({"bin": {"a": "bin/../../p/cli.js", "b": "..", "c": "a/../../x"}})"},
      {"directories.bin back inside the package", "p", R"({"directories": {"bin": "lib/../bin"}})"},
      // directories.bin, when there is no bin.
      {"directories.bin", "p", R"({"directories": {"bin": "./bin"}})"},
      {"bin null: directories.bin", "p", R"({"bin": null, "directories": {"bin": "bin"}})"},
      {"directories.bin null", "p", R"({"directories": {"bin": null}})"},
      {"directories not an object", "p", R"({"directories": "bin"})"},
      {"directories.bin not a string", "p", R"({"directories": {"bin": 5}})"},
      {"directories.bin leaving the package", "p", R"({"directories": {"bin": "../x"}})"},
      {"directories.bin the package itself", "p", R"({"directories": {"bin": "."}})"},
      {"directories.bin absolute", "p", R"({"directories": {"bin": "/usr/bin"}})"},
      {"directories.bin with a device name", "p", R"({"directories": {"bin": "bin/CON"}})"},
      {"no bins at all", "p", R"({"name": "p", "version": "1.0.0"})"},
      // The package as a whole.
      {"bin a number", "p", R"({"bin": 5})"},
      {"bin an array", "p", R"({"bin": ["a.js"]})"},
      {"bin true", "p", R"({"bin": true})"},
      // Without a key that may be "bin" or "directories" it can declare no bin: not read, JSON or not.
      {"an array", "p", "[]"},
      {"an array naming bin", "p", R"(["bin"])"},
      {"not JSON, naming no bin", "p", "{name: p}"},
      {"not JSON, with a backslash", "p", R"({"name": "p\x"})"},
      {"not JSON, naming bin as a value", "p", R"({"files": ["bin", "directories"], "x": 1,})"},
      {"not JSON, bin with a blank before no colon", "p", "{\"bin\" \n, \"directories\"\t}"},
      {"a string", "p", "\"bin\""},
      // A key that may be one: read, and refused when it is not JSON.
      {"bin written with escapes", "p", R"({"name": "p", "\u0062in": "cli.js"})"},
      {"not JSON, a key with a backslash", "p", R"({"p\x": 1})"},
      {"not JSON, bin with blanks before its colon", "p", "{\"bin\" \t\r\n: \"a.js\",}"},
      {"not JSON, a key with an escaped quote", "p", R"({"a\"": 1,})"},
      {"not JSON, a key with an escaped backslash", "p", R"({"a\\": 1,})"},
      {"null", "p", "null"},
      {"empty", "p", ""},
      {"cut short", "p", R"({"bin": )"},
      {"more after the object", "p", R"({"bin": "a.js"} x)"},
      {"a trailing comma", "p", R"({"bin": {"a": "a.js",}})"},
      {"a comment", "p", "// x\n{\"bin\": {\"a\": \"a.js\"}}"},
      {"single quotes", "p", "{'bin': 'a.js'}"},
      {"a raw control character in a string", "p", "{\"bin\": {\"a\": \"a\tb.js\"}}"},
      {"a lone surrogate escaped", "p", R"({"bin": {"a": "\ud800.js"}})"},
      {"a lone surrogate escaped elsewhere", "p", R"({"description": "\udc00", "bin": {"a": "a.js"}})"},
      {"a byte that is not UTF-8", "p", "{\"bin\": {\"a\": \"\xff.js\"}}"},
      {"an encoded surrogate", "p", "{\"bin\": {\"a\": \"\xed\xa0\x80.js\"}}"},
      {"a byte-order mark", "p", bom + R"({"bin": {"a": "a.js"}})"},
      {"blanks around", "p", " \t\r\n{\"bin\": {\"a\": \"a.js\"}}\n "},
      {"two byte-order marks", "p", bom + bom + R"({"bin": {"a": "a.js"}})"},
      {"a byte-order mark after blanks", "p", " " + bom + R"({"bin": {"a": "a.js"}})"},
      {"a byte-order mark in a name", "p", R"({"bin": {"a)" + bom + R"(": "a.js"}})"},
      {"a number too large", "p", R"({"bin": {"a": "a.js"}, "size": 1e400})"},
      {"a negative number too large", "p", R"({"bin": {"a": "a.js"}, "size": -1.8e308})"},
      {"numbers a double holds", "p", R"({"bin": {"a": "a.js"}, "n": [1e-400, 123456789012345678901234567890, -0]})"},
      // A field given twice: the last one, as a document keeps it.
      {"bin given twice: the last one", "p", R"({"name": "p", "bin": {"a": "a.js"}, "bin": "cli.js"})"},
      {"bin given twice, the last null: directories.bin", "p",
       R"({"bin": {"a": "a.js"}, "bin": null, "directories": {"bin": "tools"}})"},
      {"bin given twice, the last an object", "p", R"({"bin": 5, "bin": {"b": "b.js"}})"},
      {"name given twice, the last not a string", "p", R"({"name": "p", "bin": "cli.js", "name": 5})"},
      {"name given twice, the last scoped", "p", R"({"name": 5, "bin": "cli.js", "name": "@s/last"})"},
      {"directories given twice", "p", R"({"directories": {"bin": "tools"}, "directories": {"man": "man"}})"},
      {"directories.bin given twice", "p", R"({"directories": {"bin": 5, "bin": "tools"}})"},
      {"a path given twice, the last not a string", "p", R"({"bin": {"a": "a.js", "b": "b.js", "a": 1}})"},
      // Only the top level's bin and directories.bin count.
      {"bin keys inside other fields", "p",
       R"({"name": "p", "publishConfig": {"bin": {"x": "x.js"}}, "scripts": {"bin": "node x"}, )"
       R"("config": {"directories": {"bin": "tools"}}, "files": ["bin"], "x": [{"bin": "a.js"}]})"},
      {"bin keys inside a bin", "p", R"({"bin": {"a": {"bin": "x.js"}, "b": ["bin"], "c": "c.js"}})"},
      {"bin keys inside directories", "p", R"({"directories": {"lib": {"bin": "x"}, "man": ["bin"], "bin": "tools"}})"},
      {"directories an array of objects", "p", R"({"directories": [{"bin": "tools"}]})"},
      {"an array of objects naming bin", "p", R"([{"bin": "a.js"}])"},
      // Escapes: the key or the value they spell.
      {"names and paths with escapes", "p", R"({"bin": {"\u0061\u0062": "\u0062in/x.js", "t\u00e9\/": "a\/b.js"}})"},
      {"directories written with escapes", "p", R"({"\u0064irectories": {"\u0062in": "tool\u0073"}})"},
      {"name written with escapes, scoped", "p", R"({"\u006eame": "@s\/tool", "bin": "cli.js"})"},
      {"a key that is bin with an escape in it", "p", R"({"bi\n": "cli.js", "name": "p"})"},
      // Deep nesting, before and inside a bin.
      {"ten thousand levels before bin", "p",
       "{\"x\": " + std::string(10000, '[') + std::string(10000, ']') + R"(, "bin": {"a": "a.js"}})"},
      {"a thousand levels inside a path", "p",
       R"({"bin": {"a": "a.js", "b": )" + std::string(1000, '[') + std::string(1000, ']') + "}}"},
      {"ten thousand levels never closed", "p", R"({"bin": "a.js", "x": )" + std::string(10000, '[')},
      {"a directory name that is a device", "CON", R"({"bin": {"a": "a.js"}})"},
      {"a directory name with a trailing dot", "x.", R"({"bin": {"a": "a.js"}})"},
      {"a scope with a device name", "@s/AUX", R"({"bin": {"a": "a.js"}})"},
      {"a bad directory name and bad JSON: the directory first", "x.", "{"},
  };
}

// The package's tree, made on the disk in `root` (the node_modules).
void make_package(const vopx::Path& root, const Package& p) {
  // Grows by one directory for each part of the name: "@s/tool" ends as root/@s/tool, "tool" as
  // root/tool.
  vopx::Path dir = root;
  for (const std::u16string& part : vopx::split_at_separators(*vopx::utf16_from_utf8(p.directory), u"/"))
    dir /= vopx::path_of_units(part);
  // Creates the root too, which package_vectors has removed before each package.
  std::filesystem::create_directories(dir);
  // The stream is a temporary and closes at the end of this statement, so the whole file is on the
  // disk before plan_links reads it.
  std::ofstream(dir / "package.json", std::ios::binary) << p.package_json;
  // Parsed here just to learn which targets to create. The plan reads package.json again from the
  // disk and comes to its own verdict.
  const vopx::BinDeclaration declared = vopx::parse_package_json(p.package_json);
  // Creates one declared path inside the package, as a directory or as a program. A path that is
  // not UTF-8 or that split_package_path refuses creates nothing, so a row such as "../x.js"
  // leaves no file behind and its refusal has to come from the declaration.
  auto make = [&](const std::string& path, bool directory) {
    const std::optional<std::u16string> units = vopx::utf16_from_utf8(path);
    if (!units) return;
    const vopx::PackagePath split = vopx::split_package_path(*units);
    if (split.refusal) return;
    vopx::Path file = dir;
    // Uses the normalised segments instead of the text as declared: "./bin/../cli.js" becomes
    // cli.js directly in the package, and no bin directory is made on the way.
    for (const std::u16string& segment : split.segments) file /= vopx::path_of_units(segment);
    if (directory) {
      std::filesystem::create_directories(file);
      return;
    }
    // A target such as "bin/cli.js" needs its directory first, since opening a stream does not
    // create one. For a target directly in the package the directory exists already and nothing
    // happens.
    std::filesystem::create_directories(file.parent_path());
    // A Windows program for x64: a direct record, whatever the bin is named.
    std::string program(0x80, '\0');
    program.replace(0, 2, "MZ");
    // The header's offset, 0x40. The three bytes after this one are already zero, so setting the
    // lowest is enough.
    program[0x3C] = 0x40;
    // The explicit length of 6 is needed because the literal contains NULs; without it the string
    // would end after PE. The last two bytes are 0x8664, the x64 machine, lowest byte first.
    program.replace(0x40, 6, std::string("PE\0\0\x64\x86", 6));
    std::ofstream(file, std::ios::binary) << program;
  };
  // When the package is refused as a whole no target is made, as the plan has no bins to look at.
  if (!declared.refusal) {
    // A bin the parser has refused by itself, for example one whose path is a number, is passed
    // over; its neighbours are still made.
    for (const vopx::DeclaredBin& bin : declared.bins)
      if (!bin.refusal) make(bin.target, false);
    // The directory stays empty, so it adds no bins of its own and the plan's list keeps matching
    // the declared one.
    if (declared.bin_directory) make(*declared.bin_directory, true);
  }
}

// Gives the path's normalised segments, so "./bin" becomes the one segment "bin". The path must be
// valid UTF-8, and a refusal from split_package_path is not looked at here.
Json segments_of(const std::string& path) {
  Json segments = Json::array();
  for (const std::u16string& segment : vopx::split_package_path(*vopx::utf16_from_utf8(path)).segments)
    segments.push_back(vopx::utf8_from_utf16(segment));
  return segments;
}

}  // namespace

// Makes each package in turn on the disk, lets plan_links judge it, and joins the plan's outcome
// with what the parser read from the same bytes. The plan supplies names, record paths and
// refusals; the declaration supplies the targets and directories.bin.
std::vector<Json> package_vectors() {
  // An array and not a pointer to a literal, because mkdtemp writes the directory's real name over
  // the six X's.
  char pattern[] = "/tmp/vop-vectors-XXXXXX";
  if (!mkdtemp(pattern)) die("cannot make a temporary directory");
  const vopx::Path temporary = pattern;
  std::vector<Json> out;
  for (const Package& p : packages()) {
    const vopx::Path root = temporary / "node_modules";
    // Clears away the package before, so the root holds one package at a time. The plan's front
    // below relies on that: a leftover package could come first and be taken for this one.
    std::filesystem::remove_all(root);
    make_package(root, p);
    const std::vector<vopx::PlannedDirectory> planned = vopx::plan_links(vopx::this_system(), root);
    // Keeps the front() calls below from reading an empty list.
    if (planned.empty()) die(std::string("no plan for the package vector ") + p.name);
    Json v;
    v["name"] = p.name;
    v["directory"] = p.directory;
    // A JSON string has to be UTF-8, and dump throws on other bytes. Such a document goes under
    // another key, in hex, so that a reader gets exactly the same bytes.
    if (vopx::utf16_from_utf8(p.package_json)) {
      v["package_json"] = p.package_json;
    } else {
      v["package_json_hex"] = hex(p.package_json);
    }
    // The entries of the plan do not supply the target as declared, so it is taken from a second
    // parse of the same text.
    const vopx::BinDeclaration declared = vopx::parse_package_json(p.package_json);
    const std::vector<vopx::PlannedBin>& bins = planned.front().bins;
    // The plan reports a refusal of the whole package through its entries, marked whole_package,
    // so the first one is enough. The row with directory "x." and the text "{" shows the order: it
    // is refused for its directory, before its JSON counts.
    if (!bins.empty() && bins.front().entry.whole_package) {
      v["refused"] = vopx::kind_name(*bins.front().entry.kind);
      // A JSON parser's own words, which no other reader shares, are not given.
      if (*bins.front().entry.kind != vopx::RefusalKind::NotJson) v["reason"] = bins.front().entry.reason;
      out.push_back(v);
      // A package refused as a whole ends here, so its vector has neither bins nor bin_directory.
      continue;
    }
    // The loop below pairs bins[i] with declared.bins[i] by position. With different counts it
    // would read past the shorter list or give a bin the target of another.
    if (bins.size() != declared.bins.size()) die(std::string("the package vector ") + p.name + " lists other bins");
    Json listed = Json::array();
    for (std::size_t i = 0; i < bins.size(); ++i) {
      const vopx::LinkEntry& e = bins[i].entry;
      const vopx::DeclaredBin& d = declared.bins[i];
      Json bin;
      bin["name"] = e.name;
      // Null when the parser itself refused the bin, as there may be no path to give. If only the
      // plan refuses it, the target is still shown as the package declares it.
      bin["target"] = d.refusal ? Json(nullptr) : Json(d.target);
      // Only a linked bin has its bin_path read; any other outcome has to bring a kind, which the
      // branch below insists on.
      if (e.action == vopx::LinkAction::Linked) {
        bin["bin_path"] = vopx::utf8_from_utf16(*e.bin_path);
      } else {
        // These vectors are about the declaration alone. A duplicate depends on the other bins,
        // and a bin left out without a kind has no rule to name, so either one means that the row
        // does not test what it should, and the program stops.
        if (!e.kind || *e.kind == vopx::RefusalKind::Duplicate)
          die(std::string("the package vector ") + p.name + " has a bin refused for more than its declaration");
        bin["refused"] = vopx::kind_name(*e.kind);
        bin["reason"] = e.reason;
      }
      listed.push_back(bin);
    }
    v["bins"] = listed;
    // Gives the path as declared and, beside it, its segments: "lib/../bin" comes with the single
    // segment "bin". Null means that the parser gave no directories.bin, for instance because the
    // package has a bin field that counts.
    v["bin_directory"] = declared.bin_directory ? Json{{"path", *declared.bin_directory},
                                                       {"segments", segments_of(*declared.bin_directory)}}
                                                : Json(nullptr);
    out.push_back(v);
  }
  std::filesystem::remove_all(temporary);
  return out;
}

}  // namespace vectors
