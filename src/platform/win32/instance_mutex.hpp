// The named mutex that marks a running first launch. Its name has no kernel
// namespace prefix, so it lives in the user's Windows session and a launch
// in another session runs on its own.
#pragma once

#include <memory>
#include <string_view>

#include "platform/port.hpp"

namespace quorvane::platform::win32 {

struct MutexClaim {
  // First: the hold releases the mutex and closes it. Failed: the system's
  // words for why.
  InstanceClaim claim;
  // Held elsewhere: this launch's handle on that launch's mutex, closed when
  // this goes.
  std::unique_ptr<InstanceHold> handle_on_other;
};

// CreateMutexW asking for initial ownership; ERROR_ALREADY_EXISTS means
// another launch made it.
MutexClaim claim_instance_mutex(std::string_view name);

}  // namespace quorvane::platform::win32
