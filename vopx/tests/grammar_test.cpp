// One argument grammar for every command: options anywhere before `--`,
// unknown ones refused with exit status 2 before anything is done, `--`
// ending options, -h/--help and -V/--version on every command, and a mistake
// reported in JSON when JSON was asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "vopx/cli/cli.h"
#include "vopx/record/encode.h"
#include "vopx/tests/cli_fixture.h"
#include "vopx/tests/forwarding_system.h"
#include "vopx/version.h"

namespace {

using cli_tests::Cli;
namespace fs = std::filesystem;

// The pairs in .bin (the tool's own lock and state aside).
std::set<std::string> bin_files() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("node_modules/.bin")) {
    const std::string name = entry.path().filename();
    if (name != ".vopx-lock" && name != ".vopx-state") names.insert(name);
  }
  return names;
}

// A tree with two linked pairs, `a` and `b`, in node_modules/.bin.
class Grammar : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    cli_tests::write_bytes(dir_ / "launcher.exe", {'M', 'Z', '!'});
    cli_tests::write_bytes(dir_ / "node_modules/p/package.json", text(R"({"name": "p", "bin": {"a": "a.js", "b": "a.js"}})"));
    cli_tests::write_bytes(dir_ / "node_modules/p/a.js", text("1\n"));
    relink();
  }
  void relink() {
    ASSERT_EQ(vopx::run_tool({"link", "--launcher", "launcher.exe", "node_modules"}).status, vopx::kExitOk);
    ASSERT_EQ(bin_files(), kAll);
  }
  static cli_tests::Bytes text(const std::string& s) { return cli_tests::Bytes(s.begin(), s.end()); }
  const std::set<std::string> kAll{"a.exe", "a.vopx", "b.exe", "b.vopx"};
};

TEST_F(Grammar, OptionsAnywhereBeforeTheEndOfOptions) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::set<std::string> left;  // in .bin afterwards
  };
  const std::set<std::string> only_b{"b.exe", "b.vopx"};
  const Case cases[] = {
      // An option after the operands is an option: nothing is removed.
      {{"unlink", "node_modules", "a", "--dry-run"}, vopx::kExitOk, kAll},
      {{"unlink", "node_modules", "--dry-run", "a"}, vopx::kExitOk, kAll},
      // An unknown option anywhere stops the command before it does anything.
      {{"unlink", "node_modules", "--bogus"}, vopx::kExitUsage, kAll},
      {{"unlink", "node_modules", "a", "--bogus"}, vopx::kExitUsage, kAll},
      {{"unlink", "--bogus", "node_modules", "a"}, vopx::kExitUsage, kAll},
      {{"unlink", "node_modules", "a", "--dry-run=yes"}, vopx::kExitUsage, kAll},
      {{"link", "node_modules", "--launcher", "launcher.exe", "--dry-run", "--dry-run"}, vopx::kExitUsage, kAll},
      {{"link", "--launcher", "launcher.exe", "node_modules", "-x"}, vopx::kExitUsage, kAll},
      // After `--` a word like an option is an operand: here a bin name, refused.
      {{"unlink", "node_modules", "--", "--dry-run"}, vopx::kExitRejected, kAll},
      {{"unlink", "--quiet", "node_modules", "a"}, vopx::kExitOk, only_b},
  };
  for (const Case& c : cases) {
    relink();
    const vopx::ToolResult result = vopx::run_tool(c.arguments);
    std::string words;
    for (const std::string& a : c.arguments) words += a + " ";
    EXPECT_EQ(result.status, c.status) << words << result.err;
    EXPECT_EQ(bin_files(), c.left) << words;
    if (c.status == vopx::kExitUsage) EXPECT_TRUE(result.err.starts_with("vopx: ")) << words << result.err;
  }
}

TEST_F(Grammar, HelpAndVersionOnEveryCommand) {
  const std::string version = std::string("vopx ") + vopx::kVersion + "\n";
  for (const std::string command : {"link", "unlink", "write", "show", "explain"}) {
    for (const std::string help : {"-h", "--help"}) {
      // Even among other words, which are not looked at.
      const vopx::ToolResult result = vopx::run_tool({command, "no-such-file", help, "--json"});
      EXPECT_EQ(result.status, vopx::kExitOk) << command;
      EXPECT_TRUE(result.out.starts_with("usage: vopx " + command)) << command << ": " << result.out;
      EXPECT_EQ(result.out, vopx::run_tool({"help", command}).out);
    }
    for (const std::string flag : {"-V", "--version"}) EXPECT_EQ(vopx::run_tool({command, flag}).out, version);
  }
  for (const std::string flag : {"-V", "--version"}) EXPECT_EQ(vopx::run_tool({flag}).out, version);
  EXPECT_EQ(vopx::run_tool({"--bogus", "link"}).status, vopx::kExitUsage);
}

TEST_F(Grammar, ExplainTakesTheCopysArgumentsAfterTheEndOfOptions) {
  cli_tests::write_bytes(dir_ / "node_modules/x/t.vopx", vopx::encode_record({u"pkg\\cli.exe", std::nullopt}));
  const vopx::ToolResult plain = vopx::run_tool({"explain", "node_modules/x/t.exe", "--", "--json", "-x", "a"});
  EXPECT_EQ(plain.status, vopx::kExitOk) << plain.err;
  EXPECT_NE(plain.out.find("pkg\\cli.exe\" --json -x a\n"), std::string::npos) << plain.out;
  const vopx::ToolResult json = vopx::run_tool({"explain", "node_modules/x/t.exe", "--json", "a"});
  EXPECT_TRUE(json.out.starts_with("{\"launcher\": ")) << json.out;
  EXPECT_NE(json.out.find("pkg\\\\cli.exe\\\" a\""), std::string::npos) << json.out;
}

TEST_F(Grammar, AMistakeIsReportedInJsonWhenJsonWasAskedFor) {
  struct Case {
    std::vector<std::string> arguments;
    std::string kind;
  };
  const Case cases[] = {
      {{"link", "--json", "--bogus", "node_modules"}, "usage"},
      {{"link", "--json"}, "usage"},
      {{"show", "--json", "missing.vopx"}, "file"},
      {{"unlink", "--json", "no-such-dir"}, "file"},
  };
  for (const Case& c : cases) {
    const vopx::ToolResult result = vopx::run_tool(c.arguments);
    EXPECT_EQ(result.status, vopx::kExitUsage) << c.arguments[0];
    EXPECT_TRUE(result.out.starts_with("{\"error\": {\"kind\": \"" + c.kind + "\", \"message\": \"")) << result.out;
    EXPECT_EQ(result.err, "");
  }
  // After `--` it is an operand, not a wish for JSON.
  EXPECT_EQ(vopx::run_tool({"show", "--", "--json"}).out, "");
}

TEST_F(Grammar, LinkSaysWhatItDidOnOutputAndWhatItRefusedOnError) {
  cli_tests::write_bytes(dir_ / "node_modules/q/package.json", text(R"({"name": "q", "bin": {"CON": "q.js"}})"));
  cli_tests::write_bytes(dir_ / "node_modules/q/q.js", text("1\n"));
  const vopx::ToolResult result = vopx::run_tool({"link", "--launcher", "launcher.exe", "node_modules"});
  EXPECT_EQ(result.status, vopx::kExitRejected);
  EXPECT_EQ(result.out, "unchanged .bin/a\nunchanged .bin/b\nlinked 0, unchanged 2, removed 0, refused 1\n");
  EXPECT_EQ(result.err, "refused .bin/CON (package q): its name is a device name Windows reserves\n");
  const vopx::ToolResult quiet = vopx::run_tool({"link", "-q", "--launcher", "launcher.exe", "node_modules"});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, result.err);
}

}  // namespace

namespace {

// A system whose every new file fails, as on a full disk.
struct FullDisk : system_tests::ForwardingSystem {
  vopx::Outcome write_new(const vopx::Path&, const std::vector<unsigned char>&) override {
    return vopx::SystemError{vopx::Fault::Other, "No space left on device"};
  }
  vopx::Outcome write_new_in(const vopx::DirectoryHandle&, const vopx::Path& name, const std::vector<unsigned char>& bytes,
                             bool) override {
    return write_new(name, bytes);
  }
};

TEST_F(Grammar, AFailureNamesItsPackageAndAnEmptyNameIsSaidSo) {
  cli_tests::write_bytes(dir_ / "node_modules/p/a.js", text("#!/bin/sh\n"));
  FullDisk full;
  const vopx::ToolResult failed = vopx::run_tool({"link", "--launcher", "launcher.exe", "node_modules"}, full);
  EXPECT_EQ(failed.status, vopx::kExitUsage);
  EXPECT_NE(failed.err.find("failed .bin/a (package p): cannot write "), std::string::npos) << failed.err;
  EXPECT_NE(failed.out.find(", failed 2\n"), std::string::npos) << failed.out;

  const vopx::ToolResult empty = vopx::run_tool({"unlink", "node_modules", ""});
  EXPECT_EQ(empty.err, "refused .bin/: the name is empty\n");
}

}  // namespace
