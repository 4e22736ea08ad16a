// Waiting in a test for what another thread or process does.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

namespace quorvane {

// Asks `done` until it says so, for at most a minute: a guard against a
// window or a handler that never comes, not a measure of speed.
inline bool keep_asking(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    Sleep(20);
  }
  return true;
}

}  // namespace quorvane
