// What both builds' System::parallel share: one pool of threads for the whole
// run, started as calls first need them and kept, which help each call with
// its tasks while the calling thread takes them too. How a thread is started
// and how one waits for another are each system's own (`Threads` below).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace vopx {

// A call's tasks are worth another thread for every this many: waking one
// costs about what a task of a few calls takes.
constexpr std::size_t kTasksPerWorker = 8;

// The threads a call of `count` tasks is worth, the calling one among them,
// with at most `workers` in all.
constexpr std::size_t workers_for(std::size_t count, std::size_t workers) {
  return std::min((count + kTasksPerWorker - 1) / kTasksPerWorker, workers);
}

// `Threads` is a lock with two conditions and threads of its own, and says
// how many threads at most are worth having for a call (`Threads::kWorkers`,
// the calling one among them), and for one whose tasks only ask for stamps
// by name, which no server serves (`Threads::kStampWorkers`, the pool's
// most):
//   void lock(), unlock()
//   void wait(Condition&)              the lock held: released while asleep
//   void wake_one(Condition&), wake_all(Condition&)
//   void start(void (*run)(void*), void* argument)   a thread, never joined
// A pool is never destroyed: its threads sleep until the process ends.
template <typename Threads>
class WorkerPool {
 public:
  // Runs task(0) to task(count - 1) and returns once all have returned. A
  // task may call `run` again: the thread that calls waits only for the
  // tasks others took, so a call never waits for a thread that waits for it.
  // The first exception a task throws comes out here once all have returned,
  // and no task is begun after it.
  // At most `most` threads (`Threads::kStampWorkers` at the most) at its tasks.
  void run(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t most = Threads::kWorkers) {
    const std::size_t workers = workers_for(count, std::min(most, Threads::kStampWorkers));
    if (workers <= 1) {
      for (std::size_t i = 0; i < count; ++i) task(i);
      return;
    }
    Call call(task, count, workers - 1);
    threads_.lock();
    for (; started_ < Threads::kStampWorkers - 1 && started_ < workers - 1 + busy_; ++started_)
      threads_.start(&help, this);
    calls_.push_back(&call);
    for (std::size_t i = 0; i < call.room; ++i) threads_.wake_one(work_);
    threads_.unlock();

    take_tasks(call);

    threads_.lock();
    calls_.erase(std::find(calls_.begin(), calls_.end(), &call));
    while (call.helpers > 0) threads_.wait(done_);
    threads_.unlock();
    if (call.failure) std::rethrow_exception(call.failure);
  }

 private:
  struct Call {
    Call(const std::function<void(std::size_t)>& task, std::size_t count, std::size_t room)
        : task(task), count(count), room(room) {}
    const std::function<void(std::size_t)>& task;
    std::size_t count;
    std::size_t room;  // how many more threads it wants (under the lock)
    std::atomic<std::size_t> next{0};
    std::size_t helpers = 0;  // threads of the pool now at its tasks (under the lock)
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
  };

  static void take_tasks(Call& call) {
    for (std::size_t i; !call.failed.load() && (i = call.next.fetch_add(1)) < call.count;) {
      try {
        call.task(i);
      } catch (...) {
        if (!call.failed.exchange(true)) call.failure = std::current_exception();
      }
    }
  }

  // The newest call that wants a thread and has tasks left: the innermost of
  // nested calls first, whose caller waits inside a task of an outer one.
  Call* wanting() {
    for (auto c = calls_.rbegin(); c != calls_.rend(); ++c)
      if ((*c)->room > 0 && (*c)->next.load() < (*c)->count) return *c;
    return nullptr;
  }

  static void help(void* argument) {
    WorkerPool& pool = *static_cast<WorkerPool*>(argument);
    pool.threads_.lock();
    for (;;) {
      Call* call = pool.wanting();
      if (!call) {
        pool.threads_.wait(pool.work_);
        continue;
      }
      --call->room;
      ++call->helpers;
      ++pool.busy_;
      pool.threads_.unlock();
      take_tasks(*call);
      pool.threads_.lock();
      --pool.busy_;
      if (--call->helpers == 0) pool.threads_.wake_all(pool.done_);
    }
  }

  Threads threads_;
  typename Threads::Condition work_, done_;
  std::vector<Call*> calls_;  // the calls under way, oldest first (under the lock)
  std::size_t started_ = 0;   // threads of the pool (under the lock)
  std::size_t busy_ = 0;      // of them at some call's tasks (under the lock)
};

// This run's pool (parallel_posix.cpp, parallel_windows.cpp): what
// System::parallel does, on at most `pool_workers()` threads at once (with
// `stamps`, tasks that only ask for stamps by name, `pool_workers(true)`).
void run_on_pool(std::size_t count, const std::function<void(std::size_t)>& task, bool stamps = false);
std::size_t pool_workers(bool stamps = false);

}  // namespace vopx
