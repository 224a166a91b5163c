// Replays the seed corpus and every input the fuzzer ever failed on through
// the same check as the fuzzer, under whichever compiler and sanitizers the
// build uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/input.h"
#include "fuzz/oracle.h"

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

class Replay : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(Replay, LaunchMatchesOracle) {
  std::ifstream file(GetParam(), std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(fuzz::run_and_check(fuzz::decode(bytes.data(), bytes.size())), "");
}

std::string test_name(const testing::TestParamInfo<std::filesystem::path>& info) {
  std::string name = info.param.parent_path().filename().string() + "_" + info.param.filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, Replay, testing::ValuesIn(inputs()), test_name);

}  // namespace
