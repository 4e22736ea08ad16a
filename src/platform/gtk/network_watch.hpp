// When the network may be back: the system's network monitor (GIO's: the
// network manager's view, else the kernel's routes) sees it available again,
// or logind says the machine woke from sleep. Started at the first watch,
// and without the loop waiting for either peer.
#pragma once

#include <functional>
#include <memory>

#include "platform/port.hpp"

namespace quorvane::platform::gtk {

class NetworkWatcher {
 public:
  NetworkWatcher();
  ~NetworkWatcher();
  NetworkWatcher(const NetworkWatcher&) = delete;
  NetworkWatcher& operator=(const NetworkWatcher&) = delete;

  // Event-loop thread; `changed` runs on the event loop while the watch lives.
  std::unique_ptr<NetworkWatch> watch(std::function<void(NetworkChange)> changed);

  // The watchers and the peers' subscriptions, which the watches share.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane::platform::gtk
