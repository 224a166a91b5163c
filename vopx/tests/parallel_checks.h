// What System::parallel promises, checked the same way on both builds (the
// host's vopx.Parallel.* and windows/parallel_check.exe under Wine): every
// task once, several threads at once where there are tasks enough, the same
// few threads for every call of a run, calls inside tasks, and a task's
// exception. Nothing is timed: where threads must meet, a task waits for the
// other (up to a minute, then the check fails rather than hangs).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vopx/system/parallel.h"

namespace parallel_checks {

using Parallel = std::function<void(std::size_t, const std::function<void(std::size_t)>&)>;

// What the checks need of the system, without the C++ library's threads
// (the Windows build has none): giving up the processor for a moment, and
// the most threads a call may run on.
struct Platform {
  std::function<void()> yield;
  std::size_t workers;
};

// A number for the thread that calls, never 0 and never one an ended thread
// had (a system's thread ids come back).
inline unsigned long long thread_id() {
  static std::atomic<unsigned long long> last{0};
  thread_local const unsigned long long number = last.fetch_add(1) + 1;
  return number;
}

// Waits until `done` says so; false after a minute.
template <typename Done>
bool wait_for(const Platform& platform, Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    platform.yield();
  }
  return true;
}

// The distinct threads seen, without a lock.
class Threads {
 public:
  void seen(unsigned long long id) {
    for (std::atomic<unsigned long long>& slot : slots_) {
      unsigned long long there = 0;
      if (slot.compare_exchange_strong(there, id) || there == id) return;
    }
    overflow_ = true;
  }
  std::size_t count() const {
    std::size_t n = 0;
    for (const std::atomic<unsigned long long>& slot : slots_) n += slot.load() != 0;
    return overflow_ ? n + 1 : n;
  }

 private:
  std::atomic<unsigned long long> slots_[64] = {};
  std::atomic<bool> overflow_{false};
};

// The failures, one a line; empty when every promise holds.
inline std::string check(const Parallel& parallel, const Platform& platform) {
  std::string failures;
  const auto fail = [&](const std::string& what) { failures += what + "\n"; };

  // Every task once, whatever the count.
  for (const std::size_t count : {0u, 1u, 7u, 8u, 9u, 64u, 1000u, 100000u}) {
    std::vector<std::atomic<int>> runs(count);
    parallel(count, [&](std::size_t i) { runs[i].fetch_add(1); });
    for (std::size_t i = 0; i < count; ++i)
      if (runs[i].load() != 1) {
        fail(std::to_string(count) + " tasks: task " + std::to_string(i) + " ran " + std::to_string(runs[i].load()) +
             " times");
        break;
      }
  }

  // Tasks enough for two threads: the first waits for one taken by another thread.
  {
    const unsigned long long caller = thread_id();
    std::atomic<bool> other{false};
    std::atomic<bool> met{true};
    parallel(2 * vopx::kTasksPerWorker, [&](std::size_t i) {
      if (thread_id() != caller) other = true;
      if (i == 0 && !wait_for(platform, [&] { return other.load(); })) met = false;
    });
    if (!met) fail("tasks for two threads: no task ran on another thread within a minute");
  }

  // One pool for the run: many calls, never more threads than the workers.
  {
    Threads threads;
    for (int call = 0; call < 2000; ++call)
      parallel(platform.workers * vopx::kTasksPerWorker, [&](std::size_t) { threads.seen(thread_id()); });
    if (threads.count() > platform.workers)
      fail("2000 calls ran on " + std::to_string(threads.count()) + " threads, more than " +
           std::to_string(platform.workers));
  }

  // Calls inside tasks, two deep: every inner task once, and no call waits
  // for a thread that waits for it.
  {
    constexpr std::size_t kOuter = 40, kInner = 40;
    std::vector<std::atomic<int>> runs(kOuter * kInner * kInner);
    parallel(kOuter, [&](std::size_t i) {
      parallel(kInner, [&](std::size_t j) {
        parallel(kInner, [&](std::size_t k) { runs[(i * kInner + j) * kInner + k].fetch_add(1); });
      });
    });
    for (std::size_t i = 0; i < runs.size(); ++i)
      if (runs[i].load() != 1) {
        fail("calls inside tasks: inner task " + std::to_string(i) + " ran " + std::to_string(runs[i].load()) +
             " times");
        break;
      }
  }

  // A task's exception comes out of the call once every task begun has returned.
  {
    std::atomic<int> begun{0}, ended{0};
    int at_return = -1;
    std::string what;
    try {
      parallel(1000, [&](std::size_t i) {
        begun.fetch_add(1);
        if (i == 10) {
          ended.fetch_add(1);
          throw std::runtime_error("task 10");
        }
        platform.yield();
        ended.fetch_add(1);
      });
    } catch (const std::runtime_error& error) {
      what = error.what();
      at_return = begun.load() - ended.load();
    }
    if (what != "task 10") fail("a task's exception did not come out of the call: \"" + what + "\"");
    if (at_return != 0) fail("the call returned with " + std::to_string(at_return) + " tasks still running");
    // The pool still works afterwards.
    std::atomic<int> after{0};
    parallel(100, [&](std::size_t) { after.fetch_add(1); });
    if (after.load() != 100) fail("after an exception: " + std::to_string(after.load()) + " of 100 tasks ran");
  }
  return failures;
}

}  // namespace parallel_checks
