#include "platform/gtk/message_bus.hpp"

#include <chrono>
#include <deque>
#include <utility>

#include "platform/gtk/gerror.hpp"
#include "platform/gtk/gobject_ref.hpp"

namespace quorvane::platform::gtk {
namespace {

// A bus answers a new connection in milliseconds. GDBus waits for ever on
// one that accepted the connection and says nothing; after this long the
// requests fail instead, and the bus is still taken if it answers later.
constexpr guint bus_answer_limit_ms = 10'000;
// What an exit spends, in all, on getting the last requests to the bus.
constexpr auto exit_flush_limit = std::chrono::seconds(1);

using ExitClock = std::chrono::steady_clock;

// What the exit's flush has heard from the bus.
struct ExitFlush {
  std::optional<VoidResult> result;
};

void on_exit_flushed(GObject* connection, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<ExitFlush>> flush(
      static_cast<std::shared_ptr<ExitFlush>*>(data));
  GError* error = nullptr;
  if (g_dbus_connection_flush_finish(G_DBUS_CONNECTION(connection), result, &error)) {
    (*flush)->result = VoidResult{};
  } else {
    (*flush)->result = failure(error);
  }
}

}  // namespace

MainContextTimeout::MainContextTimeout(guint ms, std::function<void()> fire)
    : source_(g_timeout_source_new(ms)) {
  g_source_set_callback(
      source_.get(),
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fire)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source_.get(), nullptr);
}

std::string bus_name(GBusType type) {
  return type == G_BUS_TYPE_SYSTEM ? "the system bus" : "the session bus";
}

struct MessageBus::Shared {
  enum class Phase { idle, connecting, connected, failed };
  explicit Shared(GBusType bus_type) : type(bus_type) {}
  GBusType type;
  Phase phase = Phase::idle;
  GObjectRef<GDBusConnection> connection;
  std::string reason;
  // Requests made before the bus answered, in order.
  std::deque<BusRequest> waiting;
  MainContextTimeout answer_limit;
  std::optional<ExitClock::time_point> exit_deadline;

  BusConnection current() const {
    if (phase == Phase::connected) return connection.get();
    return std::unexpected(reason);
  }

  void run_waiting() {
    // The phase is settled first: a request that makes another has it run
    // at once.
    std::deque<BusRequest> due = std::exchange(waiting, {});
    for (auto& request : due) request(current());
  }

  void settle(std::expected<GObjectRef<GDBusConnection>, std::string> outcome) {
    answer_limit.cancel();
    if (outcome) {
      connection = std::move(*outcome);
      phase = Phase::connected;
    } else {
      reason = std::move(outcome.error());
      phase = Phase::failed;
    }
    run_waiting();
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::shared_ptr<Shared>> owner(
        static_cast<std::shared_ptr<Shared>*>(data));
    Shared& shared = **owner;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
      std::string why = take_error_message(error);
      // Past the limit the requests have failed already; the reason they
      // were given stays.
      if (shared.phase == Phase::connecting) shared.settle(std::unexpected(std::move(why)));
      return;
    }
    shared.settle(GObjectRef<GDBusConnection>(bus));
  }

  void connect(const std::shared_ptr<Shared>& self) {
    phase = Phase::connecting;
    // The answer is dispatched on the main context the call is made from:
    // the default one, as every request is made on the event loop.
    g_bus_get(type, nullptr, &Shared::on_bus, new std::shared_ptr<Shared>(self));
    answer_limit = MainContextTimeout(bus_answer_limit_ms, [this] {
      reason = bus_name(type) + " did not answer in " + std::to_string(bus_answer_limit_ms / 1000) +
               " s";
      phase = Phase::failed;
      run_waiting();
    });
  }
};

MessageBus::MessageBus(GBusType type) : shared_(std::make_shared<Shared>(type)) {}

MessageBus::~MessageBus() {
  // The bus's answer may still come: it finds nothing left to do.
  shared_->waiting.clear();
  shared_->answer_limit.cancel();
}

void MessageBus::use(BusRequest request) {
  Shared& shared = *shared_;
  switch (shared.phase) {
    case Shared::Phase::connected:
    case Shared::Phase::failed:
      request(shared.current());
      return;
    case Shared::Phase::idle:
      shared.waiting.push_back(std::move(request));
      shared.connect(shared_);
      return;
    case Shared::Phase::connecting:
      shared.waiting.push_back(std::move(request));
      return;
  }
}

std::optional<std::string> MessageBus::failure() const {
  if (shared_->phase != Shared::Phase::failed) return std::nullopt;
  return shared_->reason;
}

VoidResult MessageBus::flush_at_exit() {
  Shared& shared = *shared_;
  if (!shared.exit_deadline) shared.exit_deadline = ExitClock::now() + exit_flush_limit;
  auto flush = std::make_shared<ExitFlush>();
  // Queued behind the requests already waiting, so it covers them.
  use([flush](const BusConnection& bus) {
    if (!bus) {
      flush->result = std::unexpected(bus.error());
      return;
    }
    g_dbus_connection_flush(*bus, nullptr, on_exit_flushed, new std::shared_ptr<ExitFlush>(flush));
  });
  while (!flush->result) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*shared.exit_deadline - ExitClock::now());
    if (left.count() <= 0)
      return std::unexpected(bus_name(shared.type) +
                             " did not take it in the second an exit waits");
    // Wakes the iteration when nothing else does.
    const MainContextTimeout wake(static_cast<guint>(left.count()), [] {});
    g_main_context_iteration(nullptr, TRUE);
  }
  return *flush->result;
}

}  // namespace quorvane::platform::gtk
