// Case folding under Wine: windows_case_check.exe asks Windows itself about
// every UTF-16 unit (CompareStringOrdinal ignoring case, and os_name_key) and
// hands back the OS's key of each; the host build's table must give the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/e2e/harness.h"
#include "vopx/system/windows_case.h"

namespace {

std::string hex(unsigned unit) {
  char text[8];
  std::snprintf(text, sizeof text, "U+%04X", unit);
  return text;
}

TEST(WindowsCase, TheOsFoldsEveryUnitAsTheHostTable) {
  const e2e::Case c = e2e::Case::for_current_test();
  e2e::install_program("windows_case_check.exe", c.path(u"windows_case_check.exe"));

  const std::u16string keys_file = c.path(u"keys.bin");
  const e2e::Outcome outcome =
      c.run(c.request(c.path(u"windows_case_check.exe"), u"windows_case_check " + keys_file));
  ASSERT_TRUE(outcome.problem.empty() && outcome.created && !outcome.timed_out) << e2e::describe(outcome);
  // Each difference the OS found is a line of its output.
  EXPECT_EQ(outcome.status, 0u) << c.standard_output() << c.standard_error();

  const std::optional<std::string> keys = e2e::read_file(keys_file);
  ASSERT_TRUE(keys.has_value()) << c.standard_output();
  ASSERT_EQ(keys->size(), 2u * 0x10000);
  std::string differences;
  unsigned count = 0;
  for (unsigned u = 0; u <= 0xFFFF; ++u) {
    const auto byte = [&](unsigned i) { return static_cast<unsigned>(static_cast<unsigned char>((*keys)[i])); };
    const unsigned os = byte(2 * u) | byte(2 * u + 1) << 8;
    const unsigned host = vopx::windows_upcase(static_cast<char16_t>(u));
    if (os != host && ++count <= 100) differences += hex(u) + ": Windows " + hex(os) + ", host " + hex(host) + "\n";
  }
  EXPECT_EQ(count, 0u) << differences;
}

}  // namespace
