// What both builds' System::parallel share: the workers take the next task
// until none is left; how a worker thread is started is each system's own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>

namespace vopx {

// More than this gains nothing: the waits are on one disk or one server.
constexpr std::size_t kWorkers = 8;
// A thread costs about as much to start as this many tasks (a few calls
// each) take: fewer tasks are not worth another.
constexpr std::size_t kTasksPerWorker = 8;

// `start(worker, workers)` runs `worker` on `workers` threads, this one among
// them, and returns once all have returned.
template <typename Start>
void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& task, Start start) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  const std::function<void()> worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) task(i);
  };
  const std::size_t workers = std::min((count + kTasksPerWorker - 1) / kTasksPerWorker, kWorkers);
  if (workers == 1) return worker();
  start(worker, workers);
}

}  // namespace vopx
