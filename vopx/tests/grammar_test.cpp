// One argument grammar for every command: options anywhere before `--`,
// unknown ones refused with exit status 2 before anything is done, `--`
// ending options, -h/--help, -V/--version and --long on every command, and a
// mistake reported in JSON when the command has --json and it was given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "vopx/cli/cli.h"
#include "vopx/cli/commands.h"
#include "vopx/cli/usage.h"
#include "vopx/record/encode.h"
#include "vopx/tests/cli_fixture.h"
#include "vopx/tests/forwarding_system.h"
#include "vopx/version.h"

namespace {

using cli_tests::Cli;
namespace fs = std::filesystem;

// The pairs in .bin (the tool's own lock and state aside).
std::set<std::string> bin_files() {
  // The sorted set makes the order in which the directory is read irrelevant. The path is
  // relative, so the working directory has to be the fixture's; a missing .bin makes the iterator
  // throw, which fails the test.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("node_modules/.bin")) {
    // This implicit conversion from a path to std::string compiles only where paths are made of
    // plain char, as on Linux.
    const std::string name = entry.path().filename();
    if (name != ".vopx-lock" && name != ".vopx-state") names.insert(name);
  }
  return names;
}

// Records every call that looks at or changes a file.
struct Touches : system_tests::ForwardingSystem {
  vopx::BoundedRead read_bounded(const vopx::Path& path, std::size_t limit, bool resolve) override {
    // The entry is made before the call is passed on, so a call that then fails is recorded too.
    calls.push_back("read_bounded " + path.string());
    // The qualified name selects the base class's version; without it the call would come back to
    // this override without end.
    return ForwardingSystem::read_bounded(path, limit, resolve);
  }
  vopx::Listing list(const vopx::Path& dir) override {
    calls.push_back("list " + dir.string());
    return ForwardingSystem::list(dir);
  }
  std::optional<vopx::EntryKind> kind_of(const vopx::Path& path, bool follow) override {
    calls.push_back("kind_of " + path.string());
    return ForwardingSystem::kind_of(path, follow);
  }
  std::optional<vopx::Stamp> stamp_of(const vopx::Path& path) override {
    calls.push_back("stamp_of " + path.string());
    return ForwardingSystem::stamp_of(path);
  }
  Resolved final_path(const vopx::Path& path) override {
    calls.push_back("final_path " + path.string());
    return ForwardingSystem::final_path(path);
  }
  vopx::Outcome replaceable(const vopx::Path& path) override {
    calls.push_back("replaceable " + path.string());
    return ForwardingSystem::replaceable(path);
  }
  vopx::Outcome write_new(const vopx::Path& path, const std::vector<unsigned char>& bytes) override {
    calls.push_back("write_new " + path.string());
    return ForwardingSystem::write_new(path, bytes);
  }
  vopx::Outcome remove(const vopx::Path& path, const vopx::Path& aside) override {
    calls.push_back("remove " + path.string());
    return ForwardingSystem::remove(path, aside);
  }
  vopx::OpenedDirectory open_directory(const vopx::DirectoryHandle& in, const vopx::Path& path, bool create) override {
    // This records the path as the caller gave it, relative to `in` when there is one, unlike the
    // entries below that path_in completes.
    calls.push_back("open_directory " + path.string());
    // Going through the base class is what stores the new handle's path; the overrides below that
    // take a handle depend on it for path_in.
    return ForwardingSystem::open_directory(in, path, create);
  }
  vopx::Listing list_in(const vopx::DirectoryHandle& dir) override {
    calls.push_back("list_in " + path_in(dir, "").string());
    return ForwardingSystem::list_in(dir);
  }
  vopx::BoundedRead read_in(const vopx::DirectoryHandle& dir, const vopx::Path& name, std::size_t limit) override {
    // A handle says nothing readable about itself, so its stored path is put before the name:
    // a.exe read in the handle of node_modules/.bin becomes "read_in node_modules/.bin/a.exe".
    calls.push_back("read_in " + path_in(dir, name).string());
    return ForwardingSystem::read_in(dir, name, limit);
  }
  vopx::Outcome write_new_in(const vopx::DirectoryHandle& dir, const vopx::Path& name,
                             const std::vector<unsigned char>& bytes, bool flush) override {
    calls.push_back("write_new_in " + path_in(dir, name).string());
    return ForwardingSystem::write_new_in(dir, name, bytes, flush);
  }
  vopx::Outcome hard_link_in(const vopx::DirectoryHandle& from, const vopx::Path& existing,
                             const vopx::FileIdentity& identity, const vopx::DirectoryHandle& dir,
                             const vopx::Path& name) override {
    // The entry names the link to be made, not the existing file it will point to.
    calls.push_back("hard_link_in " + path_in(dir, name).string());
    return ForwardingSystem::hard_link_in(from, existing, identity, dir, name);
  }
  vopx::Outcome rename_in(const vopx::DirectoryHandle& from, const vopx::Path& name, const vopx::DirectoryHandle& to,
                          const vopx::Path& to_name, bool replace, const vopx::Path& aside) override {
    // The entry names the source of the rename; the target is not recorded.
    calls.push_back("rename_in " + path_in(from, name).string());
    return ForwardingSystem::rename_in(from, name, to, to_name, replace, aside);
  }
  vopx::Outcome remove_in(const vopx::DirectoryHandle& dir, const vopx::Path& name, bool directory) override {
    calls.push_back("remove_in " + path_in(dir, name).string());
    return ForwardingSystem::remove_in(dir, name, directory);
  }
  LockResult lock_in(const vopx::DirectoryHandle& dir, const vopx::Path& name,
                     const std::function<void()>& when_waiting) override {
    calls.push_back("lock_in " + path_in(dir, name).string());
    return ForwardingSystem::lock_in(dir, name, when_waiting);
  }
  // A call without an override above, such as now() or machine(), passes through without an entry.
  // The test below needs this to be empty after a usage mistake, so one stray entry is enough to
  // fail it.
  std::vector<std::string> calls;
};

// A tree with two linked pairs, `a` and `b`, in node_modules/.bin.
class Grammar : public Cli {
 protected:
  void SetUp() override {
    // The base set-up has to come first: the lines below write under dir_, and relink() names the
    // same files relative to the working directory.
    Cli::SetUp();
    // Three bytes are enough, because the tests link this file and do not run it.
    cli_tests::write_bytes(dir_ / "launcher.exe", {'M', 'Z', '!'});
    // Both names lead to one script, so this single package yields two pairs, four files in .bin,
    // and a test can remove one pair and see that the other stays.
    cli_tests::write_bytes(dir_ / "node_modules/p/package.json", text(R"({"name": "p", "bin": {"a": "a.js", "b": "a.js"}})"));
    cli_tests::write_bytes(dir_ / "node_modules/p/a.js", text("1\n"));
    relink();
  }
  // Brings .bin back to the full set before a case. An ASSERT that fails here leaves only this
  // helper, so a loop calling it goes on to its next step, with the failure recorded.
  void relink() {
    // Pairs that are still right are left alone: run again at once, the same command reports
    // "unchanged .bin/a", as the first case of the larger table expects.
    ASSERT_EQ(vopx::run_tool({"link", "--launcher", "launcher.exe", "node_modules"}).status, vopx::kExitOk);
    // The comparison is of whole sets, so a leftover file in .bin fails it just as a missing one
    // does.
    ASSERT_EQ(bin_files(), kAll);
  }
  static cli_tests::Bytes text(const std::string& s) { return cli_tests::Bytes(s.begin(), s.end()); }
  // Each linked name has two files, the launcher's copy and its record. As a member with an
  // initializer it is ready before SetUp runs, which relink() relies on.
  const std::set<std::string> kAll{"a.exe", "a.vopx", "b.exe", "b.vopx"};
};

TEST_F(Grammar, OptionsAnywhereBeforeTheEndOfOptions) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::set<std::string> left;  // in .bin afterwards
  };
  // What is left once the pair `a` has been unlinked; in the table only the last case, which has
  // no mistake and no dry run, gets this far.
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
    // Each case starts from both pairs, so what one case removes cannot make a later one pass or
    // fail.
    relink();
    const vopx::ToolResult result = vopx::run_tool(c.arguments);
    std::string words;
    for (const std::string& a : c.arguments) words += a + " ";
    EXPECT_EQ(result.status, c.status) << words << result.err;
    EXPECT_EQ(bin_files(), c.left) << words;
    // Only usage mistakes must open with the tool's name. The refused bin name exits with
    // kExitRejected and its message begins with "refused" instead.
    if (c.status == vopx::kExitUsage) {
      EXPECT_TRUE(result.err.starts_with("vopx: ")) << words << result.err;
    }
  }
}

// What each command says to each argument vector: exit status, the stream
// its first line is on and how that line begins. After a usage mistake the
// other stream is empty and no file was looked at or touched.
TEST_F(Grammar, EachCommandsArgumentVectors) {
  // Neither is for quiet runs, where both streams must be empty; the checks in the loop treat it
  // apart from the other two.
  enum Stream { Out, Err, Neither };
  struct Case {
    std::vector<std::string> arguments;
    int status;
    Stream stream;
    std::string first_line;  // how it begins
  };
  // There is no line end here, as this is compared as a beginning; the same text thus serves for
  // plain --version and for --version --long.
  const std::string version = std::string("vopx ") + vopx::kVersion;
  // Ends just inside the message's opening quote, so a case appends the start of its message. The
  // loop also uses it to recognise a usage mistake reported in JSON.
  const std::string usage_error = R"({"error": {"kind": "usage", "message": ")";
  // A file really named "-" has to exist for `show -` to prove that it reads a file and not
  // standard input. The `write -` case further down stores the same bin path, so 18 bytes is right
  // whichever of the two wrote it last.
  cli_tests::write_bytes(dir_ / "-", vopx::encode_record({u"p\\a.js", std::nullopt}));
  // The cases run in order in one directory. relink() restores .bin alone, so files written
  // elsewhere, such as x.vopx, stay for the cases after them.
  const Case cases[] = {
      // link
      {{"link", "--launcher", "launcher.exe", "node_modules"}, 0, Out, "unchanged .bin/a"},
      {{"link", "node_modules", "--launcher=launcher.exe", "-q"}, 0, Neither, ""},
      {{"link", "--package", "p", "--package", "q", "--launcher", "launcher.exe", "node_modules"}, 0, Out,
       "unchanged .bin/a"},
      // -h is the value of --package, a package the tree does not have.
      {{"link", "--launcher", "launcher.exe", "node_modules", "--package", "-h"}, 0, Out,
       "linked 0, unchanged 0, removed 0, refused 0"},
      // The form 1.1.0 had: the names after NODE_MODULES --package are packages too, with a warning.
      {{"link", "--launcher", "launcher.exe", "node_modules", "--package", "p", "q"}, 0, Err,
       "vopx: warning: package names after NODE_MODULES are deprecated: give --package before each"},
      // Only in that form: no name takes the tree's place, none after the tree is a package.
      {{"link", "--launcher", "launcher.exe", "--package", "p", "q", "node_modules"}, 2, Err,
       "vopx: one NODE_MODULES only; also got node_modules"},
      {{"link", "--launcher", "launcher.exe", "--package", "p", "node_modules", "q"}, 2, Err,
       "vopx: one NODE_MODULES only; also got q"},
      {{"link", "--launcher", "launcher.exe", "node_modules", "p"}, 2, Err, "vopx: one NODE_MODULES only; also got p"},
      {{"link", "node_modules", "-h"}, 0, Out, "usage: vopx link [--arch x64|arm64 | --launcher EXE]"},
      {{"link", "-h", "--bogus"}, 2, Err, "vopx: unknown option --bogus"},
      {{"link", "-V", "--bogus"}, 2, Err, "vopx: unknown option --bogus"},
      {{"link", "--bogus", "-V"}, 2, Err, "vopx: unknown option --bogus"},
      {{"link", "node_modules", "-V"}, 0, Out, version},
      {{"link", "--version", "--long"}, 0, Out, version},
      {{"link", "--long", "-V"}, 0, Out, version},
      {{"link", "--long", "node_modules"}, 2, Err, "vopx: --long goes with --version"},
      {{"link", "--copies", "--hardlink", "nosuch"}, 2, Err,
       "vopx: --copies and --hardlink ask for opposite things: give one"},
      {{"link", "--arch", "arm64", "--launcher", "launcher.exe", "nosuch"}, 2, Err,
       "vopx: --arch chooses an installed launcher and --launcher names one: give one of them"},
      {{"link", "--arch", "x86", "nosuch"}, 2, Err, "vopx: --arch takes x64 or arm64, not x86"},
      {{"link", "--package", "", "--launcher", "launcher.exe", "node_modules"}, 2, Err,
       "vopx: --package needs a package's name, not an empty one"},
      {{"link", "--json", "--bogus", "node_modules"}, 2, Out, usage_error + "unknown option --bogus"},
      {{"link", "--bogus", "node_modules", "--json"}, 2, Out, usage_error + "unknown option --bogus"},
      {{"link", "--json"}, 2, Out, usage_error + "link needs NODE_MODULES"},
      // --json as a value is no wish for JSON.
      {{"link", "--launcher", "--json", "nosuch"}, 2, Err, "vopx: nosuch is not a directory"},
      {{"link", "--dry-run", "node_modules", "--dry-run"}, 2, Err, "vopx: --dry-run is given twice"},
      {{"link", "--dry-run=yes", "node_modules"}, 2, Err, "vopx: --dry-run takes no value"},
      {{"link", "node_modules", "--launcher"}, 2, Err, "vopx: --launcher needs a value"},
      {{"link", "-x", "node_modules"}, 2, Err, "vopx: unknown option -x"},
      {{"link"}, 2, Err, "vopx: link needs NODE_MODULES"},
      // unlink
      {{"unlink", "node_modules", "a", "--dry-run"}, 0, Out, "would remove .bin/a"},
      {{"unlink", "node_modules", "--", "--dry-run"}, 1, Err, "refused .bin/--dry-run: there is no record"},
      {{"unlink", "--quiet", "node_modules", "--dry-run"}, 0, Neither, ""},
      {{"unlink", "node_modules", "--package", "a"}, 2, Err, "vopx: unknown option --package"},
      {{"unlink", "--json"}, 2, Out, usage_error + "unlink needs NODE_MODULES"},
      {{"unlink", "-h"}, 0, Out, "usage: vopx unlink [--dry-run] [-q|--quiet] [--json] NODE_MODULES [NAME...]"},
      // write
      {{"write", "x.vopx", "--bin", "p\\a.js"}, 0, Out, "wrote x.vopx: 18 bytes, valid"},
      {{"write", "--bin=p\\a.js", "--json", "x.vopx"}, 0, Out, R"({"file": "x.vopx", "action": "written", )"},
      {{"write", "x.vopx", "--bin", "a\"b"}, 1, Err, "vopx: --bin \"a\"b\" is refused: it holds a quote"},
      {{"write", "x.vopx", "--bin", "a\"b", "--json"}, 1, Out,
       R"({"file": "x.vopx", "action": "refused", "kind": "quote", )"},
      {{"write", "x.vopx", "--runtime-fallback", "--bin", "x"}, 1, Err,
       "vopx: --runtime-fallback needs --interpreter"},
      {{"write", "node_modules", "--bin", "x"}, 1, Err, "vopx: node_modules is refused: it is a directory"},
      // - is a file name like any other.
      {{"write", "-", "--bin", "p\\a.js"}, 0, Out, "wrote -: 18 bytes"},
      {{"write", "x.vopx"}, 2, Err, "vopx: write needs --bin PATH"},
      {{"write", "--bin", "x"}, 2, Err, "vopx: write needs FILE"},
      {{"write", "x.vopx", "y.vopx", "--bin", "x"}, 2, Err, "vopx: one FILE only; also got y.vopx"},
      {{"write", "x.vopx", "--bin", "x", "-q"}, 2, Err, "vopx: unknown option -q"},
      {{"write", "--json", "--bogus"}, 2, Out, usage_error + "unknown option --bogus"},
      {{"write", "x.vopx", "--bin", "x", "-h"}, 0, Out, "usage: vopx write --bin PATH [--interpreter CMD]"},
      // show
      {{"show", "-"}, 0, Out, "file                      - (18 bytes)"},
      {{"show", "--json", "node_modules/.bin/a.vopx"}, 0, Out, R"({"file": "node_modules/.bin/a.vopx", )"},
      {{"show", "node_modules/.bin/a.vopx", "-V"}, 0, Out, version},
      {{"show", "--", "--json"}, 2, Err, "vopx: cannot read --json: No such file or directory"},
      {{"show", "a", "b"}, 2, Err, "vopx: one FILE only; also got b"},
      {{"show", "-q", "a"}, 2, Err, "vopx: unknown option -q"},
      {{"show", "--json", "--yaml"}, 2, Out, usage_error + "unknown option --yaml"},
      {{"show"}, 2, Err, "vopx: show needs FILE"},
      // explain
      {{"explain", "node_modules/.bin/a.exe", "--", "--json", "-x"}, 0, Out, "launcher                  "},
      {{"explain", "--json", "node_modules/.bin/a.exe"}, 0, Out, R"({"launcher": )"},
      {{"explain", "--command-line", "t a", "t.exe", "b"}, 2, Err, "vopx: give either --command-line or ARGS, not both"},
      {{"explain"}, 2, Err, "vopx: explain needs LAUNCHER"},
      {{"explain", "-h", "--", "-V"}, 0, Out, "usage: vopx explain [--json] [--as-windows-path PATH]"},
      // help, and the words before any command
      {{"help"}, 0, Out, "usage: vopx COMMAND [options] [operands]"},
      {{"help", "link"}, 0, Out, "usage: vopx link [--arch x64|arm64 | --launcher EXE]"},
      {{"help", "nothing"}, 2, Err, "vopx: no command nothing"},
      {{"help", "link", "show"}, 2, Err, "vopx: one COMMAND only; also got show"},
      {{"help", "--json"}, 2, Err, "vopx: unknown option --json"},
      {{}, 2, Err, "vopx: no command given"},
      {{"frobnicate"}, 2, Err, "vopx: unknown command frobnicate"},
      {{"--help"}, 0, Out, "usage: vopx COMMAND [options] [operands]"},
      {{"-V", "--long"}, 0, Out, version},
      {{"--long"}, 2, Err, "vopx: --long goes with --version"},
      {{"--bogus", "link"}, 2, Err, "vopx: unknown option --bogus"},
      {{"-q", "link"}, 2, Err, "vopx: unknown option -q"},
      {{"--json", "link"}, 2, Err, "vopx: unknown option --json"},
      {{"--", "link"}, 2, Err, "vopx: the command comes first: vopx COMMAND [options]"},
  };
  for (const Case& c : cases) {
    // This runs on the machine's own system, before Touches exists, so the disk work of restoring
    // .bin is not counted against the case.
    relink();
    std::string words;
    for (const std::string& a : c.arguments) words += cli_tests::shell_word(a) + " ";
    // A new recorder for each case, so its list holds the calls of this one run.
    Touches touches;
    const vopx::ToolResult result = vopx::run_tool(c.arguments, touches);
    EXPECT_EQ(result.status, c.status) << words << result.err;
    // Neither falls to the output stream here, which does no harm: its expected beginning is empty
    // and fits any line.
    const std::string& stream = c.stream == Err ? result.err : result.out;
    // Without a line end find() gives npos and substr() takes the whole stream; an empty stream
    // gives an empty line.
    const std::string first_line = stream.substr(0, stream.find('\n'));
    EXPECT_TRUE(first_line.starts_with(c.first_line)) << words << "\n" << result.out << result.err;
    // For Neither the check above cannot fail, so this one does the work: a quiet run must leave
    // both streams empty.
    if (c.stream == Neither) {
      EXPECT_EQ(result.out + result.err, "") << words;
    }
    // Status 2 also covers files that cannot be read, and the rule of one stream holds for those
    // as well.
    if (c.status == vopx::kExitUsage) {
      EXPECT_EQ(c.stream == Err ? result.out : result.err, "") << words;
    }
    // The status alone cannot pick out grammar mistakes: `show -- --json` also exits with 2, but
    // only after trying to read the file. The hint line, or the usage kind in JSON, marks those
    // that must be found before the disk is asked.
    if (result.err.find("\nTry 'vopx ") != std::string::npos || result.out.starts_with(usage_error)) {
      EXPECT_EQ(touches.calls, std::vector<std::string>{}) << words << ": a usage mistake after the disk was asked";
    }
  }
}

// Both table tests below walk this list, so a new command has to be added here or its grammar and
// its synopsis go unchecked.
const vopx::Command* const kCommands[] = {&vopx::kLinkCommand, &vopx::kUnlinkCommand, &vopx::kWriteCommand,
                                          &vopx::kShowCommand, &vopx::kExplainCommand};

// A table names only what it has: a conflict or a `needs` that names an
// option or operand the command does not have would never be checked.
TEST(GrammarTables, NameOnlyTheirOwnOptionsAndOperands) {
  for (const vopx::Command* command : kCommands) {
    const vopx::Grammar& grammar = command->grammar;
    // The views point into the commands' own tables and copy nothing, which works because those
    // tables outlive the test.
    std::set<std::string_view> options, letters, operands;
    // The command's options and the common ones go into the same sets, so an option that repeats a
    // common name or letter is caught as well as one repeated within the command.
    for (const auto* list : {&grammar.options, &vopx::kCommonOptions}) {
      for (const vopx::OptionSpec& option : *list) {
        EXPECT_TRUE(option.name.starts_with("--")) << command->name << " " << option.name;
        // insert() returns false in `second` when the name is already there, which is how a
        // duplicate shows.
        EXPECT_TRUE(options.insert(option.name).second) << command->name << ": " << option.name << " twice";
        // A zero letter means the option has a long name only; without this test, two such options
        // would count as a clash.
        if (option.letter) {
          // The view covers the single character inside the table. `option` must stay a reference,
          // since a view into a loop copy would dangle after the iteration.
          EXPECT_TRUE(letters.insert(std::string_view(&option.letter, 1)).second) << command->name << " -" << option.letter;
        }
        EXPECT_FALSE(option.help.empty()) << command->name << " " << option.name;
      }
    }
    for (const vopx::OperandSpec& operand : grammar.operands) operands.insert(operand.name);
    // A conflict may pair an option with an operand, as --command-line with ARGS in explain, so
    // either kind of name will do here.
    const auto named = [&](std::string_view name) { return options.contains(name) || operands.contains(name); };
    // This is a second pass because an option may need one that stands later in the table or among
    // the common ones; the set has to be complete first.
    for (const auto* list : {&grammar.options, &vopx::kCommonOptions}) {
      for (const vopx::OptionSpec& option : *list) {
        EXPECT_TRUE(option.needs.empty() || options.contains(option.needs)) << command->name << " " << option.name;
      }
    }
    // An operand's `needs` is looked up among the options alone, so naming another operand there
    // fails.
    for (const vopx::OperandSpec& operand : grammar.operands)
      EXPECT_TRUE(operand.needs.empty() || options.contains(operand.needs)) << command->name << " " << operand.name;
    for (const vopx::Conflict& conflict : grammar.conflicts) {
      EXPECT_TRUE(named(conflict.first) && named(conflict.second))
          << command->name << ": " << conflict.first << " and " << conflict.second;
    }
  }
}

// The reference page heads each command with its one synopsis.
TEST(GrammarTables, TheReferenceShowsEachCommandsSynopsis) {
  const std::string page = cli_tests::read_text(VOPX_REFERENCE);
  for (const vopx::Command* command : kCommands) {
    // The line end is part of what is searched for, so a heading that goes on after the synopsis
    // does not match.
    const std::string heading = "## `" + vopx::synopsis(*command) + "`\n";
    EXPECT_NE(page.find(heading), std::string::npos) << heading;
  }
}

TEST_F(Grammar, HelpAndVersionOnEveryCommand) {
  // Here the line end is included and the outputs are compared whole, so anything printed beyond
  // the version line fails.
  const std::string version = std::string("vopx ") + vopx::kVersion + "\n";
  // The loop variables are std::string and not const char*, so that + can join them to the
  // expected text.
  for (const std::string command : {"link", "unlink", "write", "show", "explain"}) {
    for (const std::string help : {"-h", "--help"}) {
      // Even among other words, which are not looked at.
      const vopx::ToolResult result = vopx::run_tool({command, "no-such-file", help, "--json"});
      EXPECT_EQ(result.status, vopx::kExitOk) << command;
      EXPECT_TRUE(result.out.starts_with("usage: vopx " + command)) << command << ": " << result.out;
      // The option and the help command must print the same text to the last byte, so the two ways
      // of asking cannot drift apart.
      EXPECT_EQ(result.out, vopx::run_tool({"help", command}).out);
    }
    for (const std::string flag : {"-V", "--version"}) EXPECT_EQ(vopx::run_tool({command, flag}).out, version);
  }
  for (const std::string flag : {"-V", "--version"}) EXPECT_EQ(vopx::run_tool({flag}).out, version);
  EXPECT_EQ(vopx::run_tool({"--bogus", "link"}).status, vopx::kExitUsage);
}

TEST_F(Grammar, ExplainTakesTheCopysArgumentsAfterTheEndOfOptions) {
  // Only the record is written; there is no t.exe beside it. The plain run below still has to
  // succeed, so explain must manage without the launcher itself.
  cli_tests::write_bytes(dir_ / "node_modules/x/t.vopx", vopx::encode_record({u"pkg\\cli.exe", std::nullopt}));
  const vopx::ToolResult plain = vopx::run_tool({"explain", "node_modules/x/t.exe", "--", "--json", "-x", "a"});
  EXPECT_EQ(plain.status, vopx::kExitOk) << plain.err;
  // The program's path ends with its closing quote, and the three words after `--` follow it
  // unchanged, --json and -x among them.
  EXPECT_NE(plain.out.find("pkg\\cli.exe\" --json -x a\n"), std::string::npos) << plain.out;
  // Without `--` the same --json belongs to explain even after the launcher's name, and only `a`
  // is left for the copy.
  const vopx::ToolResult json = vopx::run_tool({"explain", "node_modules/x/t.exe", "--json", "a"});
  EXPECT_TRUE(json.out.starts_with("{\"launcher\": ")) << json.out;
  // Inside a JSON string each backslash is doubled and each quote gets a backslash, so the text
  // looked for reads pkg\\cli.exe\" a" in the output.
  EXPECT_NE(json.out.find("pkg\\\\cli.exe\\\" a\""), std::string::npos) << json.out;
}

TEST_F(Grammar, AMistakeIsReportedInJsonWhenJsonWasAskedFor) {
  struct Case {
    std::vector<std::string> arguments;
    // The word after "kind" in the report: "usage" for a mistake in the arguments, "file" when the
    // arguments are sound but what they name is not there. Both exit with the same status.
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
    // The report on the output stream replaces the usual message, so a program reading JSON does
    // not have to look at the error stream too.
    EXPECT_EQ(result.err, "");
  }
  // After `--` it is an operand, not a wish for JSON.
  EXPECT_EQ(vopx::run_tool({"show", "--", "--json"}).out, "");
}

TEST_F(Grammar, LinkSaysWhatItDidOnOutputAndWhatItRefusedOnError) {
  // CON is a device name on Windows, so no CON.exe may be made, while the package is otherwise
  // complete, script included. That leaves the name as the one reason for refusal.
  cli_tests::write_bytes(dir_ / "node_modules/q/package.json", text(R"({"name": "q", "bin": {"CON": "q.js"}})"));
  cli_tests::write_bytes(dir_ / "node_modules/q/q.js", text("1\n"));
  const vopx::ToolResult result = vopx::run_tool({"link", "--launcher", "launcher.exe", "node_modules"});
  // One refused name decides the status of the whole run, even though the other two names were in
  // order.
  EXPECT_EQ(result.status, vopx::kExitRejected);
  // The counts follow from the set-up: a and b were linked there and are unchanged, which makes 2,
  // and CON is the 1 refused.
  EXPECT_EQ(result.out, "unchanged .bin/a\nunchanged .bin/b\nlinked 0, unchanged 2, removed 0, refused 1\n");
  EXPECT_EQ(result.err, "refused .bin/CON (package q): its name is a device name Windows reserves\n");
  const vopx::ToolResult quiet = vopx::run_tool({"link", "-q", "--launcher", "launcher.exe", "node_modules"});
  EXPECT_EQ(quiet.out, "");
  // -q empties the output stream alone; the refusal has to reach the error stream in the same
  // words.
  EXPECT_EQ(quiet.err, result.err);
}

}  // namespace

namespace {

// A system whose every new file fails, as on a full disk.
struct FullDisk : system_tests::ForwardingSystem {
  vopx::Outcome write_new(const vopx::Path&, const std::vector<unsigned char>&) override {
    // Fault::Other keeps this apart from Fault::Exists, the error for a name that is already
    // taken.
    return vopx::SystemError{vopx::Fault::Other, "No space left on device"};
  }
  vopx::Outcome write_new_in(const vopx::DirectoryHandle&, const vopx::Path& name, const std::vector<unsigned char>& bytes,
                             bool) override {
    // Passes to the override above, so both ways of making a file fail with one error. That one
    // ignores its arguments, so a bare name without its directory will do.
    return write_new(name, bytes);
  }
};

TEST_F(Grammar, AFailureNamesItsPackageAndAnEmptyNameIsSaidSo) {
  // The script now begins with a #! line, so the records made in SetUp no longer fit. Without this
  // change both pairs would be unchanged, and nothing would be written that could fail.
  cli_tests::write_bytes(dir_ / "node_modules/p/a.js", text("#!/bin/sh\n"));
  FullDisk full;
  const vopx::ToolResult failed = vopx::run_tool({"link", "--launcher", "launcher.exe", "node_modules"}, full);
  // A failed write ends with the status of a usage mistake, not with the one for a refused name.
  EXPECT_EQ(failed.status, vopx::kExitUsage);
  EXPECT_NE(failed.err.find("failed .bin/a (package p): cannot write "), std::string::npos) << failed.err;
  // Both pairs are counted, so the failure of `a` must not keep link from trying `b`.
  EXPECT_NE(failed.out.find(", failed 2\n"), std::string::npos) << failed.out;

  // This run uses the machine's own system again. An empty NAME is still an operand: it is refused
  // by itself and must not be read as no name given.
  const vopx::ToolResult empty = vopx::run_tool({"unlink", "node_modules", ""});
  EXPECT_EQ(empty.err, "refused .bin/: the name is empty\n");
}

}  // namespace
