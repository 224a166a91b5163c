// The neutral flavour (launcher-neutral.exe): the launch is the default
// launcher's, and every failure gives the same message with a closing text
// that names no product: the notice of damaged files, or for a missing
// program nothing more.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "launcher/diagnostics/failure.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/tests/diagnostic_texts.h"
#include "tests/e2e/tests/layout.h"

namespace e2e {
namespace {

Bin neutral_bin(const Case& test_case, const std::optional<vopx::BinRecord>& record) {
  const Bin bin = bin_paths(test_case);
  install_neutral_launcher(bin.launcher);
  if (record) write_record(bin.metadata, *record);
  return bin;
}

struct NeutralCase {
  const char* name;
  std::function<Bin(const Case&)> arrange;
  std::string diagnostic;
};

void PrintTo(const NeutralCase& c, std::ostream* out) { *out << c.name; }

const NeutralCase kCases[] = {
    {"NoMetadataFile", [](const Case& c) { return neutral_bin(c, std::nullopt); },
     expected::neutral_diagnostic(FailureKind::MetadataNotFound)},
    {"CorruptRecord",
     [](const Case& c) {
       const Bin bin = neutral_bin(c, std::nullopt);
       write_file(bin.metadata, std::string("xx"));
       return bin;
     },
     expected::neutral_diagnostic(FailureKind::MetadataInvalid)},
    {"ExecutableMissing", [](const Case& c) { return neutral_bin(c, direct_record(u"pkg\\cli.exe")); },
     expected::neutral_diagnostic(FailureKind::ExecutableMissing)},
    // vop.exe is on PATH and must not be tried: 0xAB34.
    {"InterpreterMissing_xAB34",
     [](const Case& c) {
       install_probe(c.bin_directory() + u"\\vop.exe");
       return neutral_bin(c, interpreter_record(u"pkg\\cli.js", u"node "));
     },
     expected::neutral_diagnostic(FailureKind::InterpreterNotFound, "node")},
    {"RuntimeMissing_xAB36",
     [](const Case& c) { return neutral_bin(c, interpreter_record(u"pkg\\cli.js", u"node ", true)); },
     expected::neutral_diagnostic(FailureKind::RuntimeNotInstalled)},
    {"RuntimeIsTheInterpreter_xAB35",
     [](const Case& c) { return neutral_bin(c, interpreter_record(u"pkg\\cli.js", u"vop ", false, true)); },
     expected::neutral_diagnostic(FailureKind::RuntimeNotInstalled)},
};

class Neutral : public ::testing::TestWithParam<NeutralCase> {};

TEST_P(Neutral, WritesItsDiagnosticAndExits255) {
  const Case test_case = Case::for_current_test();
  const Bin bin = GetParam().arrange(test_case);
  const Outcome outcome = test_case.run(test_case.request(bin.launcher, u"tool a"));
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << describe(outcome);
  EXPECT_EQ(outcome.status, 255u);
  EXPECT_EQ(test_case.standard_error(), GetParam().diagnostic);
  EXPECT_FALSE(test_case.report().has_value()) << "a program ran";
}

INSTANTIATE_TEST_SUITE_P(Cases, Neutral, ::testing::ValuesIn(kCases), [](const auto& info) { return info.param.name; });

// The flavour changes no launch: the interpreter, and with it the runtime
// retry, start as from the default launcher.
TEST(NeutralLaunch, StartsTheInterpreterAndRetriesTheRuntime) {
  const Case test_case = Case::for_current_test();
  const Bin bin = neutral_bin(test_case, interpreter_record(u"pkg\\cli.js", u"node ", true));
  install_probe(test_case.bin_directory() + u"\\vop.exe");
  Outcome outcome = test_case.run(test_case.request(bin.launcher, u"tool a"));
  // Wine fails a start now and then under load (error 1359): once more, on exactly that.
  if (outcome.created && outcome.status == 255 && test_case.standard_error() == "could not create process\n\n")
    outcome = test_case.run(test_case.request(bin.launcher, u"tool a"));
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << describe(outcome);
  EXPECT_EQ(outcome.status, 0u) << test_case.standard_error();
  const std::optional<ProbeReport> report = test_case.report();
  ASSERT_TRUE(report.has_value()) << test_case.standard_error();
  EXPECT_EQ(report->command_line, u"vop \"" + bin.node_modules + u"\\pkg\\cli.js\" a");

  install_probe(test_case.bin_directory() + u"\\node.exe");
  outcome = test_case.run(test_case.request(bin.launcher, u"tool a"));
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << describe(outcome);
  const std::optional<ProbeReport> with_node = test_case.report();
  ASSERT_TRUE(with_node.has_value()) << test_case.standard_error();
  EXPECT_EQ(with_node->image, test_case.bin_directory() + u"\\node.exe");
}

}  // namespace
}  // namespace e2e
