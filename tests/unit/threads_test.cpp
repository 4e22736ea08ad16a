#include "platform/threads.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <pthread.h>
#endif

#include "shell/startup.hpp"
#include "support/fake_port.hpp"

namespace quorvane {
namespace {

// POSIX threads' names, stacks and errors; Windows' own are checked by
// tests/windows/threads_test.cpp.
#ifndef _WIN32
TEST(Threads, OsNameIsTheLongestPrefixThatFits) {
  struct Case {
    std::string name, os_name;
  };
  for (const Case& c : std::vector<Case>{
           {"short", "short"},
           {"exactly fifteen", "exactly fifteen"},
           {"generated host context creation", "generated host "},
           // "é" is two bytes: the cut may not split it.
           {"abcdefghijklmné", "abcdefghijklmn"},
       }) {
    EXPECT_EQ(platform::os_thread_name(c.name), c.os_name) << c.name;
  }
}

TEST(Threads, DescriptionWorkerHasItsStackAndName) {
  std::size_t stack_size = 0;
  char os_name[32] = {};
  auto thread =
      platform::spawn_os_thread({.name = std::string(shell::description_thread_name),
                                 .stack_size = shell::description_thread_stack_size},
                                [&] {
                                  pthread_attr_t attributes;
                                  pthread_getattr_np(pthread_self(), &attributes);
                                  pthread_attr_getstacksize(&attributes, &stack_size);
                                  pthread_attr_destroy(&attributes);
                                  pthread_getname_np(pthread_self(), os_name, sizeof os_name);
                                });
  ASSERT_TRUE(thread) << thread.error();
  (*thread)->join();
  EXPECT_EQ(stack_size, 8'388'608u);
  EXPECT_STREQ(os_name, "generated host ");
  EXPECT_EQ((*thread)->name(), "generated host context creation");
}

TEST(Threads, ImpossibleStackSizeIsAnOsError) {
  auto thread = platform::spawn_os_thread({.name = "x", .stack_size = 1}, [] {});
  ASSERT_FALSE(thread);
  EXPECT_NE(thread.error().find("(os error 22)"), std::string::npos) << thread.error();
}
#endif

TEST(Threads, StartUpAsksForTheDescriptionWorker) {
  testing::FakePort port;
  const app::AppDescription description = shell::build_description_on_worker(port);
  ASSERT_TRUE(port.spawned);
  EXPECT_EQ(port.spawned->name, "generated host context creation");
  EXPECT_EQ(port.spawned->stack_size, 8'388'608u);
  EXPECT_EQ(description.configuration.identifier, "chat.quorvane.desktop");
}

}  // namespace
}  // namespace quorvane
