// The pool's threads on Windows: the system's own (this build's C++ library
// has no threads, locks or conditions).
#include <windows.h>

#include "vopx/system/parallel.h"

namespace vopx {
namespace {

struct WindowsThreads {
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

void run_on_pool(std::size_t count, const std::function<void(std::size_t)>& task) {
  static WorkerPool<WindowsThreads>& pool = *new WorkerPool<WindowsThreads>;
  pool.run(count, task);
}

}  // namespace vopx
