// parallel_check.exe: the promises of parallel_checks.h on the Windows
// build's pool (vopx.wine.Parallel.*). Prints each failure on a line; exits 0
// when there is none, 1 otherwise.
#include <windows.h>

#include <cstdio>

#include "vopx/system/parallel.h"
#include "vopx/tests/parallel_checks.h"

int main() {
  // The calls that ask the system's files, then those that ask for stamps
  // alone, which may have more of the pool's threads.
  const auto on_pool = [](bool stamps) {
    return [stamps](std::size_t count, const std::function<void(std::size_t)>& task) {
      vopx::run_on_pool(count, task, stamps);
    };
  };
  std::string failures;
  for (const bool stamps : {false, true})
    failures += parallel_checks::check(on_pool(stamps), {[] { SwitchToThread(); }, vopx::pool_workers(stamps)});
  std::fputs(failures.c_str(), stdout);
  std::fflush(stdout);
  return failures.empty() ? 0 : 1;
}
