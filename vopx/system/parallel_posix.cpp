// The pool's threads on POSIX: the C++ library's.
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "vopx/system/parallel.h"

namespace vopx {
namespace {

struct PosixThreads {
  // The waits are in the kernel, which serves them side by side: with 12 a
  // cold link of the real tree took 0.96 of its time with 8 (4: 1.15, 16:
  // 0.98; docs/performance.md).
  static constexpr std::size_t kWorkers = 12;
  static constexpr std::size_t kStampWorkers = kWorkers;
  struct Condition {
    std::condition_variable condition;
  };
  void lock() { mutex.lock(); }
  void unlock() { mutex.unlock(); }
  void wait(Condition& c) {
    std::unique_lock<std::mutex> held(mutex, std::adopt_lock);
    c.condition.wait(held);
    held.release();
  }
  static void wake_one(Condition& c) { c.condition.notify_one(); }
  static void wake_all(Condition& c) { c.condition.notify_all(); }
  static void start(void (*run)(void*), void* argument) {
    try {
      std::thread(run, argument).detach();
    } catch (const std::system_error&) {
      // No thread now: the calls' own threads take every task.
    }
  }
  std::mutex mutex;
};

}  // namespace

void run_on_pool(std::size_t count, const std::function<void(std::size_t)>& task, bool stamps) {
  static WorkerPool<PosixThreads>& pool = *new WorkerPool<PosixThreads>;
  // A child made by fork has none of the pool's threads, and its lock may have
  // been held by one of them: the child takes its tasks alone.
  static const pid_t owner = ::getpid();
  if (::getpid() != owner) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  pool.run(count, task, stamps ? PosixThreads::kStampWorkers : PosixThreads::kWorkers);
}

std::size_t pool_workers(bool stamps) { return stamps ? PosixThreads::kStampWorkers : PosixThreads::kWorkers; }

}  // namespace vopx
