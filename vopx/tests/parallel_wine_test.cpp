// The Windows build's pool of threads under Wine: parallel_check.exe runs the
// promises of parallel_checks.h on it and prints what fails.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace {

TEST(Parallel, TheWindowsPoolKeepsItsPromises) {
  const e2e::Case c = e2e::Case::for_current_test();
  e2e::install_program("parallel_check.exe", c.path(u"parallel_check.exe"));
  const e2e::Outcome outcome = c.run(c.request(c.path(u"parallel_check.exe"), u"parallel_check"));
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << e2e::describe(outcome);
  EXPECT_EQ(outcome.status, 0u) << c.standard_output() << c.standard_error();
}

}  // namespace
