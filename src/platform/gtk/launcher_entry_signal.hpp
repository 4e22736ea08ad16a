// The launcher-entry signal that docks and task managers read
// (com.canonical.Unity.LauncherEntry, member Update) on the session bus.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <optional>
#include <string>

#include "platform/gtk/gobject_ref.hpp"
#include "platform/port.hpp"

namespace quorvane::platform::gtk {

class LauncherEntrySignal {
 public:
  // Sends count, count-visible and urgent together; returns once the bus
  // has the message.
  VoidResult send(const LauncherEntryAddress& address, const LauncherEntry& entry);

 private:
  // Connected at the first update. A session without a bus then is not
  // asked again: each later update fails with the same reason.
  std::optional<std::expected<GObjectRef<GDBusConnection>, std::string>> bus_;
};

}  // namespace quorvane::platform::gtk
