// parallel_check.exe: the promises of parallel_checks.h on the Windows
// build's pool (vopx.wine.Parallel.*). Prints each failure on a line; exits 0
// when there is none, 1 otherwise.
#include <windows.h>

#include <cstdio>

#include "vopx/system/parallel.h"
#include "vopx/tests/parallel_checks.h"

int main() {
  const std::string failures = parallel_checks::check(vopx::run_on_pool, {[] { SwitchToThread(); }, vopx::pool_workers()});
  std::fputs(failures.c_str(), stdout);
  std::fflush(stdout);
  return failures.empty() ? 0 : 1;
}
