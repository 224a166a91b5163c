// The contract tests of the tool's system (vopx/tests/contract/) on the
// Windows build: system_contract.exe run under Wine through driver.exe, with
// the links laid out first by the host (links.h), since a Windows program
// under Wine cannot make them. Each failure is in its output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/harness.h"
#include "vopx/tests/contract/lay_out_links.h"

namespace {

TEST(SystemContract, HoldsOnTheWindowsBuild) {
  const e2e::Case c = e2e::Case::for_current_test();
  std::ifstream program(e2e::setup().windows_programs / "system_contract.exe", std::ios::binary);
  std::stringstream bytes;
  bytes << program.rdbuf();
  ASSERT_FALSE(bytes.str().empty()) << "no system_contract.exe";
  e2e::write_file(c.path(u"system_contract.exe"), bytes.str());
  contract::lay_out_links(e2e::host_path(c.path(u"links")));
  e2e::make_directory(c.path(u"scratch"));

  e2e::Request request = c.request(
      c.path(u"system_contract.exe"),
      u"system_contract --scratch " + c.path(u"scratch") + u" --links " + c.path(u"links"));
  request.timeout_ms = 240000;
  const e2e::Outcome outcome = c.run(request);
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << e2e::describe(outcome);
  EXPECT_EQ(outcome.status, 0u) << c.standard_output() << c.standard_error();
  EXPECT_NE(c.standard_output().find("[  PASSED  ]"), std::string::npos) << c.standard_output();
  EXPECT_EQ(c.standard_output().find("SKIPPED"), std::string::npos) << "a contract test was skipped:\n"
                                                                   << c.standard_output();
}

}  // namespace
