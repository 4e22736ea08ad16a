#include "app/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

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
  std::latch both(2);
  std::atomic<int> done = 0;
  for (int i = 0; i < 2; ++i) {
    runtime.spawn([&] {
      both.arrive_and_wait();
      ++done;
    });
  }
  while (done < 2) std::this_thread::yield();
  SUCCEED();
}

}  // namespace
}  // namespace quorvane::app
