#include "platform/gtk/launcher_entry_signal.hpp"

#include <utility>

#include "platform/gtk/gerror.hpp"

namespace quorvane::platform::gtk {
namespace {

constexpr const char* launcher_interface = "com.canonical.Unity.LauncherEntry";
constexpr const char* update_member = "Update";

std::expected<GObjectRef<GDBusConnection>, std::string> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return failure(error);
  return GObjectRef<GDBusConnection>(bus);
}

}  // namespace

VoidResult LauncherEntrySignal::send(const LauncherEntryAddress& address,
                                     const LauncherEntry& entry) {
  if (!bus_) bus_ = session_bus();
  if (!*bus_) return std::unexpected(bus_->error());
  if (!g_variant_is_object_path(address.object_path.c_str())) {
    return std::unexpected("not a D-Bus object path: " + address.object_path);
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  // Docks read the count as a 64-bit integer.
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(entry.count));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(entry.count_visible));
  g_variant_builder_add(&properties, "{sv}", "urgent", g_variant_new_boolean(entry.urgent));
  GDBusConnection* bus = (*bus_)->get();
  GError* error = nullptr;
  // No destination: every dock and task manager may listen.
  if (!g_dbus_connection_emit_signal(
          bus, nullptr, address.object_path.c_str(), launcher_interface, update_member,
          g_variant_new("(sa{sv})", address.app_uri.c_str(), &properties), &error)) {
    return failure(error);
  }
  // GDBus writes from a thread of its own; an exit right after the last
  // update must not lose it.
  if (!g_dbus_connection_flush_sync(bus, nullptr, &error)) return failure(error);
  return {};
}

}  // namespace quorvane::platform::gtk
