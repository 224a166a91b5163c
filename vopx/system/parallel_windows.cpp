// The pool's threads on Windows: the system's own (this build's C++ library
// has no threads, locks or conditions).
#include <windows.h>

#include "vopx/system/parallel.h"

namespace vopx {
namespace {

struct WindowsThreads {
  // Under Wine every file call waits on its one server, and more threads
  // only queue there: a cold link of the real tree took 0.80 of the time of
  // 8 threads with 4 (1: 1.6, 16: 2.0; docs/performance.md). Windows itself
  // is not measured here.
  static constexpr std::size_t kWorkers = 4;
  // A stamp by name asks no server: the nothing-changed run of the real
  // tree took 76 ms with 8 against 83 with 4 (docs/performance.md).
  static constexpr std::size_t kStampWorkers = 8;
  struct Condition {
    CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
  };
  void lock() { AcquireSRWLockExclusive(&srw); }
  void unlock() { ReleaseSRWLockExclusive(&srw); }
  void wait(Condition& c) { SleepConditionVariableSRW(&c.condition, &srw, INFINITE, 0); }
  static void wake_one(Condition& c) { WakeConditionVariable(&c.condition); }
  static void wake_all(Condition& c) { WakeAllConditionVariable(&c.condition); }
  static void start(void (*run)(void*), void* argument) {
    struct Start {
      void (*run)(void*);
      void* argument;
    };
    const auto thread = [](void* start) -> DWORD {
      const Start s = *static_cast<Start*>(start);
      delete static_cast<Start*>(start);
      s.run(s.argument);
      return 0;
    };
    Start* start = new Start{run, argument};
    // No thread now: the calls' own threads take every task.
    if (HANDLE handle = CreateThread(nullptr, 0, thread, start, 0, nullptr)) {
      CloseHandle(handle);
    } else {
      delete start;
    }
  }
  SRWLOCK srw = SRWLOCK_INIT;
};

}  // namespace

void run_on_pool(std::size_t count, const std::function<void(std::size_t)>& task, bool stamps) {
  static WorkerPool<WindowsThreads>& pool = *new WorkerPool<WindowsThreads>;
  pool.run(count, task, stamps ? WindowsThreads::kStampWorkers : WindowsThreads::kWorkers);
}

std::size_t pool_workers(bool stamps) { return stamps ? WindowsThreads::kStampWorkers : WindowsThreads::kWorkers; }

}  // namespace vopx
