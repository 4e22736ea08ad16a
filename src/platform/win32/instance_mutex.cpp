#include "platform/win32/instance_mutex.hpp"

#include <windows.h>

#include <utility>

#include "platform/os_error.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/wide_text.hpp"

namespace quorvane::platform::win32 {
namespace {

// A handle on a mutex another launch made: only closed.
class MutexHandle final : public InstanceHold {
 public:
  explicit MutexHandle(UniqueHandle handle) : handle_(std::move(handle)) {}

 private:
  UniqueHandle handle_;
};

// The mutex this launch owns: released, then closed.
class OwnedMutex final : public InstanceHold {
 public:
  explicit OwnedMutex(UniqueHandle handle) : handle_(std::move(handle)) {}
  ~OwnedMutex() override { ReleaseMutex(handle_.get()); }
  OwnedMutex(const OwnedMutex&) = delete;
  OwnedMutex& operator=(const OwnedMutex&) = delete;

 private:
  UniqueHandle handle_;
};

}  // namespace

MutexClaim claim_instance_mutex(std::string_view name) {
  const std::wstring wide_name = wide_from_utf8(name);
  UniqueHandle handle(CreateMutexW(nullptr, TRUE, wide_name.c_str()));
  // Read before anything else can set it.
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    return {.claim = {.outcome = ClaimOutcome::held_elsewhere},
            .handle_on_other = std::make_unique<MutexHandle>(std::move(handle))};
  }
  if (!handle) return {.claim = {.reason = os_error_text(static_cast<int>(error))}};
  return {.claim = {.outcome = ClaimOutcome::first,
                    .hold = std::make_unique<OwnedMutex>(std::move(handle))}};
}

}  // namespace quorvane::platform::win32
