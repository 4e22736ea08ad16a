// The compiled-in description of the application: its identity, where its
// pages come from, its package information and its access rules. Built once
// at start-up and read-only afterwards.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_tables.hpp"
#include "app/semantic_version.hpp"
#include "app/window_icon.hpp"
#include "platform/port.hpp"

namespace quorvane::app {

struct Configuration {
  std::string product_name;
  std::string version;
  // The service domain's labels reversed, then ".desktop": "chat.quorvane.desktop".
  std::string identifier;
  // The chat page; also what tells local pages from remote ones.
  std::string frontend_url;
  // Pages get no global API object and keep their own object prototype.
  bool global_api_object = false;
  bool freeze_prototype = false;
  // For installers, in this order.
  std::vector<std::string> bundle_icons;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string internal_name;
};

// How the bridge scripts run in pages: directly, without an isolation frame.
enum class BridgePattern { brownfield };

struct AppDescription {
  Configuration configuration;
  PackageInfo package;
  access::AccessRules access_rules;
  BridgePattern bridge_pattern = BridgePattern::brownfield;
  // Windows get this icon unless they ask for another; absent: the desktop's.
  std::optional<WindowIcon> default_window_icon;
};

// "a.b" becomes "b.a.desktop".
std::string identifier_for_domain(std::string_view domain);

// "https://" + domain + "/chat".
std::string chat_url_for_domain(std::string_view domain);

// Runs on the description worker thread. The compiled-in texts always parse;
// if one did not, that is a fatal stop.
AppDescription build_app_description();
// The same, with the program's icon from the port.
AppDescription build_app_description(platform::Port& port);

}  // namespace quorvane::app
