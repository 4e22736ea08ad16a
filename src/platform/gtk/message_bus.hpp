// A message bus, reached once a run without the event loop waiting for it:
// on the session bus the launcher entry and the file manager share the
// connection; the system bus tells when the machine wakes from sleep.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/port.hpp"

namespace quorvane::platform::gtk {

// Runs `fire` once on the default main context after `ms`, unless this has
// gone by then.
class MainContextTimeout {
 public:
  MainContextTimeout() = default;
  MainContextTimeout(guint ms, std::function<void()> fire);

  explicit operator bool() const { return source_ != nullptr; }
  void cancel() { source_.reset(); }

 private:
  struct SourceRelease {
    void operator()(GSource* source) const {
      g_source_destroy(source);
      g_source_unref(source);
    }
  };
  std::unique_ptr<GSource, SourceRelease> source_;
};

// The connection a request is given, or why there is none.
using BusConnection = std::expected<GDBusConnection*, std::string>;
using BusRequest = std::function<void(const BusConnection& bus)>;

class MessageBus {
 public:
  explicit MessageBus(GBusType type);
  // Requests still waiting for the bus are dropped: the program is ending.
  ~MessageBus();
  MessageBus(const MessageBus&) = delete;
  MessageBus& operator=(const MessageBus&) = delete;

  // Event-loop thread. Runs `request` with the connection, at once when the
  // bus is connected; else it waits, in the order asked, until the bus has
  // answered (the first request starts connecting). When the bus cannot be
  // reached it runs with the reason instead, and so does every later one.
  void use(BusRequest request);

  // Why the bus could not be reached; nothing while connected or connecting.
  std::optional<std::string> failure() const;

  // Event-loop thread, at exit only: runs the default main context until
  // what was requested so far has been written to the bus, or until the
  // exit's one second is over. The loop has ended (or is about to), so no
  // window waits; a bus that never drains cannot hold up the exit.
  VoidResult flush_at_exit();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane::platform::gtk
