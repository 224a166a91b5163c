// Ctrl+C reaches the launcher and its child alike. A child that handles the
// event and ends a moment later must still give the launcher its exit
// status. Wine delivers console events only on a terminal, so these cases run
// the driver on a pseudo-terminal. Ctrl+Break is not among them: Wine turns
// it into a signal that ends the receiving thread instead of calling the
// process's handler, so it cannot show what Windows does.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.h"
#include "e2e/tests/layout.h"

namespace e2e {
namespace {

struct ControlCase {
  const char* name;
  bool through_launcher;  // else the probe is started directly, as a reference
  bool ctrl_break;
};

const ControlCase kControlCases[] = {
    {"ProbeAloneCtrlC", false, false},
    {"LauncherCtrlC", true, false},
};

class ConsoleControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ConsoleControl, ChildHandlesTheEventAndItsStatusIsKept) {
  const ControlCase& control = GetParam();
  const Case test_case = Case::for_current_test();
  const Bin bin = lay_out_bin(test_case, direct_record(u"pkg\\cli.exe"));
  const std::u16string child = bin.node_modules + u"\\pkg\\cli.exe";
  install_probe(child);

  Request request = control.through_launcher ? test_case.request(bin.launcher, u"tool a")
                                             : test_case.request(child, u"cli a");
  const std::u16string ready = test_case.path(u"ready");
  (*request.environment)[u"PROBE_CTRL_C"] = ready;
  (*request.environment)[u"PROBE_EXIT"] = u"7";
  request.control_event = ControlEvent{ready, control.ctrl_break};
  request.timeout_ms = 20000;

  const Outcome outcome = test_case.run(request, /*terminal=*/true);
  ASSERT_TRUE(outcome.problem.empty() && outcome.created) << describe(outcome);
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_TRUE(outcome.ctrl_sent) << "the child never became ready";
  EXPECT_EQ(outcome.status, 7u) << describe(outcome) << "\nlauncher stderr: " << test_case.standard_error();
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleControl, ::testing::ValuesIn(kControlCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
