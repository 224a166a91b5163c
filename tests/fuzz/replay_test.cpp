// Replays the seed corpus and every input the fuzzer ever failed on through
// the same check as the fuzzer, under whichever compiler and sanitizers the
// build uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/fuzz/bin_rules_oracle.h"
#include "tests/fuzz/input.h"
#include "tests/fuzz/oracle.h"

namespace {

std::vector<std::filesystem::path> inputs() {
  std::vector<std::filesystem::path> found;
  for (const char* dir : {FUZZ_CORPUS_DIR, FUZZ_REGRESSIONS_DIR}) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file()) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// One test over every file, read when it runs, so that a new input counts
// without a rebuild; a failure names its file.
TEST(Replay, EveryInputMatchesTheOracle) {
  const std::vector<std::filesystem::path> files = inputs();
  ASSERT_FALSE(files.empty()) << "no inputs in " << FUZZ_CORPUS_DIR;
  for (const std::filesystem::path& path : files) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(fuzz::run_and_check(fuzz::decode(bytes.data(), bytes.size())), "") << path;
  }
}

TEST(Replay, EveryBinRulesInputKeepsThePromises) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(FUZZ_BIN_RULES_CORPUS_DIR)) files.push_back(entry.path());
  ASSERT_FALSE(files.empty());
  for (const std::filesystem::path& path : files) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(fuzz::check_bin_rules(bytes.data(), bytes.size()), "") << path;
  }
}

}  // namespace
