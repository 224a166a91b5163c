// `vopx explain` and `vopx show` against the real launcher under Wine, on the
// same trees: the child command line explain predicts is the one the child
// receives, the diagnostic it predicts is the one the launcher writes, byte
// for byte, and show's verdict is the launcher's. The Windows build of vopx,
// run on the same tree inside Wine, prints what the host build prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/e2e/harness.h"
#include "vopx/cli/cli.h"
#include "vopx/cli/command_explain.h"
#include "vopx/record/decode.h"
#include "vopx/record/encode.h"
#include "vopx/record/simulate.h"
#include "tests/cases/records.h"

namespace {

namespace fs = std::filesystem;
using cases::Bytes;

// Which prediction of explain the launcher's run must match.
enum class Expect {
  Child,                // the first child runs
  Retry,                // the interpreter is missing and vop runs in its place
  Failure,              // fails before starting anything
  MissingFailure,       // the program at the head is missing
  RetryMissingFailure,  // the interpreter and vop are both missing
};

struct Tree {
  std::string name;
  std::function<void(const e2e::Case&, const std::u16string& node_modules)> build;
  Expect expect;
  std::u16string command_line = u"tool a  \"b c\"";
};

const std::u16string kLauncher = u"app\\node_modules\\x\\tool.exe";
const std::u16string kRecord = u"app\\node_modules\\x\\tool.vopx";

std::function<void(const e2e::Case&, const std::u16string&)> record(vopx::BinRecord bin,
                                                                    std::vector<std::u16string> probes = {}) {
  return [bin, probes](const e2e::Case& c, const std::u16string& node_modules) {
    e2e::write_record(c.path(kRecord), bin);
    for (const std::u16string& probe : probes) {
      e2e::install_probe(probe.starts_with(u"bin\\") ? c.path(probe) : node_modules + u"\\" + probe);
    }
  };
}

std::function<void(const e2e::Case&, const std::u16string&)> bytes(Bytes record_bytes) {
  return [record_bytes](const e2e::Case& c, const std::u16string&) { e2e::write_file(c.path(kRecord), record_bytes); };
}

std::vector<Tree> trees() {
  using vopx::BinRecord;
  std::vector<Tree> t = {
      {"direct", record({u"pkg\\cli.exe", std::nullopt}, {u"pkg\\cli.exe"}), Expect::Child},
      {"direct_spaces_and_quoted_name", record({u"pkg\\cli.exe", std::nullopt}, {u"pkg\\cli.exe"}), Expect::Child,
       u"\"my \"\"tool\"   x  \"y z\" "},
      {"direct_no_arguments", record({u"pkg\\cli.exe", std::nullopt}, {u"pkg\\cli.exe"}), Expect::Child, u"tool"},
      {"direct_non_ascii", record({u"p\u00e9kg\\\u4e2d.exe", std::nullopt}, {u"p\u00e9kg\\\u4e2d.exe"}), Expect::Child,
       u"tool \u00e9 \U0001F600"},
      {"direct_bin_missing", record({u"pkg\\cli.exe", std::nullopt}), Expect::MissingFailure},
      {"interpreter", record({u"pkg\\cli.js", u"probe "}, {u"bin\\probe.exe"}), Expect::Child},
      {"interpreter_missing", record({u"pkg\\cli.js", u"nope --x "}), Expect::MissingFailure},
      {"interpreter_is_runtime_missing", record({u"pkg\\cli.js", u"node ", false, true}), Expect::MissingFailure},
      {"runtime_fallback", record({u"pkg\\cli.js", u"node ", true, false}, {u"bin\\vop.exe"}), Expect::Retry},
      {"both_bits", record({u"pkg\\cli.js", u"node ", true, true}, {u"bin\\vop.exe"}), Expect::Retry},
      {"runtime_fallback_without_runtime", record({u"pkg\\cli.js", u"node ", true, false}),
       Expect::RetryMissingFailure},
      {"no_record", [](const e2e::Case&, const std::u16string&) {}, Expect::Failure},
      {"record_is_a_directory", [](const e2e::Case& c, const std::u16string&) { e2e::make_directory(c.path(kRecord)); },
       Expect::Failure},
  };
  for (const cases::RecordCase& broken : cases::broken_records()) {
    t.push_back({std::string("broken_") + broken.name, bytes(broken.bytes), Expect::Failure});
  }
  return t;
}

std::string text_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lines naming files of the machine the tool runs on differ between builds.
std::string without_machine_paths(const std::string& text) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("read from ") || line.starts_with("bin file ")) continue;
    kept += line + "\n";
  }
  return kept;
}

class Agreement : public testing::TestWithParam<Tree> {};

TEST_P(Agreement, ExplainAndShowSayWhatTheLauncherDoes) {
  const Tree& tree = GetParam();
  const e2e::Case c = e2e::Case::for_current_test();
  const std::u16string node_modules = c.path(u"app\\node_modules");
  tree.build(c, node_modules);
  const std::u16string launcher = c.path(kLauncher);
  e2e::install_launcher(launcher);

  // The real launcher, started with exactly this command line.
  const e2e::Outcome run = c.run(c.request(launcher, tree.command_line));
  ASSERT_TRUE(run.problem.empty() && run.created && !run.timed_out) << e2e::describe(run);
  const std::string standard_error = c.standard_error();
  const std::optional<e2e::ProbeReport> report = c.report();

  // explain, on the host file of the same copy: a Wine prefix's drive_c is C:.
  const fs::path host_launcher = e2e::host_path(launcher);
  const vopx::Explanation e = vopx::explain(vopx::this_system(), {host_launcher.string(), std::nullopt, e2e::utf8(tree.command_line), {}});
  EXPECT_EQ(e.image_path, launcher);
  EXPECT_EQ(e.command_line, tree.command_line);
  const vopx::LaunchOutcome& o = e.outcome;
  // The launcher takes its node_modules directory only once the open succeeds.
  const bool opened = !o.failure || (o.failure->kind != FailureKind::MetadataNotFound &&
                                     o.failure->kind != FailureKind::MetadataOpenFailed);
  EXPECT_EQ(o.node_modules, opened ? std::optional<std::u16string>(node_modules + u"\\") : std::nullopt);
  EXPECT_EQ(o.metadata_path, u"\\??\\" + launcher.substr(0, launcher.size() - 3) + u"vopx");

  switch (tree.expect) {
    case Expect::Child:
    case Expect::Retry: {
      const std::optional<std::u16string>& predicted =
          tree.expect == Expect::Child ? o.child_command_line : o.retry_command_line;
      ASSERT_TRUE(predicted) << "explain predicts no such child";
      ASSERT_TRUE(report) << "no child ran; standard error: " << standard_error;
      EXPECT_EQ(e2e::printable(report->command_line), e2e::printable(*predicted));
      EXPECT_EQ(run.status, 0u);
      EXPECT_EQ(standard_error, "");
      break;
    }
    case Expect::Failure:
    case Expect::MissingFailure:
    case Expect::RetryMissingFailure: {
      const std::optional<vopx::Failure>& predicted = tree.expect == Expect::Failure ? o.failure
                                                      : tree.expect == Expect::MissingFailure
                                                          ? o.failure_when_missing
                                                          : o.failure_when_retry_missing;
      ASSERT_TRUE(predicted) << "explain predicts no such failure";
      EXPECT_FALSE(report) << "a program ran";
      EXPECT_EQ(run.status, 255u);
      EXPECT_EQ(standard_error, predicted->diagnostic);
      EXPECT_EQ(vopx::kind_of_diagnostic(standard_error), predicted->kind);
      break;
    }
  }
  // explain's exit status: 0 exactly when a child would start.
  EXPECT_EQ(o.child_command_line.has_value(), tree.expect != Expect::Failure);

  // show on the record file: valid exactly when the launcher's record checks
  // pass, and otherwise the kind the launcher reports.
  const fs::path record_file = e2e::host_path(c.path(kRecord));
  if (fs::is_regular_file(record_file)) {
    const vopx::ToolResult shown = vopx::run_tool({"show", record_file.string()});
    const std::string content = text_of_file(record_file);
    const vopx::DecodedRecord decoded = vopx::decode_record(Bytes(content.begin(), content.end()));
    const std::optional<FailureKind> kind = vopx::kind_of_diagnostic(standard_error);
    const bool launcher_rejects_record =
        kind == FailureKind::MetadataInvalid || kind == FailureKind::MetadataOutOfBounds;
    EXPECT_EQ(decoded.valid, !launcher_rejects_record);
    EXPECT_EQ(shown.status, launcher_rejects_record ? vopx::kExitRejected : vopx::kExitOk);
    if (launcher_rejects_record) {
      EXPECT_EQ(decoded.failure, kind);
    }
  }

  // The Windows build of the tool, inside Wine, on the same copy.
  const std::u16string tool = c.path(u"vopx.exe");
  e2e::write_file(tool, text_of_file(e2e::setup().windows_programs / "vopx.exe"));
  const std::u16string tool_line =
      vopx::launcher_command_line(u"vopx", {u"explain", u"--command-line", tree.command_line, launcher});
  const e2e::Outcome windows = c.run(c.request(tool, tool_line));
  ASSERT_TRUE(windows.problem.empty() && windows.created && !windows.timed_out) << e2e::describe(windows);
  const vopx::ToolResult host =
      vopx::run_tool({"explain", "--command-line", e2e::utf8(tree.command_line), host_launcher.string()});
  EXPECT_EQ(windows.status, static_cast<unsigned>(host.status)) << c.standard_error();
  EXPECT_EQ(without_machine_paths(c.standard_output()), without_machine_paths(host.out));
}

INSTANTIATE_TEST_SUITE_P(Trees, Agreement, testing::ValuesIn(trees()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// The Windows build's show refuses a device or the console before any read
// (NUL answers a read as an empty file, CON by waiting for input); where Wine
// gives no console, opening CON already fails. Either way it ends at once.
TEST(WindowsTool, ShowRefusesDevicesAndTheConsole) {
  const e2e::Case c = e2e::Case::for_current_test();
  const std::u16string tool = c.path(u"vopx.exe");
  e2e::write_file(tool, text_of_file(e2e::setup().windows_programs / "vopx.exe"));
  for (const std::u16string device : {u"NUL", u"CON", u"CONIN$"}) {
    e2e::Request request = c.request(tool, u"vopx show " + device);
    request.timeout_ms = 20000;
    const e2e::Outcome run = c.run(request);
    ASSERT_TRUE(run.problem.empty() && run.created) << e2e::describe(run);
    EXPECT_FALSE(run.timed_out) << e2e::utf8(device);
    EXPECT_EQ(run.status, static_cast<unsigned>(vopx::kExitUsage)) << e2e::utf8(device) << ": " << c.standard_error();
    const std::string expected = device == u"NUL" ? "not a regular file" : "vopx: cannot read ";
    EXPECT_NE(c.standard_error().find(expected), std::string::npos) << e2e::utf8(device) << ": " << c.standard_error();
  }
}

}  // namespace
