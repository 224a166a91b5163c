// libFuzzer entry for vopx link's rules on names, paths and first lines (see
// bin_rules_oracle.h): no crash, and nothing they promise to refuse accepted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/bin_rules_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string why = fuzz::check_bin_rules(data, size);
  if (!why.empty()) {
    std::fputs(why.c_str(), stderr);
    std::abort();
  }
  return 0;
}
