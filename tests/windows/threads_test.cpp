/*
 * Starts real threads through spawn_os_thread and checks their reserved stack, the recursion that
 * fits in it, the error for an impossible size, the name the system holds, and the wait when the
 * thread object goes away. The bodies write to locals of the test captured by reference. Those
 * locals are read after join or after the thread object is gone, which is what makes the unlocked
 * access sound.
 */
#include "platform/threads.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/win32/wide_text.hpp"

namespace quorvane {
namespace {

constexpr std::size_t description_stack_size = 8'388'608;
constexpr std::size_t frame_size = 64 * 1024;

// Each level keeps a 64 KiB frame alive across the call below it, so the
// levels cannot be folded into a loop. Returns the lowest frame's address.
[[gnu::noinline]] std::uintptr_t descend(std::size_t levels) {
  volatile char frame[frame_size];
  frame[0] = static_cast<char>(levels);
  const auto here = reinterpret_cast<std::uintptr_t>(&frame[0]);
  const std::uintptr_t lowest = levels == 0 ? here : descend(levels - 1);
  // A write after the call means the frame is still needed when the deeper level returns, so the
  // call cannot become a tail call.
  frame[frame_size - 1] = frame[0];
  return lowest;
}

TEST(WindowsThreads, StackIsReservedAtTheAskedSize) {
  ULONG_PTR low = 0, high = 0;
  auto thread = platform::spawn_os_thread({.name = "stack", .stack_size = description_stack_size},
                                          [&] { GetCurrentThreadStackLimits(&low, &high); });
  ASSERT_TRUE(thread) << thread.error();
  (*thread)->join();
  // The limits span the reserved range, not just the pages committed so far, so a size taken as
  // the commit size would show here.
  EXPECT_EQ(high - low, description_stack_size);
}

// What the description's worker needs: far more than the 2 MiB a thread of a
// mingw-built program gets by default.
TEST(WindowsThreads, SixMebibytesOfRecursionFit) {
  std::uintptr_t top = 0, lowest = 0;
  auto thread =
      platform::spawn_os_thread({.name = "recursion", .stack_size = description_stack_size}, [&] {
        volatile char marker = 0;
        top = reinterpret_cast<std::uintptr_t>(&marker);
        // Levels 96 down to 0 make 97 frames of 64 KiB, a little over 6 MiB below the marker and
        // well within the 8 MiB reserved.
        lowest = descend(96);
      });
  ASSERT_TRUE(thread) << thread.error();
  (*thread)->join();
  EXPECT_GE(top - lowest, std::size_t{6} << 20);
}

TEST(WindowsThreads, StackBeyondTheAddressSpaceIsAnOsError) {
  bool ran = false;
  // 2^62 bytes is more than a 64-bit Windows process can address, so the reservation cannot
  // succeed on a larger machine either.
  auto thread = platform::spawn_os_thread({.name = "x", .stack_size = std::size_t{1} << 62},
                                          [&] { ran = true; });
  ASSERT_FALSE(thread);
  EXPECT_NE(thread.error().find(" (os error "), std::string::npos) << thread.error();
  EXPECT_FALSE(ran);
}

using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

TEST(WindowsThreads, NameIsKeptWhole) {
  // Looked up at run time, so that the test program still loads where kernel32 lacks the function.
  const auto get_description =
      reinterpret_cast<GetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get_description == nullptr) GTEST_SKIP() << "this system does not name threads";
  for (const std::string name : {"generated host context creation", "Fäden 🧵 und Namen"}) {
    std::string read_back;
    auto thread = platform::spawn_os_thread({.name = name}, [&] {
      PWSTR description = nullptr;
      if (SUCCEEDED(get_description(GetCurrentThread(), &description))) {
        read_back = platform::utf8_from_wide(description);
      }
      // The system allocates the description and the caller frees it. After a failed call the
      // pointer is still null, which LocalFree accepts.
      LocalFree(description);
    });
    ASSERT_TRUE(thread) << thread.error();
    (*thread)->join();
    EXPECT_EQ(read_back, name);
    EXPECT_EQ((*thread)->name(), name);
    EXPECT_EQ(platform::os_thread_name(name), name);
  }
}

TEST(WindowsThreads, DroppingTheThreadWaitsForItsBody) {
  std::vector<int> seen;
  {
    auto thread = platform::spawn_os_thread({.name = "body"}, [&] { seen.push_back(1); });
    ASSERT_TRUE(thread) << thread.error();
    // Dropping the thread waits for it too.
  }
  EXPECT_EQ(seen, std::vector<int>{1});
}

}  // namespace
}  // namespace quorvane
