#include "platform/gtk/desktop_launch.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <memory>

#include "platform/gtk/gerror.hpp"
#include "platform/os_error.hpp"

namespace quorvane::platform::gtk {
namespace {

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GFreeDeleter {
  void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// How long the file manager may take to answer before we open the folder
// ourselves.
constexpr int file_manager_timeout_ms = 5000;

int errno_of_spawn_error(const GError* error) {
  switch (error->code) {
    case G_SPAWN_ERROR_NOENT:
      return ENOENT;
    case G_SPAWN_ERROR_ACCES:
      return EACCES;
    case G_SPAWN_ERROR_PERM:
      return EPERM;
    case G_SPAWN_ERROR_NOMEM:
      return ENOMEM;
    case G_SPAWN_ERROR_NOEXEC:
      return ENOEXEC;
    case G_SPAWN_ERROR_NAMETOOLONG:
      return ENAMETOOLONG;
    case G_SPAWN_ERROR_NOTDIR:
      return ENOTDIR;
    case G_SPAWN_ERROR_LOOP:
      return ELOOP;
    case G_SPAWN_ERROR_TXTBUSY:
      return ETXTBSY;
    case G_SPAWN_ERROR_IO:
      return EIO;
    case G_SPAWN_ERROR_NFILE:
      return ENFILE;
    case G_SPAWN_ERROR_MFILE:
      return EMFILE;
    case G_SPAWN_ERROR_INVAL:
      return EINVAL;
    case G_SPAWN_ERROR_ISDIR:
      return EISDIR;
    case G_SPAWN_ERROR_LIBBAD:
      return ELIBBAD;
    default:
      return EIO;
  }
}

}  // namespace

VoidResult open_uri_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return failure(error);
  return {};
}

VoidResult open_path_with_default_handler(const std::filesystem::path& path) {
  GError* error = nullptr;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (!uri) return failure(error);
  return open_uri_with_default_handler(uri.get());
}

VoidResult show_items_in_file_manager(const std::vector<std::filesystem::path>& items) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error), g_object_unref);
  if (!bus) return failure(error);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& item : items) {
    GCharPtr uri(g_filename_to_uri(item.c_str(), nullptr, &error));
    if (!uri) {
      g_variant_builder_clear(&uris);
      return failure(error);
    }
    g_variant_builder_add(&uris, "s", uri.get());
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, file_manager_timeout_ms, nullptr, &error);
  if (reply == nullptr) return failure(error);
  g_variant_unref(reply);
  return {};
}

VoidResult launch_program_with_argument(const std::string& program, const std::string& argument) {
  GCharPtr found(g_find_program_in_path(program.c_str()));
  if (!found) return std::unexpected(os_error_text(ENOENT));
  gchar* argv[] = {found.get(), const_cast<gchar*>(argument.c_str()), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib spawns through an intermediate
  // child, so the program is never left a zombie of ours.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    GErrorPtr owned(error);
    if (owned->domain == G_SPAWN_ERROR)
      return std::unexpected(os_error_text(errno_of_spawn_error(owned.get())));
    return std::unexpected(std::string(owned->message));
  }
  return {};
}

}  // namespace quorvane::platform::gtk
