#include "app/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvane::app {
namespace {

TEST(TaskRuntime, RunsTasksOffTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  std::atomic<int> off_thread = 0;
  {
    TaskRuntime runtime(2);
    for (int i = 0; i < 100; ++i) {
      runtime.spawn([&] {
        if (std::this_thread::get_id() != caller) ++off_thread;
      });
    }
  }  // Finishes the queue before it goes.
  EXPECT_EQ(off_thread, 100);
}

TEST(TaskRuntime, RunsTasksConcurrently) {
  TaskRuntime runtime(2);
  // Each task waits for the other: with one worker this would never finish.
  // (Not std::latch: mingw's libstdc++ waits on it without futexes, and now
  // and then missed the wake-up under Wine.)
  std::mutex mutex;
  std::condition_variable arrived_changed;
  int arrived = 0;
  std::atomic<int> done = 0;
  for (int i = 0; i < 2; ++i) {
    runtime.spawn([&] {
      std::unique_lock lock(mutex);
      ++arrived;
      arrived_changed.notify_all();
      arrived_changed.wait(lock, [&] { return arrived == 2; });
      ++done;
    });
  }
  while (done < 2) std::this_thread::yield();
  SUCCEED();
}

}  // namespace
}  // namespace quorvane::app
