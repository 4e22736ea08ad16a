#include "platform/win32/network_watch.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <utility>

namespace quorvane::platform::win32 {

// Told on the event loop while its watch lives; the watch's end is seen
// there too, so no report runs after it.
struct NetworkWatcher::Watcher : std::enable_shared_from_this<Watcher> {
  Watcher(std::function<void(NetworkChange)> changed, PostToLoop post)
      : changed(std::move(changed)), post(std::move(post)) {}

  // Any thread.
  void report(NetworkChange change) {
    post([self = weak_from_this(), change] {
      if (auto watcher = self.lock(); watcher && watcher->active) watcher->changed(change);
    });
  }

  std::function<void(NetworkChange)> changed;
  PostToLoop post;
  // Event-loop thread.
  bool active = true;
};

namespace {

// An interface came up, or its addresses or state changed: the network may
// be back. A removed interface takes nothing back.
void CALLBACK on_interface_change(void* context, MIB_IPINTERFACE_ROW*,
                                  MIB_NOTIFICATION_TYPE change) {
  if (change == MibDeleteInstance) return;
  // The context is the watch's relay, which lives until the notification
  // is cancelled.
  (*static_cast<std::function<void()>*>(context))();
}

class InterfaceChangeWatch final : public NetworkWatch {
 public:
  explicit InterfaceChangeWatch(std::shared_ptr<NetworkWatcher::Watcher> watcher)
      : watcher_(std::move(watcher)), relay_([weak = std::weak_ptr(watcher_)] {
          if (auto watcher = weak.lock()) watcher->report(NetworkChange::connectivity_back);
        }) {
    if (NotifyIpInterfaceChange(AF_UNSPEC, &on_interface_change, &relay_, FALSE, &notification_) !=
        NO_ERROR) {
      notification_ = nullptr;
    }
  }
  ~InterfaceChangeWatch() override {
    // Returns once no report of it runs any more.
    if (notification_ != nullptr) CancelMibChangeNotify2(notification_);
    watcher_->active = false;
  }
  InterfaceChangeWatch(const InterfaceChangeWatch&) = delete;
  InterfaceChangeWatch& operator=(const InterfaceChangeWatch&) = delete;

 private:
  std::shared_ptr<NetworkWatcher::Watcher> watcher_;
  std::function<void()> relay_;
  HANDLE notification_ = nullptr;
};

}  // namespace

NetworkWatcher::NetworkWatcher(PostToLoop post) : post_(std::move(post)) {}
NetworkWatcher::~NetworkWatcher() = default;

std::unique_ptr<NetworkWatch> NetworkWatcher::watch(std::function<void(NetworkChange)> changed) {
  auto watcher = std::make_shared<Watcher>(std::move(changed), post_);
  std::erase_if(watchers_, [](const std::weak_ptr<Watcher>& held) { return held.expired(); });
  watchers_.push_back(watcher);
  return std::make_unique<InterfaceChangeWatch>(std::move(watcher));
}

void NetworkWatcher::woke_from_sleep() {
  // A watcher told may start or end watches.
  const std::vector<std::weak_ptr<Watcher>> told = watchers_;
  for (const auto& held : told) {
    if (auto watcher = held.lock(); watcher && watcher->active) {
      watcher->changed(NetworkChange::woke_from_sleep);
    }
  }
}

}  // namespace quorvane::platform::win32
