// A small pool of worker threads for page commands, so they never block the
// event loop. Results go back to the event loop through the application.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane::app {

class TaskRuntime {
 public:
  // Workers start with the first task: most runs never need one.
  explicit TaskRuntime(std::size_t worker_count) : worker_count_(worker_count) {}
  // Finishes the queued tasks, then joins the workers.
  ~TaskRuntime() { finish(); }
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Any thread.
  void spawn(std::function<void()> task);
  // Runs what is queued, then joins the workers; later tasks are dropped.
  // Not from a task.
  void finish();

 private:
  void work();

  // The queue and the stop flag cross threads: spawned from any thread,
  // taken by the workers.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::size_t worker_count_;
  std::vector<std::jthread> workers_;
};

}  // namespace quorvane::app
