#include "platform/threads.hpp"

#include <windows.h>

#include "platform/os_error.hpp"
#include "platform/win32/wide_text.hpp"

namespace quorvane::platform {
namespace {

struct ThreadStart {
  std::wstring os_name;
  std::function<void()> body;
};

// Windows 10 1607 and later name threads; older systems (and older Wine)
// lack the call, and the thread then runs unnamed.
using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFunction set_thread_description() {
  static const auto function = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr
               ? nullptr
               : reinterpret_cast<SetThreadDescriptionFunction>(
                     reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
  }();
  return function;
}

DWORD WINAPI thread_main(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  if (const auto name_thread = set_thread_description()) {
    name_thread(GetCurrentThread(), start->os_name.c_str());
  }
  start->body();
  return 0;
}

class Win32Thread final : public Thread {
 public:
  Win32Thread(HANDLE handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  ~Win32Thread() override {
    join();
    CloseHandle(handle_);
  }
  Win32Thread(const Win32Thread&) = delete;
  Win32Thread& operator=(const Win32Thread&) = delete;

  void join() override {
    if (joinable_) {
      WaitForSingleObject(handle_, INFINITE);
      joinable_ = false;
    }
  }
  const std::string& name() const override { return name_; }

 private:
  HANDLE handle_;
  std::string name_;
  bool joinable_ = true;
};

}  // namespace

std::string os_thread_name(const std::string& name) {
  // Windows keeps a thread's description whole.
  return name;
}

std::expected<std::unique_ptr<Thread>, std::string> spawn_os_thread(const ThreadOptions& options,
                                                                    std::function<void()> body) {
  auto start =
      std::make_unique<ThreadStart>(wide_from_utf8(os_thread_name(options.name)), std::move(body));
  // The size is the stack's reservation, which grows into memory as it is
  // used; without the flag all of it would be committed at once.
  const HANDLE handle =
      CreateThread(nullptr, options.stack_size, thread_main, start.get(),
                   options.stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (handle == nullptr) return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
  [[maybe_unused]] ThreadStart* owned_by_thread = start.release();
  return std::make_unique<Win32Thread>(handle, options.name);
}

}  // namespace quorvane::platform
