// What may have brought the network back, on Windows: the IP helper's
// interface changes, and the machine's resume from sleep, which the event
// loop's window hears as a power broadcast.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/port.hpp"

namespace quorvane::platform::win32 {

// Runs a task on the event-loop thread; any thread.
using PostToLoop = std::function<void(std::function<void()>)>;

class NetworkWatcher {
 public:
  explicit NetworkWatcher(PostToLoop post);
  ~NetworkWatcher();
  NetworkWatcher(const NetworkWatcher&) = delete;
  NetworkWatcher& operator=(const NetworkWatcher&) = delete;

  // Event-loop thread. Interface changes are asked of the IP helper
  // (NotifyIpInterfaceChange), whose reports come on its own threads and
  // reach `changed` through the loop; a system that refuses leaves that half
  // silent.
  std::unique_ptr<NetworkWatch> watch(std::function<void(NetworkChange)> changed);

  // Event-loop thread: the machine woke from sleep.
  void woke_from_sleep();

  // One watch's receiver (network_watch.cpp).
  struct Watcher;

 private:
  PostToLoop post_;
  std::vector<std::weak_ptr<Watcher>> watchers_;
};

}  // namespace quorvane::platform::win32
