// A fixed set of worker threads taking tasks from one queue, for the bulk
// reads of one File: the caller's thread hands out blocks to decode and,
// while it waits for one, runs queued tasks itself, so a pool of n - 1
// workers decodes on n threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cdf {

class ThreadPool {
 public:
  // Starts up to `workers` threads (fewer if the system refuses more).
  explicit ThreadPool(int workers);
  // Stops the workers once the queue is empty. Callers wait for their
  // own tasks (help_until) before the pool goes away.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  [[nodiscard]] int workers() const { return static_cast<int>(threads_.size()); }

  void submit(std::function<void()> task);

  // Returns once `done()` is true, running queued tasks on this thread in
  // the meantime. `done` is checked with the pool's lock held, after each
  // task ends; what it reads must be set by the tasks before they return.
  void help_until(const std::function<bool()>& done);

 private:
  void work();

  std::mutex m_;
  std::condition_variable queued_;  // a task was queued, or the pool stops
  std::condition_variable ended_;   // a task ended
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// The processors this process may run on (sched_getaffinity), at least 1.
[[nodiscard]] int usable_cores();

}  // namespace cdf
