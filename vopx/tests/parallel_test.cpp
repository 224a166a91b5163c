// System::parallel on this build: the promises of parallel_checks.h, and a
// child made by fork, which has none of the pool's threads.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vopx/system/system.h"
#include "vopx/tests/parallel_checks.h"

namespace {

void parallel(std::size_t count, const std::function<void(std::size_t)>& task) {
  vopx::this_system().parallel(count, task);
}

TEST(Parallel, KeepsItsPromises) {
  EXPECT_EQ(parallel_checks::check(parallel, {[] { ::sched_yield(); }, vopx::pool_workers()}), "");
  const auto stamps = [](std::size_t count, const std::function<void(std::size_t)>& task) {
    vopx::this_system().parallel(count, task, vopx::System::Waits::Stamps);
  };
  EXPECT_EQ(parallel_checks::check(stamps, {[] { ::sched_yield(); }, vopx::pool_workers(true)}), "");
}

// Forked while the pool's threads are at work, each child runs its tasks
// (without taking the pool's lock, which one of them may have held); a child
// still running after a minute has hung, and is ended.
TEST(Parallel, AForkedChildTakesItsTasksAlone) {
  // The pool made first, as in any run that forks after it linked: a fork in
  // the middle of making it leaves the child waiting for that to finish.
  parallel(4 * vopx::kTasksPerWorker, [](std::size_t) {});
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop) parallel(4 * vopx::kTasksPerWorker, [](std::size_t) {});
  });
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::atomic<int> runs{0};
      parallel(1000, [&](std::size_t) { runs.fetch_add(1); });
      std::_Exit(runs == 1000 ? 0 : 1);
    }
    int status = 0;
    const bool ended = parallel_checks::wait_for({[] { ::usleep(1000); }},
                                                 [&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "round " << round << ": the child hung";
    EXPECT_TRUE(!ended || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "round " << round << ": the child did not run its 1000 tasks";
  }
  stop = true;
  busy.join();
}

}  // namespace
