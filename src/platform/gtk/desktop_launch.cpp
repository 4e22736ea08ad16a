#include "platform/gtk/desktop_launch.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "platform/gtk/gerror.hpp"
#include "platform/gtk/gobject_ref.hpp"
#include "platform/gtk/main_loop.hpp"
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
// ourselves; a wait for the session bus counts.
constexpr guint file_manager_timeout_ms = 5000;

// One ShowItems call, on the event loop's thread.
struct FileManagerRequest {
  std::vector<std::filesystem::path> items;
  std::shared_ptr<GVariant> arguments;
  GObjectRef<GCancellable> cancellable{g_cancellable_new()};
  MainContextTimeout limit;
  bool settled = false;
};

// The file manager did not show the items: their folders open with the
// default handler, each once.
void open_folders_instead(const std::vector<std::filesystem::path>& items, const std::string& why) {
  std::vector<std::filesystem::path> folders;
  for (const auto& item : items) {
    auto folder = item.parent_path();
    if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
  }
  for (const auto& folder : folders) {
    // Nobody waits for this answer any more: the error output is the one
    // place left to tell it.
    if (auto opened = open_path_with_default_handler(folder); !opened) {
      std::fprintf(stderr, "quorvane: cannot show items in %s (%s), nor open it: %s\n",
                   folder.c_str(), why.c_str(), opened.error().c_str());
    }
  }
}

// The first outcome counts: an answer, a failure, or the time limit.
void settle(FileManagerRequest& request, const std::optional<std::string>& failure) {
  if (std::exchange(request.settled, true)) return;
  request.limit.cancel();
  g_cancellable_cancel(request.cancellable.get());
  if (failure) open_folders_instead(request.items, *failure);
}

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

void on_file_manager_answer(GObject* bus, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<FileManagerRequest>> request(
      static_cast<std::shared_ptr<FileManagerRequest>*>(data));
  GError* error = nullptr;
  const std::unique_ptr<GVariant, VariantUnref> reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
  if (!reply) {
    settle(**request, take_error_message(error));
    return;
  }
  settle(**request, std::nullopt);
}

void ask_file_manager(MessageBus& session_bus, const std::shared_ptr<FileManagerRequest>& request) {
  request->limit = MainContextTimeout(file_manager_timeout_ms, [raw = request.get()] {
    settle(*raw, "the file manager did not answer in " +
                     std::to_string(file_manager_timeout_ms / 1000) + " s");
  });
  session_bus.use([request](const BusConnection& bus) {
    if (request->settled) return;
    if (!bus) {
      settle(*request, bus.error());
      return;
    }
    // No timeout of GDBus's own: the request's limit covers the wait for
    // the bus as well.
    g_dbus_connection_call(*bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", request->arguments.get(),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, request->cancellable.get(),
                           on_file_manager_answer,
                           new std::shared_ptr<FileManagerRequest>(request));
  });
}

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

VoidResult show_items_in_file_manager(MessageBus& session_bus,
                                      const std::vector<std::filesystem::path>& items) {
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& item : items) {
    GError* error = nullptr;
    GCharPtr uri(g_filename_to_uri(item.c_str(), nullptr, &error));
    if (!uri) {
      g_variant_builder_clear(&uris);
      return failure(error);
    }
    g_variant_builder_add(&uris, "s", uri.get());
  }
  auto request = std::make_shared<FileManagerRequest>();
  request->items = items;
  request->arguments.reset(g_variant_ref_sink(g_variant_new("(ass)", &uris, "")), VariantUnref{});
  // GDBus answers on the main context of the thread that asked: every call
  // is made on the event loop's. The port, and with it the bus, lasts until
  // the program ends, and nothing runs the loop after that.
  if (g_main_context_is_owner(g_main_context_default())) {
    ask_file_manager(session_bus, request);
  } else {
    post_to_main_loop([&session_bus, request] { ask_file_manager(session_bus, request); });
  }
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
