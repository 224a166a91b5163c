// The rules for what a package may put into .bin and into a record: a table
// of first lines and the interpreter each gives, and tables of hostile names,
// package paths and record paths.
#include "vopx/link/bin_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/cases/duplicate_names.h"
#include "tests/cases/windows_program.h"
#include "vopx/link/duplicates.h"
#include "vopx/link/package_json.h"
#include "vopx/link/shebang.h"
#include "vopx/system/windows_case.h"
#include "vopx/text/text.h"

namespace {

using vopx::choose_interpreter;

// A row has one of three outcomes. Zero `flags` means refused, and then `kind` has to be set,
// since EXPECT_STREQ fails on a null against a name. Non-zero `flags` with no `command` means a
// direct record. Non-zero `flags` with a `command` means an interpreter, whose text ends in one
// space.
struct FirstLine {
  // Bytes, not text: some rows hold zero bytes or bytes that are not UTF-8. A literal turned into
  // a string stops at its first zero byte, which is why the row that overwrites the four bytes at
  // 0x3C gives the length 4 itself.
  std::string head;          // the file's first bytes
  std::u16string file_name;  // for the extension rule
  std::optional<std::u16string> command;  // none: direct, when not refused
  // The test picks its branch by this value, so a refused row's `command` is not compared.
  std::uint16_t flags;                    // 0: refused
  const char* why;
  const char* kind = nullptr;  // refused: the rule broken
};

// The contents are judged before the name: `bash` wins in `cli.js`, and `MZ` without a valid
// header is refused as `not-pe` even for `tool.exe`. The extension counts when the head starts
// with neither `#!` nor `MZ`. The program taken from a `#!` line is judged like a file name, so
// `con` gives `device-name` and a quote in it gives `reserved-character`, while a quote in the
// arguments gives `quote`.
const FirstLine kFirstLines[] = {
    {"#!/usr/bin/env node\nx", u"cli", u"node ", 0xAB36, "env and a program"},
    {"#!/usr/bin/env node", u"cli", u"node ", 0xAB36, "no newline: the file is only its first line"},
    {"#!/usr/bin/env node\r\nx", u"cli", u"node ", 0xAB36, "CR before LF dropped"},
    {"\xEF\xBB\xBF#!/usr/bin/env node\n", u"cli", u"node ", 0xAB36, "byte-order mark before #!"},
    {"#! /usr/bin/env  node \n", u"cli", u"node ", 0xAB36, "spaces around words"},
    {"#!/usr/bin/env\tnode\n", u"cli", u"node ", 0xAB36, "a tab separates too"},
    {"#!/usr/bin/env node --experimental-vm-modules\n", u"cli", u"node --experimental-vm-modules ", 0xAB36,
     "arguments follow the program, one space at the end"},
    {"#!/usr/bin/env -S node --no-warnings --x\n", u"cli", u"node --no-warnings --x ", 0xAB36, "env -S"},
    {"#!/usr/local/bin/node\n", u"cli", u"node ", 0xAB36, "an absolute path gives its last name"},
    {"#!/opt/node/bin/node --inspect\n", u"cli", u"node --inspect ", 0xAB36, "absolute path with an argument"},
    {"#!/usr/bin/env vop\n", u"cli", u"vop ", 0xAB35, "the runtime itself"},
    {"#!/usr/bin/env vop run\n", u"cli.ts", u"vop run ", 0xAB35, "the runtime with an argument"},
    {"#!/bin/sh\n", u"cli", u"sh ", 0xAB34, "any other program: no fallback"},
    {"#!/usr/bin/env python3 -u\n", u"cli.py", u"python3 -u ", 0xAB34, "python"},
    {"#!/usr/bin/env bash\n", u"cli.js", u"bash ", 0xAB34, "the #! line wins over the extension"},
    {cases::windows_program(), u"tool.exe", std::nullopt, 0xAB30, "a Windows program: direct record"},
    {cases::windows_program(cases::kMachineI386), u"tool", std::nullopt, 0xAB30, "an x86 program, whatever the name"},
    {cases::windows_program(cases::kMachineArm64), u"tool.exe", std::nullopt, 0, "an ARM64 program on x64", "machine"},
    {cases::windows_program(0x01C4), u"tool.exe", std::nullopt, 0, "an ARM (32-bit) program", "machine"},
    {"MZ", u"tool.exe", std::nullopt, 0, "MZ alone is not a Windows program", "not-pe"},
    {std::string("MZ\x90\x00") + std::string(0x3C, 'x'), u"tool.exe", std::nullopt, 0, "MZ without a PE header",
     "not-pe"},
    {cases::windows_program().replace(0x40, 2, "NE"), u"tool.exe", std::nullopt, 0, "MZ with another signature",
     "not-pe"},
    {cases::windows_program().replace(0x3C, 4, std::string("\xF0\x03\0\0", 4)), u"tool.exe", std::nullopt, 0,
     "a PE header beyond what is read", "not-pe"},
    {"console.log(1)\n", u"cli.js", u"node ", 0xAB36, ".js without #!"},
    {"export {}\n", u"cli.mjs", u"node ", 0xAB36, ".mjs"},
    {"module.exports = 1\n", u"cli.cjs", u"node ", 0xAB36, ".cjs"},
    {"x", u"CLI.JS", u"node ", 0xAB36, "extension in capitals"},
    {"\xEF\xBB\xBF"
     "console.log(1)",
     u"cli.js", u"node ", 0xAB36, "byte-order mark without #!: by extension"},
    {"", u"cli.js", u"node ", 0xAB36, "an empty .js file"},
    // Refused.
    {"echo hi\n", u"cli.sh", std::nullopt, 0, "no #!, no MZ, no .js", "no-interpreter"},
    {"", u"cli", std::nullopt, 0, "an empty file without extension", "no-interpreter"},
    {"#!/usr/bin/env FOO=1 node\n", u"cli", std::nullopt, 0, "an environment assignment", "env-assignment"},
    {"#!/usr/bin/env -S NODE_OPTIONS=--x node\n", u"cli", std::nullopt, 0, "an assignment after -S", "env-assignment"},
    {"#!/usr/bin/env -i node\n", u"cli", std::nullopt, 0, "an env option other than -S", "env-option"},
    {"#!/usr/bin/env\n", u"cli", std::nullopt, 0, "env without a program", "env-without-program"},
    {"#!/usr/bin/env -S\n", u"cli", std::nullopt, 0, "env -S without a program", "env-without-program"},
    {"#!\n", u"cli", std::nullopt, 0, "no program at all", "no-program"},
    {"#!node\n", u"cli", std::nullopt, 0, "a relative program", "relative-program"},
    {"#!/usr/bin/env node \"--x\"\n", u"cli", std::nullopt, 0, "a quote in the arguments", "quote"},
    {"#!/usr/bin/env no\"de\n", u"cli", std::nullopt, 0, "a quote in the program", "reserved-character"},
    {"#!/usr/bin/env node\x1b[31m\n", u"cli", std::nullopt, 0, "a control character", "control-character"},
    {"#!/usr/bin/env node \xC2\x9B"
     "31m\n",
     u"cli", std::nullopt, 0, "a C1 control character (CSI)", "control-character"},
    {"#!/usr/bin/env node\t--x\n", u"cli", u"node --x ", 0xAB36, "a tab between words"},
    {"#!/usr/bin/env node\rx\n", u"cli", std::nullopt, 0, "a CR inside the line", "control-character"},
    {"#!/usr/bin/env nodé\xFF\n", u"cli", std::nullopt, 0, "not UTF-8", "not-utf8"},
    {"#!/usr/bin/env con\n", u"cli", std::nullopt, 0, "a program named like a device", "device-name"},
    {"#!/usr/bin/env C:node\n", u"cli", std::nullopt, 0, "a drive in the program", "colon"},
    {"#!/usr/-no-warnings\n", u"cli", std::nullopt, 0, "an absolute program like an option", "program-like-option"},
    {"#!/usr/bin/A=1 x\n", u"cli", std::nullopt, 0, "an absolute program like an assignment", "program-like-option"},
    {"#!/usr/bin/env " + std::string(2000, 'a') + "\n", u"cli", std::nullopt, 0, "a #! line without end in its room",
     "line-too-long"},
};

// Mismatches in refused rows are recorded and the loop goes on, so one run can report several of
// them. An accepted row that is wrongly refused ends the test, because there is no interpreter to
// compare then.
TEST(FirstLine, GivesTheInterpreterAndFlags) {
  for (const FirstLine& c : kFirstLines) {
    // No machine is passed, so the default applies. The rows need a default that takes x86
    // programs and refuses ARM64 ones.
    const vopx::InterpreterChoice choice = choose_interpreter(c.head, c.file_name);
    if (c.flags == 0) {
      EXPECT_TRUE(choice.refusal) << c.why;
      // The kind is read only when there is a refusal. The EXPECT above has already recorded a
      // missing one and does not stop the loop.
      if (choice.refusal) {
        EXPECT_STREQ(vopx::kind_name(choice.refusal.kind()), c.kind) << c.why;
      }
      continue;
    }
    // The streamed `*choice.refusal` is evaluated only when the assertion fails, which is exactly
    // when there is a refusal to dereference. The same holds for the other messages here that
    // dereference a refusal.
    ASSERT_FALSE(choice.refusal) << c.why << ": " << *choice.refusal;
    // Both sides are optional, so a direct row passes only if the choice has no command at all; an
    // empty command would not equal it.
    EXPECT_EQ(choice.interpreter.command, c.command) << c.why;
    EXPECT_EQ(choice.interpreter.flags(), c.flags) << c.why;
  }
}

// The room counts the bytes of the line from `#!` up to the LF, without the LF. A CR counts
// although it is dropped later: a line of exactly the room followed by `\r\n` is refused, and the
// same line followed by `\n` is accepted.
TEST(FirstLine, ALineOfTheRoomIsJudgedWhetherTheFileEndsOrGoesOn) {
  // A #! line padded with spaces to `length` bytes, then `rest`.
  const auto line = [](std::size_t length, const std::string& rest) {
    // These 19 bytes are the shortest line the helper can make. A smaller `length` would wrap the
    // unsigned subtraction below to a huge count. The padding is spaces because spaces around
    // words are ignored, so the line still means plain `node`.
    std::string text = "#!/usr/bin/env node";
    return text + std::string(length - text.size(), ' ') + rest;
  };
  struct Case {
    std::string head;
    bool accepted;
    const char* why;
  };
  // Read from the code's own constant, so the cases stay on the boundary if the limit changes.
  const std::size_t room = vopx::kFirstLineRoom;
  const Case cases[] = {
      {line(room - 1, ""), true, "a whole file of one line, one byte short of the room"},
      {line(room, ""), true, "a whole file of one line as long as the room"},
      {line(room, "\n" + std::string(5000, 'x')), true, "a line as long as the room, then more"},
      {line(room, "\r\n"), false, "the room and a CR: the line is one byte longer"},
      {line(room + 1, ""), false, "one byte longer than the room, whole"},
      {line(room + 1, "\n"), false, "one byte longer than the room, then its LF"},
      {line(room + 4000, "\n"), false, "far longer"},
      {"#!/usr/bin/env node\n" + std::string(5000, 'x'), true, "a short line in a long file"},
  };
  for (const Case& c : cases) {
    // `cli` has no extension, so acceptance can come only from the `#!` line and not from the
    // extension rule.
    const vopx::InterpreterChoice choice = choose_interpreter(c.head, u"cli");
    EXPECT_EQ(!choice.refusal, c.accepted) << c.why << ": " << choice.refusal.value_or("accepted");
  }
}

// On X64 the x86 and x64 programs are accepted and the ARM64 one is refused; on Arm64 the three
// are accepted. The machine is passed explicitly here, so this test does not depend on the
// default.
TEST(FirstLine, AWindowsProgramMustBeForAMachineTheBinsRunOn) {
  for (const std::uint16_t machine : {cases::kMachineI386, cases::kMachineAmd64, cases::kMachineArm64}) {
    const std::string program = cases::windows_program(machine);
    EXPECT_EQ(!choose_interpreter(program, u"t.exe", vopx::Machine::X64).refusal, machine != cases::kMachineArm64);
    EXPECT_FALSE(choose_interpreter(program, u"t.exe", vopx::Machine::Arm64).refusal) << machine;
  }
}

// An input and the kind it is refused as.
struct Refused {
  // Held as UTF-16 units because some inputs are lone surrogates, which have no valid UTF-8 form,
  // and others contain a zero unit.
  std::u16string text;
  const char* kind;
};

// For failure messages: the inputs include escape sequences, line breaks and lone surrogates,
// which should not reach the test's output raw.
std::string shown(std::u16string_view text) { return vopx::printable(text); }

TEST(FileName, RefusesWhatIsNotOnePlainName) {
  // The last rows fix the order of the checks. Units come first, left to right: `a:b/c` is `colon`
  // because the colon precedes the slash. Then come lone surrogates, the trailing dot or space,
  // device names and the length. So `CON.` is refused for its dot, while `CON.` followed by 300
  // letters is a device name before it is too long. A device name counts whatever its case or
  // extension, even with a space before the dot.
  const Refused refused[] = {
      {u"", "empty"},
      {u".", "dot-name"},
      {u"..", "dot-name"},
      {u"a/b", "separator"},
      {u"a\\b", "separator"},
      {u"../x", "separator"},
      {u"..\\x", "separator"},
      {u"/etc", "separator"},
      {u"C:x", "colon"},
      {u"x:stream", "colon"},
      {u"x::$DATA", "colon"},
      {u"a\nb", "control-character"},
      {u"a\tb", "control-character"},
      {u"a\rb", "control-character"},
      {u"\x1b[0m", "control-character"},
      {std::u16string(1, u'\0'), "control-character"},
      {u"a\x7F", "control-character"},
      {u"a\u0085", "control-character"},
      {u"x.", "trailing-dot-or-space"},
      {u"x ", "trailing-dot-or-space"},
      {u"x. .", "trailing-dot-or-space"},
      {u"CON", "device-name"},
      {u"con", "device-name"},
      {u"Con.exe", "device-name"},
      {u"nul.txt", "device-name"},
      {u"PRN", "device-name"},
      {u"AUX.tar.gz", "device-name"},
      {u"COM1", "device-name"},
      {u"com9.js", "device-name"},
      {u"LPT1", "device-name"},
      {u"lpt9", "device-name"},
      {u"COM0", "device-name"},
      {u"COM\u00B9", "device-name"},
      {u"LPT\u00B3.x", "device-name"},
      {u"CONIN$", "device-name"},
      {u"conout$", "device-name"},
      {u"CON .txt", "device-name"},
      {u"a*b", "reserved-character"},
      {u"a?b", "reserved-character"},
      {u"a\"b", "reserved-character"},
      {u"a<b", "reserved-character"},
      {u"a>b", "reserved-character"},
      {u"a|b", "reserved-character"},
      {std::u16string(256, u'a'), "too-long"},
      // 128 units, but 256 bytes of UTF-8: too long for a Linux file system.
      {std::u16string(128, u'\u00e9'), "too-long"},
      // Lone surrogates: Windows takes them, but no text holds them.
      {u"a\xD800", "lone-surrogate"},
      {u"\xDC00"
       u"b",
       "lone-surrogate"},
      {u"\xDBFF\xDBFF", "lone-surrogate"},
      // Several rules broken: the first unit that breaks one decides, then
      // the rules on the whole name in their order.
      {u"a:b/c", "colon"},
      {u"a*b:c", "reserved-character"},
      {u"\xD800:", "colon"},
      {u"CON\xD800.", "lone-surrogate"},
      {u"CON.", "trailing-dot-or-space"},
      {u"CON." + std::u16string(300, u'x'), "device-name"},
  };
  for (const Refused& c : refused) {
    const vopx::Refusal refusal = vopx::check_file_name(c.text);
    // ASSERT, because the next line asks the refusal for its kind.
    ASSERT_TRUE(refusal) << shown(c.text);
    EXPECT_STREQ(vopx::kind_name(refusal.kind()), c.kind) << shown(c.text) << ": " << *refusal;
  }

  // Near misses of the rules above. `COM10` has two digits, `LPT` has none, `CONSOLE` merely
  // begins like a device, and a leading dot or space is allowed where a trailing one is not. The
  // emoji is a surrogate pair, so neither half is alone. The long names sit at the limit: 255
  // units, and 127 letters of two bytes, 254 bytes.
  const std::u16string accepted[] = {u"tsc", u"COM10", u"CONSOLE", u"console.exe", u"nul1", u"LPT", u"a.b.c",
                                     u".hidden", u"x-y_z", u"\u00e9l\u00e8ve", u"\U0001F600", u" lead",
                                     std::u16string(255, u'a'), std::u16string(127, u'\u00e9')};
  for (const std::u16string& name : accepted) {
    const vopx::Refusal refusal = vopx::check_file_name(name);
    EXPECT_FALSE(refusal) << *refusal;
  }
}

// A bin's two files must both be names: NAME.vopx is the longer.
TEST(FileName, ABinsRecordNameMustFitToo) {
  struct Case {
    std::u16string name;
    const char* kind;  // null: accepted
  };
  // The suffix `.vopx` adds five units and five bytes to a limit of 255. So 250 letters give 255
  // and fit, and 251 give 256. With two-byte letters, 125 give 250 + 5 = 255 bytes and fit, and
  // 126 give 252 + 5 = 257. `CON` shows that the rules for a plain file name hold here too.
  const Case cases[] = {
      {std::u16string(250, u'a'), nullptr},
      {std::u16string(251, u'a'), "too-long"},
      {std::u16string(125, u'\u00e9'), nullptr},     // 250 bytes + .vopx
      {std::u16string(126, u'\u00e9'), "too-long"},  // 252 bytes + .vopx
      {u"CON", "device-name"},
  };
  for (const Case& c : cases) {
    const vopx::Refusal refusal = vopx::check_bin_name(c.name);
    // EXPECT_STREQ takes two null pointers as equal and a null as different from any string, so
    // one line checks accepted and refused rows alike.
    EXPECT_STREQ(refusal ? vopx::kind_name(refusal.kind()) : nullptr, c.kind) << c.name.size();
  }
}

// Both slashes separate, and empty and `.` segments vanish. A `..` takes back the segment before
// it, and is refused when there is none. The segments that remain are then judged as file names,
// which is why a device name or a colon taken back by `..` does no harm.
TEST(PackagePath, SplitsAndRefusesEscapes) {
  struct Case {
    std::u16string path;
    std::vector<std::u16string> segments;  // empty: refused as `kind`
    const char* kind = nullptr;
  };
  // For `a/b/../../c/./d/..//e.js` the kept segments go: a b, a, none, c, c d, c, c e.js.
  // `bin/../../p/cli.js` goes bin, none, and the second `..` has nothing to take back. It is
  // refused even if `p` were the package's own directory, since the path alone decides.
  const Case cases[] = {
      {u"bin/cli.js", {u"bin", u"cli.js"}},
      {u"./bin/cli.js", {u"bin", u"cli.js"}},
      {u"bin\\cli.js", {u"bin", u"cli.js"}},
      {u"bin//./cli.js", {u"bin", u"cli.js"}},
      {u"cli", {u"cli"}},
      {u"bin/cli.js/", {u"bin", u"cli.js"}},
      // Normalised inside the package first, as npm, pnpm and yarn read it.
      {u"./bin/../cli.js", {u"cli.js"}},
      {u"bin\\..\\lib\\cli.js", {u"lib", u"cli.js"}},
      {u"a/b/../../c/./d/..//e.js", {u"c", u"e.js"}},
      // What the segments taken back were does not matter: none is opened.
      {u"con/../x", {u"x"}},
      {u"bin/x:y/../cli.js", {u"bin", u"cli.js"}},
      // Escapes of the kind npm's linking once let through: climbing above
      // the package, however far down the path first goes.
      {u"../../etc/passwd", {}, "parent-segment"},
      {u"..", {}, "parent-segment"},
      {u"bin/../../x", {}, "parent-segment"},
      {u"bin/../../p/cli.js", {}, "parent-segment"},
      {u"a/b/../../../x", {}, "parent-segment"},
      {u"..\\..\\Windows\\System32\\calc.exe", {}, "parent-segment"},
      {u"/etc/passwd", {}, "absolute"},
      {u"\\\\server\\share\\x.exe", {}, "absolute"},
      {u"C:\\Windows\\notepad.exe", {}, "colon"},
      {u"C:x", {}, "colon"},
      {u"bin/cli.js:stream", {}, "colon"},
      {u"bin/con/x.js", {}, "device-name"},
      {u"bin/aux.js", {}, "device-name"},
      {u"bin./x.js", {}, "trailing-dot-or-space"},
      {u"bin /x.js", {}, "trailing-dot-or-space"},
      {u"bin/x\ny.js", {}, "control-character"},
      {u"bin/x\".js", {}, "reserved-character"},
      {u"", {}, "empty"},
      {u".", {}, "package-itself"},
      {u"./", {}, "package-itself"},
      {u"bin/..", {}, "package-itself"},
      // Climbing above decides before the segments; the segments that remain
      // before nothing left.
      {u"con/../../x", {}, "parent-segment"},
      {u"con/x/..", {}, "device-name"},
  };
  for (const Case& c : cases) {
    const vopx::PackagePath split = vopx::split_package_path(c.path);
    // No segments can stand for a refused row because an accepted path has at least one: a path
    // that comes down to nothing is refused as `package-itself`.
    if (c.segments.empty()) {
      ASSERT_TRUE(split.refusal) << shown(c.path);
      EXPECT_STREQ(vopx::kind_name(split.refusal.kind()), c.kind) << shown(c.path);
    } else {
      EXPECT_FALSE(split.refusal) << *split.refusal;
      EXPECT_EQ(split.segments, c.segments);
    }
  }
}

// A declared name is its last segment, as npm, pnpm and yarn read
// "@scope/tool"; what is left is judged as a bin's name.
TEST(BinName, ADeclaredNameIsItsLastSegment) {
  struct Case {
    std::u16string declared;
    // Left empty in refused rows, where the test asks for an empty name whatever the row says.
    std::u16string name;       // the bin's name, when accepted
    const char* kind = nullptr;  // else the kind it is refused as
  };
  // What stands before the last separator is dropped unjudged: `../up` gives `up`, and `a:b/c`
  // gives `c` although `a:b` holds a colon. A name that ends in a separator has its own kind, not
  // `empty`. The length is counted on the last segment: 250 letters after `@e/` pass, and 251 fail
  // because `.vopx` makes them 256.
  const Case cases[] = {
      {u"tool", u"tool"},
      {u"@e/scoped-tool", u"scoped-tool"},
      {u"a/b", u"b"},
      {u"a\\b", u"b"},
      {u"@s/a/b", u"b"},
      {u"../up", u"up"},
      {u"..\\..\\x", u"x"},
      {u"/abs", u"abs"},
      {u".hidden", u".hidden"},
      {u"caf\u00e9", u"caf\u00e9"},
      {u"tool/", {}, "trailing-separator"},
      {u"@e/", {}, "trailing-separator"},
      {u"a\\", {}, "trailing-separator"},
      {u"/", {}, "trailing-separator"},
      {u"", {}, "empty"},
      {u".", {}, "dot-name"},
      {u"..", {}, "dot-name"},
      {u"a/..", {}, "dot-name"},
      {u"@e/CON", {}, "device-name"},
      {u"x:y", {}, "colon"},
      {u"@e/x:y", {}, "colon"},
      {u"a:b/c", u"c"},
      {u"a/b.", {}, "trailing-dot-or-space"},
      {u"@e/" + std::u16string(250, u'a'), std::u16string(250, u'a')},
      {u"@e/" + std::u16string(251, u'a'), {}, "too-long"},
  };
  for (const Case& c : cases) {
    const vopx::BinName read = vopx::read_bin_name(c.declared);
    // `kind` decides the branch, not an empty `name`, so a row without a kind must be accepted.
    if (c.kind) {
      ASSERT_TRUE(read.refusal) << shown(c.declared);
      EXPECT_STREQ(vopx::kind_name(read.refusal.kind()), c.kind) << shown(c.declared) << ": " << *read.refusal;
      // A refused name must also come back empty, so a caller that overlooks the refusal has no
      // half-read name to use.
      EXPECT_EQ(read.name, u"") << shown(c.declared);
    } else {
      EXPECT_FALSE(read.refusal) << shown(c.declared) << ": " << *read.refusal;
      EXPECT_EQ(read.name, c.name) << shown(c.declared);
    }
  }
}

// Unlike a package path, a record path is not normalised. `pkg/../x` is refused although it stays
// inside, and empty or `.` segments are errors instead of being skipped.
TEST(RecordPath, RefusesWhatWouldChangeTheCommandLineOrLeaveNodeModules) {
  // The rows that break several rules pin the order. `pkg\CON\x.\` is refused for the separator at
  // its end, before `CON` or `x.` is looked at. `pkg\CON\..\x` is refused for its `..`, which is
  // searched for in the whole path first. In `CON\x.` the segments are judged from the left, so
  // the device name wins over the trailing dot.
  const Refused refused[] = {
      {u"", "empty"},
      {u"pkg\\x\" --evil \"y.exe", "quote"},
      {u"..\\..\\Windows\\System32\\calc.exe", "parent-segment"},
      {u"pkg\\..\\..\\x.exe", "parent-segment"},
      {u"pkg/../x", "parent-segment"},
      {u"C:\\x.exe", "colon"},
      {u"\\\\server\\share\\x.exe", "absolute"},
      {u"\\x.exe", "absolute"},
      {u"/x.exe", "absolute"},
      {u"pkg\\", "trailing-separator"},
      {u"pkg/", "trailing-separator"},
      {u"pkg\\x\nexe", "control-character"},
      {u"pkg\\x\texe", "control-character"},
      {std::u16string(u"pkg\\x\0.exe", 11), "control-character"},
      {u"pkg\\x.exe:ads", "colon"},
      // Empty and `.` segments: the launcher would pass them on as they are.
      {u".", "dot-name"},
      {u"pkg\\\\x.js", "empty"},
      {u"pkg\\.\\x.js", "dot-name"},
      // In order: unit by unit, the ends, a `..` anywhere, then each segment.
      {u"\\pkg\\x:y", "colon"},
      {u"\\pkg\\", "absolute"},
      {u"pkg\\CON\\..\\x", "parent-segment"},
      {u"pkg\\CON\\x.\\", "trailing-separator"},
      {u"CON\\x.", "device-name"},
  };
  for (const Refused& c : refused) {
    const vopx::Refusal refusal = vopx::check_record_path(c.text);
    ASSERT_TRUE(refusal) << shown(c.text);
    EXPECT_STREQ(vopx::kind_name(refusal.kind()), c.kind) << shown(c.text) << ": " << *refusal;
  }
  // `..x` begins with two dots but is not a `..` segment, so it passes. Non-ASCII letters and a
  // path of one segment pass too.
  for (const std::u16string path : {u"pkg\\cli.exe", u"@s\\p\\bin\\x.js", u"pkg\\..x\\y", u"a", u"p\u00e9\\x.js"})
    EXPECT_FALSE(vopx::check_record_path(path));
}

// What a safe writer refuses, in the order of the checks: the path, a flag
// bit without an interpreter, the interpreter command, the size.
TEST(RecordInputs, TheFirstRuleBrokenDecides) {
  struct Case {
    vopx::BinRecord record;
    const char* kind;  // null: written
    // The part of the record the refusal blames. The default serves the accepted rows, where it is
    // not compared.
    vopx::RecordInput input = vopx::RecordInput::BinPath;
  };
  using enum vopx::RecordInput;
  // The first two members are the path and the interpreter; the third is the fallback bit. An
  // empty interpreter is not the same as none: `u""` with the bit set is refused as an empty
  // command, while `nullopt` with the bit set is `flag-without-interpreter`. In the row with an
  // empty path and a stray bit, the path is checked first and decides. The 255-unit limit is for
  // one segment, so `pkg\` in front of 255 letters is still accepted.
  const Case cases[] = {
      {{u"pkg\\cli.exe", std::nullopt}, nullptr},
      {{u"pkg\\cli.js", u"node ", true}, nullptr},
      {{u"", std::nullopt, true}, "empty", BinPath},
      {{u"pkg\\x.exe", std::nullopt, true}, "flag-without-interpreter", Flags},
      {{u"pkg\\x.exe", std::nullopt, false, true}, "flag-without-interpreter", Flags},
      {{u"pkg\\x.js", u"", true}, "empty", Interpreter},
      {{u"pkg\\x.js", u"python ", true}, "fallback-first-word", Interpreter},
      {{u"pkg\\x.js", u"\"C:\\node.exe\" "}, "quote", Interpreter},
      {{u"pkg\\x.js", u"x"}, "no-trailing-space", Interpreter},
      {{u"pkg\\" + std::u16string(255, u'b'), std::nullopt}, nullptr},
      {{u"pkg\\" + std::u16string(256, u'b'), std::nullopt}, "too-long", BinPath},
  };
  for (const Case& c : cases) {
    const std::optional<vopx::InputRefusal> refused = vopx::check_record_inputs(c.record);
    EXPECT_STREQ(refused ? vopx::kind_name(refused->refusal.kind()) : nullptr, c.kind) << shown(c.record.bin_path);
    // Both must be there: an accepted row has no refusal to read, and a row refused against its
    // table entry has already failed on the line above.
    if (refused && c.kind) {
      EXPECT_EQ(refused->input, c.input) << c.kind;
    }
  }
  // The size: segments of 255 units, 65,526 bytes and one unit more.
  std::u16string path = u"a";
  while (path.size() < 32760) path += path.size() % 256 == 255 ? u'\\' : u'b';
  // The path is 32,760 units, 65,520 bytes. As 32,760 = 127 × 256 + 248, the last segment has 248
  // units. It can take one more and stay under the 255 limit, so the refusal below can come from
  // the size alone, not from a segment that is too long.
  EXPECT_FALSE(vopx::check_record_inputs({path, std::nullopt}));
  const std::optional<vopx::InputRefusal> over = vopx::check_record_inputs({path + u"b", std::nullopt});
  ASSERT_TRUE(over);
  EXPECT_EQ(over->input, Size);
  EXPECT_STREQ(vopx::kind_name(over->refusal.kind()), "record-too-large");
}

// The tests here tell refusals apart by name, so two kinds sharing one would hide a wrong refusal.
TEST(RefusalKinds, EachHasANameAndARuleOnce) {
  std::set<std::string> names;
  for (vopx::RefusalKind kind : vopx::kAllRefusalKinds) {
    const std::string name = vopx::kind_name(kind);
    // `insert` gives false in `second` when the name is already in the set.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos) << name;
    // More than ten characters asks for a real sentence, so a kind with an empty or stub rule
    // fails.
    EXPECT_GT(std::string(vopx::kind_rule(kind)).size(), 10u) << name;
  }
}

// A rule's words name its limit, which the code holds once: the words follow
// the constant (and the package's copy of the words follows them: conformance).
TEST(RefusalKinds, RulesSayTheLimitsTheCodeHolds) {
  // Commas go in from the right, so an insertion does not move the places still to come. 1234567
  // becomes 1234,567 with `at` 7, then 1,234,567 with `at` 4, and stops at 1. The bound `at > 3`
  // keeps a number of three digits, such as 255, free of a leading comma.
  const auto with_commas = [](std::size_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
  };
  // The shift by 20 gives whole MiB and drops any remainder.
  const std::pair<vopx::RefusalKind, std::string> cases[] = {
      {vopx::RefusalKind::TooLong, std::to_string(vopx::kLongestName) + " UTF-16 units or " +
                                       std::to_string(vopx::kLongestName) + " UTF-8 bytes"},
      {vopx::RefusalKind::RecordTooLarge, with_commas(vopx::kLargestRecord) + " bytes"},
      {vopx::RefusalKind::LineTooLong, "within " + std::to_string(vopx::kFirstLineRoom) + " bytes"},
      {vopx::RefusalKind::PackageJsonTooLarge, std::to_string(vopx::kLargestPackageJson >> 20) + " MiB"},
  };
  // The limit is looked for inside the rule's words, so the rest of the sentence can be reworded
  // freely.
  for (const auto& [kind, limit] : cases)
    EXPECT_NE(std::string(vopx::kind_rule(kind)).find(limit), std::string::npos) << vopx::kind_name(kind) << ": " << limit;
}

// The second argument is the fallback bit. `python ` passes without it and fails with it, because
// its first word has six units.
TEST(Interpreter, RuntimeFallbackNeedsAFourUnitFirstWord) {
  EXPECT_FALSE(vopx::check_interpreter(u"node ", true));
  EXPECT_FALSE(vopx::check_interpreter(u"node --x ", true));
  EXPECT_FALSE(vopx::check_interpreter(u"python ", false));
  // Several ways to miss: `node` lacks the space at its end, ` node ` starts with one, and `no e `
  // has four units before its last space but a first word of two.
  for (const std::u16string bad : {u"python ", u"sh ", u"node", u"nodejs ", u" node ", u"no e "})
    EXPECT_TRUE(vopx::check_interpreter(bad, true)) << std::string(bad.begin(), bad.end());
  // These fail with no fallback asked for, so the rules on empty text, quotes and control
  // characters do not depend on the bit.
  for (const std::u16string bad : {u"", u"node \"x\" ", u"node\n", u"node\x01 "})
    EXPECT_TRUE(vopx::check_interpreter(bad, false));
}

TEST(SelfStart, ABinNamedLikeItsInterpreterIsRefused) {
  // After the command come the fallback bit and the bit for the runtime itself, so `node` may be
  // retried with `vop`, `vop` is the runtime, and `sh` has neither.
  const vopx::Interpreter node{u"node ", true, false}, vop{u"vop ", false, true}, sh{u"sh ", false, false};
  EXPECT_TRUE(vopx::check_not_self_starting(u"node", node));
  EXPECT_TRUE(vopx::check_not_self_starting(u"NODE", node));
  EXPECT_TRUE(vopx::check_not_self_starting(u"vop", node));  // the retry starts vop
  EXPECT_TRUE(vopx::check_not_self_starting(u"vop", vop));
  EXPECT_TRUE(vopx::check_not_self_starting(u"sh", sh));
  // The `.exe` in the command does not hide the clash: a bin `node` is still what `node.exe`
  // names.
  EXPECT_TRUE(vopx::check_not_self_starting(u"node", vopx::Interpreter{u"node.exe ", false, false}));
  // Found as Windows finds names: its whole case table, not ASCII alone.
  EXPECT_TRUE(vopx::check_not_self_starting(u"N\u00c9O", vopx::Interpreter{u"n\u00e9o ", false, false}));
  // Allowed here and refused for `node` above: without the fallback bit there is no retry that
  // would start `vop`.
  EXPECT_FALSE(vopx::check_not_self_starting(u"vop", sh));
  // The whole name is compared, not its beginning.
  EXPECT_FALSE(vopx::check_not_self_starting(u"nodemon", node));
  // A direct bin starts no interpreter, so it may have any interpreter's name.
  EXPECT_FALSE(vopx::check_not_self_starting(u"node", vopx::Interpreter{}));
}

// A name two bins give: the project's dependency, then the package named
// like the bin, then the first by path; the reason names the rule that
// decided.
TEST(DuplicateNames, TheProjectThenTheNamesOwnerThenThePathDecide) {
  // `kept` in a case holds, for each claim, the index of the claim that ends up with its name; a
  // claim that keeps its own name holds its own index.
  for (const cases::DuplicateNames& c : cases::duplicate_names()) {
    std::vector<vopx::NameClaim> claims;
    // The key is the upcased name, so names that differ only in case compete, while the claim also
    // carries the name as it was written. The conversion's result is dereferenced unchecked, so
    // the names in the cases must be valid UTF-8.
    for (const cases::Claim& claim : c.claims)
      claims.push_back({vopx::windows_name_key(*vopx::utf16_from_utf8(claim.name)), claim.name, claim.package,
                        claim.depended_on});
    const std::vector<std::optional<vopx::LostName>> lost = vopx::who_keeps_each_name(claims);
    // ASSERT, because the loop uses one index for both lists.
    ASSERT_EQ(lost.size(), c.claims.size()) << c.what;
    for (std::size_t i = 0; i < lost.size(); ++i) {
      // No entry means that claim `i` keeps its name, so it counts as its own winner.
      const std::size_t kept = lost[i] ? lost[i]->kept : i;
      EXPECT_EQ(kept, static_cast<std::size_t>(c.kept[i])) << c.what << ", claim " << i;
      if (!lost[i]) continue;
      const cases::Claim &winner = c.claims[kept], &loser = c.claims[i];
      // The expected reason is worked out from the two claims, in the order of the rules. If just
      // one of them is a dependency of the project, that decided. Otherwise, if the winner's
      // package owns the name, that did. What is left is the order by path.
      const std::string expected = winner.depended_on != loser.depended_on ? "which the project depends on"
                                   : vopx::owns_name(winner.package, winner.name) ? "whose own name it is"
                                                                                  : "which comes first by path";
      EXPECT_EQ(lost[i]->reason, expected) << c.what << ", claim " << i;
    }
  }
}

}  // namespace
