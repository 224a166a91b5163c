// What the launcher does on a console. Wine gives processes a console only
// when it runs on a terminal, so these cases run the driver on a
// pseudo-terminal.
//
// Ctrl+C reaches the launcher and its child alike; a child that handles it
// and ends a moment later must still give the launcher its exit status.
// Ctrl+Break is not among the cases: Wine turns it into a signal that ends
// the receiving thread instead of calling the process's handler, so it
// cannot show what Windows does.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/tests/diagnostic_texts.h"
#include "tests/e2e/tests/layout.h"

namespace e2e {
namespace {

struct ControlCase {
  const char* name;
  bool through_launcher;  // else the probe is started directly, as a reference
};

void PrintTo(const ControlCase& control, std::ostream* out) { *out << control.name; }

const ControlCase kControlCases[] = {
    {"ProbeAlone", false},
    {"ThroughTheLauncher", true},
};

class CtrlC : public ::testing::TestWithParam<ControlCase> {};

TEST_P(CtrlC, ChildHandlesTheEventAndItsStatusIsKept) {
  const ControlCase& control = GetParam();
  const Case test_case = Case::for_current_test();
  Request request = probe_bin_request(test_case, control.through_launcher);
  const std::u16string ready = test_case.path(u"ready");
  (*request.environment)[u"PROBE_CTRL_C"] = ready;
  (*request.environment)[u"PROBE_EXIT"] = u"7";
  request.control_event = ControlEvent{ready, false};
  request.timeout_ms = 20000;

  const Outcome outcome = test_case.run(request, /*terminal=*/true);
  ASSERT_TRUE(outcome.problem.empty() && outcome.created) << describe(outcome);
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_TRUE(outcome.ctrl_sent) << "the child never became ready";
  EXPECT_EQ(outcome.status, 7u) << describe(outcome) << "\nlauncher stderr: " << test_case.standard_error();
}

INSTANTIATE_TEST_SUITE_P(Cases, CtrlC, ::testing::ValuesIn(kControlCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ConsoleModeCase {
  const char* name;
  bool error_on_console;
};

void PrintTo(const ConsoleModeCase& mode, std::ostream* out) { *out << mode.name; }

const ConsoleModeCase kConsoleModeCases[] = {
    {"StderrOnTheConsoleGetsVirtualTerminalProcessing", true},
    {"StderrInAFileLeavesTheConsoleAlone", false},
};

class DiagnosticConsoleMode : public ::testing::TestWithParam<ConsoleModeCase> {};

// A diagnostic on a console turns on escape-sequence processing for it
// (bit 4) and leaves it on; a diagnostic into a file touches no console.
TEST_P(DiagnosticConsoleMode, ChangesOnlyAConsoleStderr) {
  const Case test_case = Case::for_current_test();
  const Bin bin = bin_paths(test_case);
  install_launcher(bin.launcher);  // no metadata: MetadataNotFound
  Request request = test_case.request(bin.launcher, u"tool");
  if (GetParam().error_on_console) request.standard_error = StandardHandle::inherit();
  constexpr unsigned kProcessedOutputAndWrap = 3;
  request.console_mode = kProcessedOutputAndWrap;

  const Outcome outcome = test_case.run(request, /*terminal=*/true);
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << describe(outcome);
  EXPECT_EQ(outcome.status, 255u);
  ASSERT_TRUE(outcome.console_mode_before && outcome.console_mode_after) << "the driver had no console";
  EXPECT_EQ(*outcome.console_mode_before, kProcessedOutputAndWrap);
  EXPECT_EQ(*outcome.console_mode_after, GetParam().error_on_console ? kProcessedOutputAndWrap | 4 : kProcessedOutputAndWrap);
  if (!GetParam().error_on_console) {
    EXPECT_EQ(test_case.standard_error(), "error: could not find bin metadata file\n\n" + kRemapNotice);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiagnosticConsoleMode, ::testing::ValuesIn(kConsoleModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
