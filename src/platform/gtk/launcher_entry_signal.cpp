#include "platform/gtk/launcher_entry_signal.hpp"

#include <utility>

#include "platform/gtk/gerror.hpp"

namespace quorvane::platform::gtk {
namespace {

constexpr const char* launcher_interface = "com.canonical.Unity.LauncherEntry";
constexpr const char* update_member = "Update";

// Hands the signal to GDBus, which writes it from a thread of its own.
VoidResult emit_update(GDBusConnection* bus, const LauncherEntryAddress& address,
                       const LauncherEntry& entry) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  // Docks read the count as a 64-bit integer.
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(entry.count));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(entry.count_visible));
  g_variant_builder_add(&properties, "{sv}", "urgent", g_variant_new_boolean(entry.urgent));
  GError* error = nullptr;
  // No destination: every dock and task manager may listen.
  if (!g_dbus_connection_emit_signal(
          bus, nullptr, address.object_path.c_str(), launcher_interface, update_member,
          g_variant_new("(sa{sv})", address.app_uri.c_str(), &properties), &error)) {
    return failure(error);
  }
  return {};
}

}  // namespace

VoidResult LauncherEntrySignal::send(const LauncherEntryAddress& address,
                                     const LauncherEntry& entry, bool at_exit) {
  if (!g_variant_is_object_path(address.object_path.c_str())) {
    return std::unexpected("not a D-Bus object path: " + address.object_path);
  }
  // A bus that could not be reached fails every update with its reason.
  if (auto unreachable = bus_.failure()) return std::unexpected(std::move(*unreachable));
  if (*untold_failure_) {
    return std::unexpected(std::exchange(*untold_failure_, std::nullopt).value());
  }
  // Updates that wait for the bus and then find it missing are told by the
  // bus's failure at the next update.
  bus_.use([address, entry, untold = untold_failure_](const BusConnection& bus) {
    if (!bus) return;
    if (auto sent = emit_update(*bus, address, entry); !sent) *untold = sent.error();
  });
  if (!at_exit) return {};
  // The program ends right after: the update must have left before.
  if (auto flushed = bus_.flush_at_exit(); !flushed) return flushed;
  if (*untold_failure_) {
    return std::unexpected(std::exchange(*untold_failure_, std::nullopt).value());
  }
  return {};
}

}  // namespace quorvane::platform::gtk
