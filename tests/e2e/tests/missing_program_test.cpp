// What the launcher does when the program at the head of the child command
// line cannot be found: name what is missing, or start the runtime `vop` in
// a missing interpreter's place when the record allows it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/tests/diagnostic_texts.h"
#include "tests/e2e/tests/layout.h"

namespace e2e {
namespace {

struct Flags {
  bool runtime_fallback;
  bool interpreter_is_runtime;
};

std::string flags_name(bool has_interpreter, Flags flags) {
  char name[16];
  std::snprintf(name, sizeof name, "xAB3%X",
                (has_interpreter ? 4 : 0) | (flags.runtime_fallback ? 2 : 0) | (flags.interpreter_is_runtime ? 1 : 0));
  return name;
}

const Flags kAllFlags[] = {{false, false}, {false, true}, {true, false}, {true, true}};

void PrintTo(const Flags& flags, std::ostream* out) {
  *out << "runtime_fallback=" << flags.runtime_fallback << " interpreter_is_runtime=" << flags.interpreter_is_runtime;
}

// Stand-ins that a wrong decision would start: any of them running leaves a
// report behind.
void put_runtime_on_path(const Case& test_case) { install_probe(test_case.bin_directory() + u"\\vop.exe"); }

void expect_failure(const Case& test_case, const Outcome& outcome, const std::string& diagnostic) {
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << describe(outcome);
  EXPECT_EQ(outcome.status, 255u);
  EXPECT_EQ(test_case.standard_error(), diagnostic);
  EXPECT_FALSE(test_case.report().has_value()) << "a program ran";
}

class ExecutableGone : public ::testing::TestWithParam<Flags> {};

// The direct layout never falls back, whatever the other two bits say.
TEST_P(ExecutableGone, IsReportedAsMissing) {
  const Case test_case = Case::for_current_test();
  vopx::BinRecord record = direct_record(u"pkg\\cli.exe");
  record.runtime_fallback = GetParam().runtime_fallback;
  record.interpreter_is_runtime = GetParam().interpreter_is_runtime;
  const Bin bin = lay_out_bin(test_case, record);
  put_runtime_on_path(test_case);
  install_probe(test_case.bin_directory() + u"\\cli.exe");  // found by name only, never by this path
  const Outcome outcome = test_case.run(test_case.request(bin.launcher, u"tool a"));
  expect_failure(test_case, outcome, remap_diagnostic("bin executable does not exist on disk"));
}

INSTANTIATE_TEST_SUITE_P(Flags, ExecutableGone, ::testing::ValuesIn(kAllFlags),
                         [](const auto& info) { return flags_name(false, info.param); });

class InterpreterPresent : public ::testing::TestWithParam<Flags> {};

// The fallback bits matter only when the interpreter is missing.
TEST_P(InterpreterPresent, RunsWhateverTheFallbackBits) {
  const Case test_case = Case::for_current_test();
  const Bin bin = lay_out_bin(test_case, interpreter_record(u"pkg\\cli.js", u"node ", GetParam().runtime_fallback,
                                                            GetParam().interpreter_is_runtime));
  install_probe(test_case.bin_directory() + u"\\node.exe");
  put_runtime_on_path(test_case);
  const Outcome outcome = test_case.run(test_case.request(bin.launcher, u"tool a"));
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << describe(outcome);
  EXPECT_EQ(outcome.status, 0u) << test_case.standard_error();
  const std::optional<ProbeReport> report = test_case.report();
  ASSERT_TRUE(report.has_value()) << test_case.standard_error();
  EXPECT_EQ(report->image, test_case.bin_directory() + u"\\node.exe");
}

INSTANTIATE_TEST_SUITE_P(Flags, InterpreterPresent, ::testing::ValuesIn(kAllFlags),
                         [](const auto& info) { return flags_name(true, info.param); });

struct NameCase {
  const char* name;
  std::u16string interpreter_command;
  std::string shown;  // each unit's low seven bits, up to the first space, at most 512
};

void PrintTo(const NameCase& name, std::ostream* out) { *out << name.name; }

const NameCase kNameCases[] = {
    {"PlainName", u"node ", "node"},
    {"NameWithArguments", u"deno run -A ", "deno"},
    {"LeadingSpaceGivesEmptyName", u" node ", ""},
    {"NonAsciiKeepsLowSevenBits", u"nod\u00e9 ", "nod\x69"},
    {"SurrogatePairKeepsLowSevenBits", u"n\U0001F600 ", std::string("n\x3d\0", 3)},
    {"LongNameCutAt512", std::u16string(600, u'q') + u" ", std::string(512, 'q')},
};

class InterpreterMissing : public ::testing::TestWithParam<NameCase> {};

// Flags 0xAB34: the diagnostic names the interpreter, and the runtime on
// PATH is not tried.
TEST_P(InterpreterMissing, IsNamedInTheDiagnostic) {
  const NameCase& name = GetParam();
  const Case test_case = Case::for_current_test();
  const Bin bin = lay_out_bin(test_case, interpreter_record(u"pkg\\cli.js", name.interpreter_command));
  put_runtime_on_path(test_case);
  const Outcome outcome = test_case.run(test_case.request(bin.launcher, u"tool a"));
  expect_failure(test_case, outcome, interpreter_not_found(name.shown));
}

INSTANTIATE_TEST_SUITE_P(Names, InterpreterMissing, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RuntimeMissingCase {
  const char* name;
  Flags flags;
  bool runtime_on_path;
};

void PrintTo(const RuntimeMissingCase& runtime, std::ostream* out) { *out << runtime.name; }

const RuntimeMissingCase kRuntimeMissingCases[] = {
    {"FallbackWithoutRuntime_xAB36", {true, false}, false},
    {"FallbackWithoutRuntime_xAB37", {true, true}, false},
    {"InterpreterIsRuntimeFailsAtOnce_xAB35", {false, true}, true},  // vop is there but not tried
};

class RuntimeMissing : public ::testing::TestWithParam<RuntimeMissingCase> {};

TEST_P(RuntimeMissing, EndsWithTheInstallHint) {
  const RuntimeMissingCase& runtime = GetParam();
  const Case test_case = Case::for_current_test();
  const Bin bin = lay_out_bin(test_case, interpreter_record(u"pkg\\cli.js", u"node ", runtime.flags.runtime_fallback,
                                                            runtime.flags.interpreter_is_runtime));
  if (runtime.runtime_on_path) put_runtime_on_path(test_case);
  const Outcome outcome = test_case.run(test_case.request(bin.launcher, u"tool a"));
  expect_failure(test_case, outcome, kRuntimeNotInstalled);
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeMissing, ::testing::ValuesIn(kRuntimeMissingCases),
                         [](const auto& info) { return std::string(info.param.name); });

class RuntimeRetry : public ::testing::TestWithParam<std::tuple<Flags, std::uint32_t>> {};

// The runtime takes the interpreter's place: `vop` over the four-unit name,
// the rest of the command line, and everything else the launcher passes on.
TEST_P(RuntimeRetry, RunsVopWithTheRestOfTheCommandLine) {
  const auto& [flags, status] = GetParam();
  const Case test_case = Case::for_current_test();
  const Bin bin = lay_out_bin(test_case, interpreter_record(u"pkg\\cli.js", u"node ", flags.runtime_fallback,
                                                            flags.interpreter_is_runtime));
  put_runtime_on_path(test_case);
  write_file(test_case.path(u"stdin"), std::string("to the runtime\r\n"));
  const std::u16string work = test_case.path(u"w\u00f6rk");
  make_directory(work);
  Request request = test_case.request(bin.launcher, u"tool   a  \u00e9\U0001F600");
  request.current_directory = work;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", status);
  (*request.environment)[u"PROBE_EXIT"] = utf16(hex);
  (*request.environment)[u"E2E_VALUE"] = u"runtime \u00e4";
  (*request.environment)[u"PROBE_STDERR"] = u"runtime stderr";

  Outcome outcome = test_case.run(request);
  // Wine fails a start now and then under load (error 1359); this launcher
  // starts twice, so it meets that more often: once more, on exactly that.
  if (outcome.created && outcome.status == 255 && test_case.standard_error() == "could not create process\n\n")
    outcome = test_case.run(request);
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << describe(outcome);
  EXPECT_EQ(outcome.status, status) << test_case.standard_error();
  const std::optional<ProbeReport> report = test_case.report();
  ASSERT_TRUE(report.has_value()) << test_case.standard_error();
  const std::u16string expected = u"vop \"" + bin.node_modules + u"\\pkg\\cli.js\" a  \u00e9\U0001F600";
  EXPECT_EQ(report->command_line, expected) << printable(report->command_line) << "\n" << printable(expected);
  EXPECT_EQ(report->image, test_case.bin_directory() + u"\\vop.exe");
  EXPECT_EQ(report->current_directory, work);
  EXPECT_EQ(report->variable, std::optional<std::u16string>(u"runtime \u00e4"));
  EXPECT_EQ(test_case.standard_output(), "to the runtime\r\n");
  EXPECT_EQ(test_case.standard_error(), "runtime stderr");
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeRetry,
                         ::testing::Combine(::testing::Values(Flags{true, false}, Flags{true, true}),
                                            ::testing::Values(0u, 3u, 0xC0000005u, 0xFFFFFFFFu)),
                         [](const auto& info) {
                           char status[16];
                           std::snprintf(status, sizeof status, "_x%08X", std::get<1>(info.param));
                           return flags_name(true, std::get<0>(info.param)) + status;
                         });

}  // namespace
}  // namespace e2e
