/*
 * Starts pthreads with an optional stack size and returns an owner that joins them. The spawning
 * call packs the shortened name and the body into a heap record; the new thread takes that record
 * over, names itself and runs the body. The full name stays with the returned object, whose
 * destructor waits for the body to return.
 */
#include "platform/threads.hpp"

#include <pthread.h>

#include "platform/os_error.hpp"

namespace quorvane::platform {
namespace {

constexpr std::size_t kernel_thread_name_limit = 15;

struct StartRecord {
  std::string os_name;
  std::function<void()> body;
};

void* thread_main(void* argument) {
  std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(argument));
  pthread_setname_np(pthread_self(), start->os_name.c_str());
  start->body();
  return nullptr;
}

class PosixThread final : public Thread {
 public:
  PosixThread(pthread_t handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  ~PosixThread() override { join(); }
  PosixThread(const PosixThread&) = delete;
  PosixThread& operator=(const PosixThread&) = delete;

  void join() override {
    // Joining a pthread twice is undefined, so the flag turns the destructor's call after an
    // explicit join into a no-op.
    if (joinable_) {
      pthread_join(handle_, nullptr);
      joinable_ = false;
    }
  }
  const std::string& name() const override { return name_; }

 private:
  pthread_t handle_;
  std::string name_;
  bool joinable_ = true;
};

class ThreadAttributes {
 public:
  ThreadAttributes() { pthread_attr_init(&attributes_); }
  ~ThreadAttributes() { pthread_attr_destroy(&attributes_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_;
};

}  // namespace

std::string os_thread_name(const std::string& name) {
  if (name.size() <= kernel_thread_name_limit) return name;
  // name[length] is the first byte dropped. With 14 ASCII bytes and then a two-byte character, the
  // cut moves from 15 back to 14.
  std::size_t length = kernel_thread_name_limit;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  return name.substr(0, length);
}

std::expected<std::unique_ptr<Thread>, std::string> spawn_os_thread(const ThreadOptions& options,
                                                                    std::function<void()> body) {
  ThreadAttributes attributes;
  if (options.stack_size != 0) {
    if (int error = pthread_attr_setstacksize(attributes.get(), options.stack_size); error != 0) {
      return std::unexpected(os_error_text(error));
    }
  }
  auto start = std::make_unique<StartRecord>(os_thread_name(options.name), std::move(body));
  pthread_t handle;
  if (int error = pthread_create(&handle, attributes.get(), thread_main, start.get()); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  // Ownership passes only once creation has succeeded. The thread may already have freed the
  // record, so nothing here may touch it.
  [[maybe_unused]] StartRecord* owned_by_thread = start.release();
  return std::make_unique<PosixThread>(handle, options.name);
}

}  // namespace quorvane::platform
