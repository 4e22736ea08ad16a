// The WebKitGTK web view behind the port's web view interface, and the
// registry of web contexts (one per profile folder).
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ref.hpp"
#include "platform/port.hpp"

namespace quorvane::platform::gtk {

// Web views that share a profile folder share one web context, and so one
// set of cookies, cache and storage. Private web views share one that keeps
// nothing on disk; web views without a folder share the engine's default.
class ProfileRegistry {
 public:
  struct Key {
    bool private_mode = false;
    std::optional<std::filesystem::path> data_folder;
    auto operator<=>(const Key&) const = default;
  };

  struct Profile {
    GObjectRef<WebKitWebContext> context;
    std::set<std::string> labels;
    // The page-protocol schemes registered with the context.
    std::set<std::string> schemes;
  };

  // The profile for the web view's folder or mode, created on first use; the
  // label is recorded with it.
  Profile& profile_for(const WebViewSpec& spec);

 private:
  std::mutex mutex_;
  std::map<Key, Profile> profiles_;
};

// What the download notice's "Show in folder" asks the desktop for.
using ShowItems = std::function<VoidResult(const std::vector<std::filesystem::path>&)>;

std::expected<std::unique_ptr<NativeWebView>, std::string> create_gtk_web_view(
    NativeWindow& window, const WebViewSpec& spec, ProfileRegistry& profiles,
    const ShowItems& show_items);

}  // namespace quorvane::platform::gtk
