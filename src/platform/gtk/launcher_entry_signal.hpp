// The launcher-entry signal that docks and task managers read
// (com.canonical.Unity.LauncherEntry, member Update) on the session bus.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/message_bus.hpp"
#include "platform/port.hpp"

namespace quorvane::platform::gtk {

class LauncherEntrySignal {
 public:
  explicit LauncherEntrySignal(MessageBus& bus) : bus_(bus) {}

  // Event-loop thread. Queues count, count-visible and urgent together for
  // the bus and returns. Fails when the bus could not be reached, and once
  // with the reason an update queued earlier was not sent. At exit it waits
  // up to a second until the bus has the update.
  VoidResult send(const LauncherEntryAddress& address, const LauncherEntry& entry, bool at_exit);

 private:
  MessageBus& bus_;
  // Why a queued update was not sent, until an update has told it.
  std::shared_ptr<std::optional<std::string>> untold_failure_ =
      std::make_shared<std::optional<std::string>>();
};

}  // namespace quorvane::platform::gtk
