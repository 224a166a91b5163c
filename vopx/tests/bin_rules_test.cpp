// The rules for what a package may put into .bin and into a record: a table
// of first lines and the interpreter each gives, and tables of hostile names,
// package paths and record paths.
#include "vopx/link/bin_rules.h"
#include "vopx/link/shebang.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/cases/windows_program.h"

namespace {

using vopx::choose_interpreter;

struct FirstLine {
  std::string head;          // the file's first bytes
  std::u16string file_name;  // for the extension rule
  std::optional<std::u16string> command;  // none: direct, when not refused
  std::uint16_t flags;                    // 0: refused
  const char* why;
};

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
    {cases::windows_program(cases::kMachineArm64), u"tool.exe", std::nullopt, 0, "an ARM64 program on x64"},
    {cases::windows_program(0x01C4), u"tool.exe", std::nullopt, 0, "an ARM (32-bit) program"},
    {"MZ", u"tool.exe", std::nullopt, 0, "MZ alone is not a Windows program"},
    {std::string("MZ\x90\x00") + std::string(0x3C, 'x'), u"tool.exe", std::nullopt, 0, "MZ without a PE header"},
    {cases::windows_program().replace(0x40, 2, "NE"), u"tool.exe", std::nullopt, 0, "MZ with another signature"},
    {cases::windows_program().replace(0x3C, 4, std::string("\xF0\x03\0\0", 4)), u"tool.exe", std::nullopt, 0,
     "a PE header beyond what is read"},
    {"console.log(1)\n", u"cli.js", u"node ", 0xAB36, ".js without #!"},
    {"export {}\n", u"cli.mjs", u"node ", 0xAB36, ".mjs"},
    {"module.exports = 1\n", u"cli.cjs", u"node ", 0xAB36, ".cjs"},
    {"x", u"CLI.JS", u"node ", 0xAB36, "extension in capitals"},
    {"\xEF\xBB\xBF" "console.log(1)", u"cli.js", u"node ", 0xAB36, "byte-order mark without #!: by extension"},
    {"", u"cli.js", u"node ", 0xAB36, "an empty .js file"},
    // Refused.
    {"echo hi\n", u"cli.sh", std::nullopt, 0, "no #!, no MZ, no .js"},
    {"", u"cli", std::nullopt, 0, "an empty file without extension"},
    {"#!/usr/bin/env FOO=1 node\n", u"cli", std::nullopt, 0, "an environment assignment"},
    {"#!/usr/bin/env -S NODE_OPTIONS=--x node\n", u"cli", std::nullopt, 0, "an assignment after -S"},
    {"#!/usr/bin/env -i node\n", u"cli", std::nullopt, 0, "an env option other than -S"},
    {"#!/usr/bin/env\n", u"cli", std::nullopt, 0, "env without a program"},
    {"#!/usr/bin/env -S\n", u"cli", std::nullopt, 0, "env -S without a program"},
    {"#!\n", u"cli", std::nullopt, 0, "no program at all"},
    {"#!node\n", u"cli", std::nullopt, 0, "a relative program"},
    {"#!/usr/bin/env node \"--x\"\n", u"cli", std::nullopt, 0, "a quote in the arguments"},
    {"#!/usr/bin/env no\"de\n", u"cli", std::nullopt, 0, "a quote in the program"},
    {"#!/usr/bin/env node\x1b[31m\n", u"cli", std::nullopt, 0, "a control character"},
    {"#!/usr/bin/env node \xC2\x9B" "31m\n", u"cli", std::nullopt, 0, "a C1 control character (CSI)"},
    {"#!/usr/bin/env node\t--x\n", u"cli", u"node --x ", 0xAB36, "a tab between words"},
    {"#!/usr/bin/env node\rx\n", u"cli", std::nullopt, 0, "a CR inside the line"},
    {"#!/usr/bin/env nodé\xFF\n", u"cli", std::nullopt, 0, "not UTF-8"},
    {"#!/usr/bin/env con\n", u"cli", std::nullopt, 0, "a program named like a device"},
    {"#!/usr/bin/env C:node\n", u"cli", std::nullopt, 0, "a drive in the program"},
    {"#!/usr/-no-warnings\n", u"cli", std::nullopt, 0, "an absolute program like an option"},
    {"#!/usr/bin/A=1 x\n", u"cli", std::nullopt, 0, "an absolute program like an assignment"},
    {"#!/usr/bin/env " + std::string(2000, 'a') + "\n", u"cli", std::nullopt, 0, "a #! line without end in its room"},
};

TEST(FirstLine, GivesTheInterpreterAndFlags) {
  for (const FirstLine& c : kFirstLines) {
    const vopx::InterpreterChoice choice = choose_interpreter(c.head, c.file_name);
    if (c.flags == 0) {
      EXPECT_TRUE(choice.refusal) << c.why;
      continue;
    }
    ASSERT_FALSE(choice.refusal) << c.why << ": " << *choice.refusal;
    EXPECT_EQ(choice.interpreter.command, c.command) << c.why;
    EXPECT_EQ(choice.interpreter.flags(), c.flags) << c.why;
  }
}

TEST(FirstLine, ALineOfTheRoomIsJudgedWhetherTheFileEndsOrGoesOn) {
  // A #! line padded with spaces to `length` bytes, then `rest`.
  const auto line = [](std::size_t length, const std::string& rest) {
    std::string text = "#!/usr/bin/env node";
    return text + std::string(length - text.size(), ' ') + rest;
  };
  struct Case {
    std::string head;
    bool accepted;
    const char* why;
  };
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
    const vopx::InterpreterChoice choice = choose_interpreter(c.head, u"cli");
    EXPECT_EQ(!choice.refusal, c.accepted) << c.why << ": " << choice.refusal.value_or("accepted");
  }
}

TEST(FirstLine, AWindowsProgramMustBeForAMachineTheBinsRunOn) {
  for (const std::uint16_t machine : {cases::kMachineI386, cases::kMachineAmd64, cases::kMachineArm64}) {
    const std::string program = cases::windows_program(machine);
    EXPECT_EQ(!choose_interpreter(program, u"t.exe", vopx::Machine::X64).refusal, machine != cases::kMachineArm64);
    EXPECT_FALSE(choose_interpreter(program, u"t.exe", vopx::Machine::Arm64).refusal) << machine;
  }
}

TEST(FileName, RefusesWhatIsNotOnePlainName) {
  const std::u16string refused[] = {
      u"",        u".",          u"..",       u"a/b",      u"a\\b",     u"../x",    u"..\\x",    u"/etc",
      u"C:x",     u"x:stream",   u"x::$DATA", u"a\nb",     u"a\tb",     u"a\rb",    u"\x1b[0m",  std::u16string(1, u'\0'),
      u"a\x7F",   u"a\u0085",    u"x.",       u"x ",       u"x. .",     u"CON",     u"con",      u"Con.exe",
      u"nul.txt", u"PRN",        u"AUX.tar.gz", u"COM1",   u"com9.js",  u"LPT1",    u"lpt9",     u"COM0",
      u"COM\u00B9", u"LPT\u00B3.x", u"CONIN$", u"conout$",  u"CON .txt", u"a*b",     u"a?b",      u"a\"b",
      u"a<b",     u"a>b",        u"a|b",      std::u16string(256, u'a'),
      // 128 units, but 256 bytes of UTF-8: too long for a Linux file system.
      std::u16string(128, u'\u00e9'),
      // Lone surrogates: Windows takes them, but no text holds them.
      u"a\xD800", u"\xDC00" u"b", u"\xDBFF\xDBFF",
  };
  for (const std::u16string& name : refused) EXPECT_TRUE(vopx::check_file_name(name)) << name.size();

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
    bool accepted;
  };
  const Case cases[] = {
      {std::u16string(250, u'a'), true},
      {std::u16string(251, u'a'), false},
      {std::u16string(125, u'\u00e9'), true},   // 250 bytes + .vopx
      {std::u16string(126, u'\u00e9'), false},  // 252 bytes + .vopx
      {u"CON", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!vopx::check_bin_name(c.name), c.accepted) << c.name.size();
}

TEST(PackagePath, SplitsAndRefusesEscapes) {
  struct Case {
    std::u16string path;
    std::vector<std::u16string> segments;  // empty: refused
  };
  const Case cases[] = {
      {u"bin/cli.js", {u"bin", u"cli.js"}},
      {u"./bin/cli.js", {u"bin", u"cli.js"}},
      {u"bin\\cli.js", {u"bin", u"cli.js"}},
      {u"bin//./cli.js", {u"bin", u"cli.js"}},
      {u"cli", {u"cli"}},
      // Escapes of the kind npm's linking once let through.
      {u"../../etc/passwd", {}},
      {u"bin/../../x", {}},
      {u"..\\..\\Windows\\System32\\calc.exe", {}},
      {u"/etc/passwd", {}},
      {u"\\\\server\\share\\x.exe", {}},
      {u"C:\\Windows\\notepad.exe", {}},
      {u"C:x", {}},
      {u"bin/cli.js:stream", {}},
      {u"bin/con/x.js", {}},
      {u"bin/aux.js", {}},
      {u"bin./x.js", {}},
      {u"bin /x.js", {}},
      {u"bin/x\ny.js", {}},
      {u"bin/x\".js", {}},
      {u"", {}},
      {u".", {}},
      {u"./", {}},
  };
  for (const Case& c : cases) {
    const vopx::PackagePath split = vopx::split_package_path(c.path);
    if (c.segments.empty()) {
      EXPECT_TRUE(split.refusal) << std::string(c.path.begin(), c.path.end());
    } else {
      EXPECT_FALSE(split.refusal) << *split.refusal;
      EXPECT_EQ(split.segments, c.segments);
    }
  }
}

TEST(RecordPath, RefusesWhatWouldChangeTheCommandLineOrLeaveNodeModules) {
  const std::u16string refused[] = {
      u"",           u"pkg\\x\" --evil \"y.exe", u"..\\..\\Windows\\System32\\calc.exe", u"pkg\\..\\..\\x.exe",
      u"pkg/../x",   u"C:\\x.exe",               u"\\\\server\\share\\x.exe",          u"\\x.exe",
      u"/x.exe",     u"pkg\\",                   u"pkg/",                               u"pkg\\x\nexe",
      u"pkg\\x\texe", std::u16string(u"pkg\\x\0.exe", 11), u"pkg\\x.exe:ads",
  };
  for (const std::u16string& path : refused) EXPECT_TRUE(vopx::check_record_path(path));
  for (const std::u16string path : {u"pkg\\cli.exe", u"@s\\p\\bin\\x.js", u"pkg\\..x\\y", u"a", u"p\u00e9\\x.js"})
    EXPECT_FALSE(vopx::check_record_path(path));
}

TEST(Interpreter, RuntimeFallbackNeedsAFourUnitFirstWord) {
  EXPECT_FALSE(vopx::check_interpreter(u"node ", true));
  EXPECT_FALSE(vopx::check_interpreter(u"node --x ", true));
  EXPECT_FALSE(vopx::check_interpreter(u"python ", false));
  for (const std::u16string bad : {u"python ", u"sh ", u"node", u"nodejs ", u" node ", u"no e "})
    EXPECT_TRUE(vopx::check_interpreter(bad, true)) << std::string(bad.begin(), bad.end());
  for (const std::u16string bad : {u"", u"node \"x\" ", u"node\n", u"node\x01 "})
    EXPECT_TRUE(vopx::check_interpreter(bad, false));
}

TEST(SelfStart, ABinNamedLikeItsInterpreterIsRefused) {
  const vopx::Interpreter node{u"node ", true, false}, vop{u"vop ", false, true}, sh{u"sh ", false, false};
  EXPECT_TRUE(vopx::check_not_self_starting(u"node", node));
  EXPECT_TRUE(vopx::check_not_self_starting(u"NODE", node));
  EXPECT_TRUE(vopx::check_not_self_starting(u"vop", node));  // the retry starts vop
  EXPECT_TRUE(vopx::check_not_self_starting(u"vop", vop));
  EXPECT_TRUE(vopx::check_not_self_starting(u"sh", sh));
  EXPECT_TRUE(vopx::check_not_self_starting(u"node", vopx::Interpreter{u"node.exe ", false, false}));
  // Found as Windows finds names: its whole case table, not ASCII alone.
  EXPECT_TRUE(vopx::check_not_self_starting(u"N\u00c9O", vopx::Interpreter{u"n\u00e9o ", false, false}));
  EXPECT_FALSE(vopx::check_not_self_starting(u"vop", sh));
  EXPECT_FALSE(vopx::check_not_self_starting(u"nodemon", node));
  EXPECT_FALSE(vopx::check_not_self_starting(u"node", vopx::Interpreter{}));
}

}  // namespace
