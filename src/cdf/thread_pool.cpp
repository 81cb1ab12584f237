/*
 * Runs queued tasks, taken oldest first, on the worker threads and on a thread waiting in
 * help_until. One mutex guards the queue and the stop flag, and it is released while a task runs,
 * so tasks can overlap and may submit more. Destruction sets the flag, wakes the workers and joins
 * them; a worker leaves only once the queue is empty.
 */
#include "thread_pool.h"

#include <sched.h>

#include <system_error>
#include <utility>

namespace cdf {

ThreadPool::ThreadPool(int workers) {
  threads_.reserve(static_cast<std::size_t>(workers > 0 ? workers : 0));
  for (int i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the threads started so far do the work
    }
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ThreadPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(m_);
    queue_.push_back(std::move(task));
  }
  queued_.notify_one();
}

void ThreadPool::work() {
  std::unique_lock lock(m_);
  for (;;) {
    queued_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
    // Sent with the lock held again, so it cannot fall between a waiter's check of done and its
    // wait.
    ended_.notify_all();
  }
}

void ThreadPool::help_until(const std::function<bool()>& done) {
  std::unique_lock lock(m_);
  while (!done()) {
    if (queue_.empty()) {
      ended_.wait(lock);
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

}  // namespace cdf
