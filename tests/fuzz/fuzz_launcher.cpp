// libFuzzer entry: one input is one whole launch on the fake platform (see
// input.h), checked against the oracle after every run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/input.h"
#include "tests/fuzz/oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string why = fuzz::run_and_check(fuzz::decode(data, size));
  if (!why.empty()) {
    std::fputs(why.c_str(), stderr);
    std::abort();
  }
  return 0;
}
