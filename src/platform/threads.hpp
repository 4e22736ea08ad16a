// Threads with a chosen stack size and name, which std::thread cannot give.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quorvane::platform {

struct ThreadOptions {
  // The full name; the operating system may keep only a prefix of it.
  std::string name;
  std::size_t stack_size = 0;
};

class Thread {
 public:
  virtual ~Thread() = default;
  // Waits for the thread's body to return.
  virtual void join() = 0;
  virtual const std::string& name() const = 0;
};

// Starts an operating-system thread. The error carries the system's text and
// " (os error N)".
std::expected<std::unique_ptr<Thread>, std::string> spawn_os_thread(const ThreadOptions& options,
                                                                    std::function<void()> body);

// The longest prefix of a thread name that the system keeps, cut on a UTF-8
// character boundary: 15 bytes on Linux; Windows keeps the whole name.
std::string os_thread_name(const std::string& name);

}  // namespace quorvane::platform
