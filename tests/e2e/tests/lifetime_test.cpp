// The bin's process tree ends with the launcher: ended from outside while its
// child runs, the launcher takes the child and the child's descendants with
// it, except one that asked to break away; a child that ends on its own
// leaves what it started running.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/tests/layout.h"

namespace e2e {
namespace {

enum class Grandchild { None, InJob, BreaksAway };

struct LifetimeCase {
  const char* name;
  bool through_launcher;  // else the probe is started directly, as a reference
  Grandchild grandchild;
  bool ended_from_outside;  // else the child exits with 3 on its own
  bool child_survives;
  bool grandchild_survives;
};

void PrintTo(const LifetimeCase& c, std::ostream* out) { *out << c.name; }

const LifetimeCase kLifetimeCases[] = {
    {"EndedLauncherEndsItsChild", true, Grandchild::None, true, false, false},
    {"EndedLauncherEndsChildAndGrandchild", true, Grandchild::InJob, true, false, false},
    {"GrandchildThatBreaksAwaySurvives", true, Grandchild::BreaksAway, true, false, true},
    {"ChildThatExitsLeavesItsGrandchildRunning", true, Grandchild::InJob, false, false, true},
    // Without the launcher nothing ties the tree together: ending the parent
    // leaves its child running. Shows the watch sees a survivor.
    {"ReferenceEndedParentLeavesItsChild", false, Grandchild::InJob, true, false, true},
};

class Lifetime : public ::testing::TestWithParam<LifetimeCase> {};

TEST_P(Lifetime, TreeEndsWithTheLauncherOnlyWhileItWaits) {
  const LifetimeCase& c = GetParam();
  const Case test_case = Case::for_current_test();
  const std::u16string pids = test_case.path(u"pids");
  make_directory(pids);

  Request request = probe_bin_request(test_case, c.through_launcher);
  std::map<std::u16string, std::u16string>& environment = *request.environment;
  environment[u"PROBE_PID_DIR"] = pids;
  // A survivor sleeps far beyond the watch and is ended by it.
  environment[u"PROBE_GRANDCHILD_SLEEP_MS"] = u"300000";
  if (c.grandchild != Grandchild::None) environment[u"PROBE_SPAWN"] = c.grandchild == Grandchild::InJob ? u"1" : u"breakaway";
  if (c.ended_from_outside) {
    const std::u16string ready = test_case.path(u"ready");
    environment[u"PROBE_READY"] = ready;
    environment[u"PROBE_SLEEP_MS"] = u"30000";
    request.terminate_when_ready = ready;
  } else {
    environment[u"PROBE_EXIT"] = u"3";
  }
  // An end is waited for, ten seconds at most; a survivor is one still
  // running then, which it is by construction unless something ended it.
  request.watch = Watch{pids, 10000u};
  request.timeout_ms = 20000;

  const Outcome outcome = test_case.run(request);
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << describe(outcome);
  if (c.ended_from_outside) {
    EXPECT_TRUE(outcome.terminated) << describe(outcome);
  } else {
    EXPECT_EQ(outcome.status, 3u) << describe(outcome);
  }
  ASSERT_EQ(outcome.watched.size(), c.grandchild == Grandchild::None ? 1u : 2u) << describe(outcome);
  for (const auto& [process, ended] : outcome.watched) {
    const bool survives = process.rfind("grandchild-", 0) == 0 ? c.grandchild_survives : c.child_survives;
    EXPECT_EQ(ended, !survives) << process << ": " << describe(outcome);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Lifetime, ::testing::ValuesIn(kLifetimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A caller that keeps its own tree in a kill-on-close job that allows no
// breakaway: the launcher's child still runs, and its status passes.
TEST(CallerJob, ChildRunsInsideTheCallersJobAndItsStatusPasses) {
  const Case test_case = Case::for_current_test();
  Request request = probe_bin_request(test_case, /*through_launcher=*/true);
  (*request.environment)[u"PROBE_EXIT"] = u"C0000005";
  request.in_caller_job = true;

  const Outcome outcome = test_case.run(request);
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << describe(outcome);
  EXPECT_TRUE(outcome.in_caller_job);
  EXPECT_EQ(outcome.status, 0xC0000005u) << describe(outcome);
  const std::optional<ProbeReport> report = test_case.report();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->command_line, u"\"" + bin_paths(test_case).node_modules + u"\\pkg\\cli.exe\" a");
}

}  // namespace
}  // namespace e2e
