// The Windows build's pool of threads under Wine: parallel_check.exe runs the
// promises of parallel_checks.h on it and prints what fails.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/harness.h"

namespace {

TEST(Parallel, TheWindowsPoolKeepsItsPromises) {
  const e2e::Case c = e2e::Case::for_current_test();
  std::ifstream program(e2e::setup().windows_programs / "parallel_check.exe", std::ios::binary);
  std::stringstream bytes;
  bytes << program.rdbuf();
  e2e::write_file(c.path(u"parallel_check.exe"), bytes.str());
  const e2e::Outcome outcome = c.run(c.request(c.path(u"parallel_check.exe"), u"parallel_check"));
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << e2e::describe(outcome);
  EXPECT_EQ(outcome.status, 0u) << c.standard_output() << c.standard_error();
}

}  // namespace
