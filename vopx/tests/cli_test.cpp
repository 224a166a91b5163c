// The vopx commands write, show and explain: golden outputs, exit statuses,
// errors for bad arguments and files, and the built binary.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include "vopx/cli/command_explain.h"
#include "vopx/record/encode.h"
#include "vopx/record/simulate.h"
#include "vopx/tests/cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace cli_tests;

// The file names are relative because the fixture makes dir_ the current directory. The golden
// file holds the transcripts one after another in the order of runs, so reordering the names
// changes it.
TEST_F(Cli, ShowBrokenRecords) {
  std::vector<std::vector<std::string>> runs;
  for (const char* name :
       {"empty", "tag_one_above", "direct_closing_quote", "direct_four_bytes", "interpreter_one_byte_short",
        "lengths_31_file_30", "interpreter_bytes_zero", "odd_bin_path_bytes"}) {
    write_bytes(dir_ / (std::string(name) + ".vopx"), broken(name).bytes);
    runs.push_back({"show", std::string(name) + ".vopx"});
  }
  // Reuses a file written in the loop, so its name has to stay in the list above.
  runs.push_back({"show", "--json", "lengths_31_file_30.vopx"});
  expect_golden("show_broken", runs);
}

// The two booleans of a record are the runtime fallback and then interpreter-is-runtime, as the
// write options further down show. The four files cover no interpreter, each flag alone, and an
// interpreter with neither flag.
TEST_F(Cli, ShowValidRecords) {
  write_bytes(dir_ / "direct.vopx", vopx::encode_record({u"pkg\\bin\\cli.exe", std::nullopt}));
  write_bytes(dir_ / "node.vopx", vopx::encode_record({u"pkg\\bin\\cli.js", u"node ", true, false}));
  write_bytes(dir_ / "vop.vopx", vopx::encode_record({u"pkg\\bin\\cli.ts", u"vop run ", false, true}));
  write_bytes(dir_ / "python.vopx", vopx::encode_record({u"pkg\\tool.py", u"python "}));
  expect_golden("show_valid", {{"show", "direct.vopx"},
                               {"show", "node.vopx"},
                               {"show", "vop.vopx"},
                               {"show", "python.vopx"},
                               {"show", "--json", "node.vopx"}});
}

TEST_F(Cli, ShowNotesAValidRecordLongerThanTheLaunchersRead) {
  // 32760 units of bin_path: valid, but the example copy's read takes 65492 bytes.
  write_bytes(dir_ / "long.vopx", vopx::encode_record({std::u16string(32760, u'a'), std::nullopt}));
  const vopx::ToolResult result = vopx::run_tool({"show", "long.vopx"});
  // The note is only advice: the record itself is valid, so the status remains success.
  EXPECT_EQ(result.status, vopx::kExitOk);
  EXPECT_NE(result.out.find("note                      a copy at C:\\app\\node_modules\\x\\tool.exe reads only its "
                            "first 65492 bytes and fails: error: bin metadata is corrupt (validate)\n"),
            std::string::npos)
      << result.out.substr(result.out.size() - 300);
}

// Each command line is paired with the record it should produce, and the file is compared byte for
// byte with the encoder's output. The cases mix --bin=value with --bin value and put options in
// different orders; the third also checks that UTF-8 bytes C3 A9 become the single unit U+00E9.
TEST_F(Cli, WriteMakesTheRecordsTheEncoderMakes) {
  struct Case {
    std::vector<std::string> arguments;
    vopx::BinRecord record;
  };
  const Case cases[] = {
      {{"write", "a.vopx", "--bin", "pkg\\cli.exe"}, {u"pkg\\cli.exe", std::nullopt}},
      {{"write", "b.vopx", "--bin=pkg\\cli.js", "--interpreter", "node "}, {u"pkg\\cli.js", u"node "}},
      {{"write", "c.vopx", "--interpreter-is-runtime", "--bin", "p\xC3\xA9\\x.js", "--interpreter", "vop "},
       {u"p\u00e9\\x.js", u"vop ", false, true}},
      {{"write", "d.vopx", "--bin", "x.js", "--interpreter", "node ", "--runtime-fallback"},
       {u"x.js", u"node ", true, false}},
      {{"write", "e.vopx", "--bin", "x.js", "--interpreter", "node ", "--runtime-fallback", "--interpreter-is-runtime"},
       {u"x.js", u"node ", true, true}},
  };
  for (const Case& c : cases) {
    const vopx::ToolResult result = vopx::run_tool(c.arguments);
    EXPECT_EQ(result.status, vopx::kExitOk) << result.err;
    // arguments[1] is taken as the output file, so every case has to name it directly after the
    // command.
    EXPECT_EQ(read_bytes(dir_ / c.arguments[1]), vopx::encode_record(c.record)) << c.arguments[1];
  }
}

TEST_F(Cli, WriteOutputAndWarnings) {
  fs::create_directory(dir_ / "adir");
  expect_golden("write",
                {{"write", "tool.vopx", "--bin", "pkg\\cli.exe"},
                 {"write", "--json", "node.vopx", "--bin", "pkg/cli.js", "--interpreter", "node", "--unchecked"},
                 {"write", "--json", "q.vopx", "--bin", "pkg\\x\" --evil \"y.exe"},
                 {"write", "adir", "--bin", "pkg\\cli.exe"},
                 {"write", "node.vopx", "--bin", "pkg\\cli.js", "--interpreter", "node ", "--runtime-fallback"},
                 {"write", "py.vopx", "--bin", "pkg/cli.py", "--interpreter", "python", "--runtime-fallback",
                  "--unchecked"},
                 {"write", "q.vopx", "--bin", "pkg\\x\" --evil \"y.exe"},
                 {"write", "p.vopx", "--bin", "pkg\\cli.py", "--interpreter", "python ", "--runtime-fallback"}});
}

// Paths and commands that the launcher accepts but that would change the
// child's command line or leave node_modules: refused, nothing written, and
// written as asked with --unchecked.
TEST_F(Cli, WriteRefusesUnsafePathsAndInterpreters) {
  // A record no copy can read whole: 201 * 164 units of path, over 65,526 bytes.
  std::string big_path;
  for (int i = 0; i < 164; ++i) big_path += std::string(200, 'a') + (i < 163 ? "\\" : "");
  struct Case {
    std::vector<std::string> options;
    const char* reason;  // a part of the message
    const char* kind;    // the rule it breaks
  };
  const Case cases[] = {
      {{"--bin", "pkg\\x\" --evil \"y.exe"}, "quote", "quote"},
      {{"--bin", "..\\..\\Windows\\System32\\calc.exe"}, "'..'", "parent-segment"},
      {{"--bin", "pkg/../../x.exe"}, "'..'", "parent-segment"},
      {{"--bin", "C:\\Windows\\notepad.exe"}, "':'", "colon"},
      {{"--bin", "\\\\server\\share\\x.exe"}, "absolute", "absolute"},
      {{"--bin", "\\x.exe"}, "absolute", "absolute"},
      {{"--bin", "/x.exe"}, "absolute", "absolute"},
      {{"--bin", "pkg\\"}, "trailing backslash", "trailing-separator"},
      {{"--bin", ""}, "empty", "empty"},
      {{"--bin", "pkg\\x\nexe"}, "control character U+000A", "control-character"},
      {{"--bin", "pkg\\x\texe"}, "control character U+0009", "control-character"},
      {{"--bin", "pkg\\x.exe:ads"}, "':'", "colon"},
      {{"--bin", "x.js", "--interpreter", "node \"--x\" "}, "quote", "quote"},
      {{"--bin", "x.js", "--interpreter", "node\t"}, "control character", "control-character"},
      {{"--bin", "x.js", "--interpreter", "python ", "--runtime-fallback"}, "four-character word", "fallback-first-word"},
      {{"--bin", "x.js", "--interpreter", "node", "--runtime-fallback"}, "does not end in a space", "no-trailing-space"},
      {{"--bin", "x.js", "--interpreter", "node"}, "does not end in a space", "no-trailing-space"},
      {{"--bin", "pkg\\CON"}, "device name", "device-name"},
      {{"--bin", "pkg\\NUL.js"}, "device name", "device-name"},
      {{"--bin", "pkg\\x."}, "ends with a dot", "trailing-dot-or-space"},
      {{"--bin", "pkg\\x \\y.js"}, "ends with a space", "trailing-dot-or-space"},
      {{"--bin", "pkg\\a|b.exe"}, "'|'", "reserved-character"},
      {{"--bin", "pkg\\x\u00c2\u009b.exe"}, "control character U+009B", "control-character"},
      {{"--bin", big_path}, "more than the 65526", "record-too-large"},
      {{"--bin", "x.js", "--interpreter", "nodejs ", "--runtime-fallback"}, "four-character word", "fallback-first-word"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"write", "x.vopx"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const vopx::ToolResult refused = vopx::run_tool(arguments);
    EXPECT_EQ(refused.status, vopx::kExitRejected) << shell_word(c.options[1]);
    EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("is refused"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.vopx")) << shell_word(c.options[1]);
    arguments.push_back("--json");
    const vopx::ToolResult json = vopx::run_tool(arguments);
    EXPECT_EQ(json.status, vopx::kExitRejected);
    EXPECT_TRUE(json.out.starts_with(std::string(R"({"file": "x.vopx", "action": "refused", "kind": ")") + c.kind + "\""))
        << json.out;
    arguments.pop_back();

    arguments.push_back("--unchecked");
    const vopx::ToolResult written = vopx::run_tool(arguments);
    EXPECT_EQ(written.status, vopx::kExitOk) << written.err;
    EXPECT_TRUE(fs::exists(dir_ / "x.vopx"));
    fs::remove(dir_ / "x.vopx");
  }
}

// A write that fails part-way (here: the file size limit, as a full disk
// does) leaves the old record whole and no temporary file behind.
TEST_F(Cli, AFailedWriteLeavesTheOldRecordWhole) {
  // This record has 11 * 2 + 6 = 28 bytes and is written before any limit applies.
  ASSERT_EQ(vopx::run_tool({"write", "x.vopx", "--bin", "pkg\\old.exe"}).status, vopx::kExitOk);
  const Bytes old = read_bytes(dir_ / "x.vopx");
  // The size limit and the ignored signal belong to the whole process, so they are set in a child
  // and end with it. The parent and later tests keep writing normally.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of ending the process
    // The new record would take 204 * 2 + 6 = 414 bytes, so a 40-byte limit stops it part-way.
    const rlimit limit{40, 40};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const vopx::ToolResult result = vopx::run_tool({"write", "x.vopx", "--bin", "pkg\\" + std::string(200, 'n')});
    // _Exit ends the child without returning into the test framework, whose TearDown would delete
    // the directory the parent still has to inspect. The exit status carries the verdict: 0 only
    // if the write failed with the expected message.
    std::_Exit(result.status == vopx::kExitUsage && result.err.find("cannot write") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to read, so this is checked before WEXITSTATUS is
  // used.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail as a full disk makes it";
  EXPECT_EQ(read_bytes(dir_ / "x.vopx"), old);
  std::vector<std::string> files;
  // Lists the whole directory, so a leftover temporary file shows up whatever its name is.
  for (const auto& entry : fs::directory_iterator(dir_)) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"x.vopx"});
}

// Ended at any moment while it rewrites the record again and again, the
// writer leaves one of the two records whole; a reader meanwhile never sees
// anything else.
TEST_F(Cli, AWriterKilledPartWayLeavesAWholeRecord) {
  // The records have 40014 and 60014 bytes and different letters, so a cut or mixed file equals
  // neither of them.
  const std::string a = "pkg\\" + std::string(20000, 'a'), b = "pkg\\" + std::string(30000, 'b');
  ASSERT_EQ(vopx::run_tool({"write", "x.vopx", "--bin", a, "--unchecked"}).status, vopx::kExitOk);
  const Bytes record_a = read_bytes(dir_ / "x.vopx");
  // Comes from the encoder, because the file on disk holds only record a at this point.
  const Bytes record_b = vopx::encode_record({std::u16string(u"pkg\\") + std::u16string(30000, u'b'), std::nullopt});
  // Ends the writer however the round ends, a failed assertion included.
  struct Writer {
    pid_t pid;
    // The child loops without end, so it has to be killed. Waiting for it reaps the process and
    // also makes sure that it has stopped before the file is read again after this scope.
    ~Writer() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  };
  // The pause before the kill grows from 1 to 5 milliseconds, so the rounds end the writer at
  // different points of its work.
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Starts with b, since i is 0, and then alternates. The loop has no exit, so the child does
      // not get back to the parent's checks or to TearDown.
      for (int i = 0;; ++i) vopx::run_tool({"write", "x.vopx", "--bin", i % 2 ? a : b, "--unchecked"});
    }
    {
      const Writer writer{child};
      for (int read = 0; read < 200; ++read) {
        // read_bytes returns an empty vector when the file can't be opened, so a moment without
        // x.vopx would fail the check below just as a half-written record would.
        const Bytes seen = read_bytes(dir_ / "x.vopx");
        ASSERT_TRUE(seen == record_a || seen == record_b) << "a reader saw " << seen.size() << " bytes";
      }
      ::usleep(1000 * (round + 1));
    }
    // The writer is gone by now, so this is the state its sudden end left behind. The next round
    // starts from it, whichever of the two records it is.
    const Bytes left = read_bytes(dir_ / "x.vopx");
    EXPECT_TRUE(left == record_a || left == record_b) << "left " << left.size() << " bytes";
  }
}

// show and explain read at most one byte more than any launcher's read:
// what is not a regular file is refused at once, a larger file is named as
// such, and neither a device without end nor a FIFO without writer holds them.
TEST_F(Cli, ShowAndExplainReadBoundedAndRefuseWhatIsNotAFile) {
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The kind
  // of file therefore has to be settled without such a wait, or the test would hang.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.vopx").c_str(), 0600), 0);
  // The two devices fail in opposite ways if read: /dev/zero has no end, and /dev/null would look
  // like an empty record.
  for (const std::string file : {"/dev/zero", "/dev/null", "fifo.vopx"}) {
    const vopx::ToolResult result = vopx::run_tool({"show", file});
    EXPECT_EQ(result.status, vopx::kExitUsage) << file;
    EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
  }
  // explain is given the path of the copy, fifo.exe, which does not exist. It finds the record
  // next to it under the same name, fifo.vopx, and that is what it refuses.
  const vopx::ToolResult through_fifo = vopx::run_tool({"explain", (dir_ / "fifo.exe").string()});
  EXPECT_EQ(through_fifo.status, vopx::kExitUsage);
  EXPECT_NE(through_fifo.err.find("not a regular file"), std::string::npos) << through_fifo.err;

  // A sparse file of 1 GiB: only the bound is read.
  { std::ofstream(dir_ / "huge.vopx") << "x"; }
  // Growing the file leaves a hole of zeros, so the test needs hardly any disk space.
  fs::resize_file(dir_ / "huge.vopx", std::uintmax_t{1} << 30);
  const vopx::ToolResult huge = vopx::run_tool({"show", "huge.vopx"});
  // Unlike the FIFO, this is a regular file that could be read, so it counts as a rejected record
  // and not as a usage error.
  EXPECT_EQ(huge.status, vopx::kExitRejected);
  EXPECT_NE(huge.out.find("more than " + std::to_string(vopx::kLargestReadRoom) + " bytes"), std::string::npos)
      << huge.out.substr(0, 300);
  // In JSON the size is the reading bound and not the file's 1 GiB, so larger_than_any_read is
  // what tells a reader that the number is only a lower limit.
  const vopx::ToolResult huge_json = vopx::run_tool({"show", "--json", "huge.vopx"});
  EXPECT_NE(huge_json.out.find("\"larger_than_any_read\": true"), std::string::npos);
  EXPECT_NE(huge_json.out.find("\"size\": " + std::to_string(vopx::kLargestReadRoom)), std::string::npos);
}

TEST_F(Cli, ExplainTrees) {
  // A project as vop lays it out: copies in node_modules\.bin-like directory x.
  const fs::path nm = dir_ / "app" / "node_modules";
  // Two bytes are enough, as explain does not run the program. Only tool.exe and its target are
  // created; node.exe, broken.exe and missing.exe are explained although no such files exist.
  write_bytes(nm / "x" / "tool.exe", {'M', 'Z'});
  write_bytes(nm / "x" / "tool.vopx", vopx::encode_record({u"pkg\\bin\\cli.exe", std::nullopt}));
  write_bytes(nm / "pkg" / "bin" / "cli.exe", {'M', 'Z'});
  write_bytes(nm / "x" / "node.vopx", vopx::encode_record({u"pkg\\bin\\cli.js", u"node ", true, false}));
  write_bytes(nm / "x" / "broken.vopx", broken("lengths_31_file_30").bytes);
  write_bytes(dir_ / "root.vopx", vopx::encode_record({u"cli.exe", std::nullopt}));
  // Fixes the Windows path of the copy, so that the golden text doesn't depend on where the test
  // directory lies. It ends in a backslash because each run appends a file name.
  const std::string win = "--as-windows-path=C:\\app\\node_modules\\x\\";
  expect_golden("explain", {
                               {"explain", win + "tool.exe", "app/node_modules/x/tool.exe", "a", "b c"},
                               {"explain", "--json", win + "tool.exe", "app/node_modules/x/tool.exe", "a"},
                               {"explain", win + "node.exe", "--command-line", "node   --x \"y z\"",
                                "app/node_modules/x/node.exe"},
                               {"explain", win + "broken.exe", "app/node_modules/x/broken.exe"},
                               {"explain", win + "missing.exe", "app/node_modules/x/missing.exe"},
                               {"explain", "--as-windows-path", "C:\\root.exe", "root.exe"},
                           });
}

// No Windows path is given here, so it has to come from the drive_c directory in the real path:
// what lies below it becomes C:\\app and so on.
TEST_F(Cli, ExplainMapsAWinePrefixToDriveC) {
  const fs::path nm = dir_ / "prefix" / "drive_c" / "app" / "node_modules";
  write_bytes(nm / "x" / "tool.vopx", vopx::encode_record({u"pkg\\cli.exe", std::nullopt}));
  const vopx::Explanation e = vopx::explain(vopx::this_system(), {(nm / "x" / "tool.exe").string(), std::nullopt, std::nullopt, {"a"}});
  EXPECT_EQ(e.image_path, u"C:\\app\\node_modules\\x\\tool.exe");
  EXPECT_EQ(e.command_line, u"C:\\app\\node_modules\\x\\tool.exe a");
  EXPECT_EQ(e.record_file, fs::weakly_canonical(nm / "x" / "tool.vopx").string());
  // The target is looked up from the directory above the copy's own: dropping x\\tool.exe leaves
  // C:\\app\\node_modules, to which pkg\\cli.exe is added. The path is put in quotes and the
  // arguments follow it.
  EXPECT_EQ(e.outcome.child_command_line, u"\"C:\\app\\node_modules\\pkg\\cli.exe\" a");
  EXPECT_EQ(e.bin_file, fs::weakly_canonical(nm / "pkg" / "cli.exe").string());
  // The target was not created. explain still names the path and reports its absence separately.
  EXPECT_FALSE(e.bin_file_present);
}

TEST_F(Cli, BadArgumentsAndFiles) {
  // Serves two runs: show is given a directory in place of a file, and write is given a path below
  // it whose parent adir/no does not exist.
  fs::create_directory(dir_ / "adir");
  expect_golden("errors", {
                              {},
                              {"frobnicate"},
                              {"show"},
                              {"show", "missing.vopx"},
                              {"show", "adir"},
                              {"show", "a.vopx", "b.vopx"},
                              {"show", "--yaml", "a.vopx"},
                              {"write", "x.vopx"},
                              {"write", "--bin", "x"},
                              {"write", "x.vopx", "--bin"},
                              {"write", "x.vopx", "--bin", "x", "--runtime-fallback"},
                              {"write", "x.vopx", "--bin", "x", "--interpreter", ""},
                              {"write", "adir/no/x.vopx", "--bin", "x"},
                              {"write", "x.vopx", "--bin", "\xFF"},
                              {"explain"},
                              {"explain", "--command-line", "t a", "t.exe", "b"},
                          });
  // Most of the write runs name x.vopx, so this one check at the end covers them all: none may
  // create the file before finding its mistake.
  EXPECT_FALSE(fs::exists(dir_ / "x.vopx"));
}

// Every command's help, made from its table: the synopsis, the options with
// their letters, the ones every command has.
TEST_F(Cli, HelpTexts) {
  expect_golden("help", {{"--help"},
                         {"link", "--help"},
                         {"unlink", "--help"},
                         {"write", "--help"},
                         {"show", "--help"},
                         {"explain", "--help"},
                         {"help", "--help"}});
}

TEST_F(Cli, Help) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"help"}, {"-h"}}) {
    const vopx::ToolResult result = vopx::run_tool(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with("usage: vopx COMMAND [options] [operands]\n")) << result.out;
  }
  for (const std::string command : {"write", "show", "explain"}) {
    const vopx::ToolResult a = vopx::run_tool({command, "--help"});
    const vopx::ToolResult b = vopx::run_tool({"help", command});
    EXPECT_EQ(a.status, 0);
    EXPECT_TRUE(a.out.starts_with("usage: vopx " + command)) << a.out;
    EXPECT_EQ(a.out, b.out);
  }
  EXPECT_EQ(vopx::run_tool({"help", "nothing"}).status, vopx::kExitUsage);
}

// The built program: same output and status as the library, on its own
// standard output and error.
TEST_F(Cli, TheBinaryPrintsWhatTheToolReturns) {
  write_bytes(dir_ / "bad.vopx", broken("tag_one_above").bytes);
  write_bytes(dir_ / "good.vopx", vopx::encode_record({u"a.exe", std::nullopt}));
  // The three runs cover a valid record, a rejected one and a usage error, so that both output
  // streams and different exit statuses are compared.
  for (const std::string& arguments :
       {std::string("show good.vopx"), std::string("show bad.vopx"), std::string("show")}) {
    // The redirections use relative names and land in the test's directory, which the shell
    // inherits as its current one. VOPX_BINARY has to be reachable from there as well.
    const std::string command = std::string(VOPX_BINARY) + " " + arguments + " >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    std::vector<std::string> split;
    std::istringstream words(arguments);
    // Splits at white space only, which matches the shell as long as the words above need no
    // quoting.
    for (std::string word; words >> word;) split.push_back(word);
    const vopx::ToolResult expected = vopx::run_tool(split);
    EXPECT_EQ(WEXITSTATUS(status), expected.status) << arguments;
    EXPECT_EQ(read_text(dir_ / "out.txt"), expected.out) << arguments;
    EXPECT_EQ(read_text(dir_ / "err.txt"), expected.err) << arguments;
  }
}

}  // namespace

namespace {

// A file name given in UTF-8 comes back as the same text in JSON.
TEST_F(Cli, ShowJsonNamesTheFileAsGiven) {
  write_bytes(dir_ / "caf\xC3\xA9.vopx", vopx::encode_record({u"a.exe", std::nullopt}));
  const vopx::ToolResult result = vopx::run_tool({"show", "--json", "caf\xC3\xA9.vopx"});
  EXPECT_EQ(result.status, vopx::kExitOk);
  EXPECT_TRUE(result.out.starts_with("{\"file\": \"caf\xC3\xA9.vopx\", ")) << result.out;
}

}  // namespace
