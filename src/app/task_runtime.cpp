/*
 * Runs tasks on worker threads that share one queue and one stop flag under a mutex. Tasks run
 * outside the lock, so a long one does not hold up spawn or the other workers.
 */
#include "app/task_runtime.hpp"

namespace quorvane::app {

void TaskRuntime::finish() {
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers.swap(workers_);
  }
  wake_.notify_all();
  // Joined here: the workers run what is queued first.
  workers.clear();
}

void TaskRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    while (workers_.size() < worker_count_) workers_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
}

void TaskRuntime::work() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // An empty queue here means stopping_ is set; until then the wait goes on.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace quorvane::app
