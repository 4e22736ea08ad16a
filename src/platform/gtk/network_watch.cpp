/*
 * Tells registered callbacks that the network may be usable again, after a report from GIO's
 * monitor or a wake-up signal from logind. The first watch starts both sources, and later watches
 * join the same shared state, where callbacks are kept by number. Work that may finish after the
 * watcher has gone carries a weak pointer to that state and does nothing once it has expired.
 * Destroying a watch handle removes its callback.
 */
#include "platform/gtk/network_watch.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ref.hpp"
#include "platform/gtk/message_bus.hpp"

namespace quorvane::platform::gtk {

struct NetworkWatcher::Shared {
  std::map<std::uint64_t, std::function<void(NetworkChange)>> watchers;
  // Only counts up, so an old handle cannot erase the callback of a newer watch.
  std::uint64_t next_watcher = 0;
  bool started = false;
  GObjectRef<GNetworkMonitor> monitor;
  SignalConnection monitor_changed;
  MessageBus system_bus{G_BUS_TYPE_SYSTEM};
  GObjectRef<GDBusConnection> sleep_bus;
  guint sleep_subscription = 0;

  ~Shared() {
    // Zero until the bus has answered and the subscription exists. The members are still whole
    // here, so sleep_bus holds the connection it was made on.
    if (sleep_subscription != 0) {
      g_dbus_connection_signal_unsubscribe(sleep_bus.get(), sleep_subscription);
    }
  }

  // Goes by a list of numbers taken beforehand. With 0, 1 and 2 registered, if 0 ends watch 1, the
  // lookup misses 1 and goes on to 2; a watch added meanwhile waits for the next change.
  void tell(NetworkChange change) {
    // A watcher may end its own or another's watch.
    std::vector<std::uint64_t> numbers;
    numbers.reserve(watchers.size());
    for (const auto& [number, changed] : watchers) numbers.push_back(number);
    for (const std::uint64_t number : numbers) {
      if (const auto found = watchers.find(number); found != watchers.end()) {
        // A copy, because a callback that ends its own watch erases the stored function while it
        // is running.
        const auto changed = found->second;
        changed(change);
      }
    }
  }

  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    if (available) static_cast<Shared*>(data)->tell(NetworkChange::connectivity_back);
  }

  static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going_to_sleep = TRUE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    // logind sends the signal twice: with true before sleep and with false after waking.
    if (going_to_sleep) return;
    if (const auto self = static_cast<std::weak_ptr<Shared>*>(data)->lock()) {
      self->tell(NetworkChange::woke_from_sleep);
    }
  }

  static void on_monitor_made(GObject*, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::weak_ptr<Shared>> owner(static_cast<std::weak_ptr<Shared>*>(data));
    auto* monitor =
        static_cast<GNetworkMonitor*>(g_task_propagate_pointer(G_TASK(result), nullptr));
    const auto self = owner->lock();
    if (self == nullptr || monitor == nullptr) {
      // The task handed its reference over to us, so it is released here when there is no state to
      // take it.
      if (monitor != nullptr) g_object_unref(monitor);
      return;
    }
    self->monitor = GObjectRef<GNetworkMonitor>(monitor);
    self->monitor_changed = SignalConnection(
        monitor,
        g_signal_connect(monitor, "network-changed", G_CALLBACK(&on_network_changed), self.get()));
  }

  void start(const std::shared_ptr<Shared>& self) {
    started = true;
    // GIO's monitor asks the network manager on the system bus, and waits
    // for its answer, when it is made: made on a worker, it leaves the loop
    // free. Its reports still reach the default main context.
    GTask* task = g_task_new(nullptr, nullptr, &on_monitor_made, new std::weak_ptr<Shared>(self));
    g_task_run_in_thread(
        task, +[](GTask* made, gpointer, gpointer, GCancellable*) {
          g_task_return_pointer(made, g_object_ref(g_network_monitor_get_default()),
                                g_object_unref);
        });
    // The running task holds its own reference; this one was only needed to start it.
    g_object_unref(task);
    // Only logind's own name may say it: the bus checks the sender against
    // the name's owner. A machine without a system bus or logind never
    // says the machine woke, and the clock's tries remain.
    system_bus.use([weak = std::weak_ptr<Shared>(self)](const BusConnection& bus) {
      // Weak, since the request may wait inside system_bus, which the state itself owns: a strong
      // pointer there would be a cycle.
      const auto self = weak.lock();
      if (self == nullptr || !bus) return;
      self->sleep_bus = GObjectRef<GDBusConnection>::take_new_reference(*bus);
      self->sleep_subscription = g_dbus_connection_signal_subscribe(
          *bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
          "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_prepare_for_sleep,
          new std::weak_ptr<Shared>(weak),
          +[](gpointer data) { delete static_cast<std::weak_ptr<Shared>*>(data); });
    });
  }
};

namespace {

class NetworkWatchHandle final : public NetworkWatch {
 public:
  NetworkWatchHandle(std::weak_ptr<NetworkWatcher::Shared> shared, std::uint64_t number)
      : shared_(std::move(shared)), number_(number) {}
  ~NetworkWatchHandle() override {
    if (const auto shared = shared_.lock()) shared->watchers.erase(number_);
  }
  NetworkWatchHandle(const NetworkWatchHandle&) = delete;
  NetworkWatchHandle& operator=(const NetworkWatchHandle&) = delete;

 private:
  std::weak_ptr<NetworkWatcher::Shared> shared_;
  std::uint64_t number_;
};

}  // namespace

NetworkWatcher::NetworkWatcher() : shared_(std::make_shared<Shared>()) {}
NetworkWatcher::~NetworkWatcher() = default;

std::unique_ptr<NetworkWatch> NetworkWatcher::watch(std::function<void(NetworkChange)> changed) {
  const std::uint64_t number = shared_->next_watcher++;
  shared_->watchers.emplace(number, std::move(changed));
  // Stays started after the last watch ends, so a later watch uses the sources already running.
  if (!shared_->started) shared_->start(shared_);
  return std::make_unique<NetworkWatchHandle>(shared_, number);
}

}  // namespace quorvane::platform::gtk
