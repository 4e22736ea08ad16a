// The scripts the bridge puts into every top-level document, filled from
// their text in resources/bridge: "__TEMPLATE_<name>__" becomes a JavaScript
// expression for a value, "__RAW_<name>__" becomes script text.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::bridge {

// A JSON text as JSON.parse('…'), backslashes and single quotes escaped.
std::string json_parse_expression(std::string_view json_text);

// The value's JSON text as JSON.parse('…').
std::string template_expression(const nlohmann::json& value);

using TemplateValues = std::map<std::string, nlohmann::json, std::less<>>;
using RawValues = std::map<std::string, std::string, std::less<>>;

// Replaces every placeholder whose name has a value; others stay.
std::string fill_placeholders(std::string_view script, const TemplateValues& templates,
                              const RawValues& raw = {});

// What the scripts are built from.
struct BridgeScriptValues {
  std::string invoke_key;
  std::string window_label;
  std::string webview_label;
  // Page protocols are served under "https" instead of "http" (Windows form).
  bool secure_page_protocols = false;
  bool freeze_prototype = false;
};

// The platform the scripts run on, as pages see it.
inline constexpr std::string_view os_name = "linux";

// The host's own message script: window.ipc over the engine's channel.
std::string host_message_script();

// Bootstrap, invoke, metadata and the core bundle, in the order they run.
std::vector<std::string> bridge_scripts(const BridgeScriptValues& values);

// The built-in features' scripts.
std::string path_feature_script();
std::string event_feature_script();
std::string drag_region_script();

// Removes a page listener's callback: run by unlisten in the page.
std::string unregister_listener_script(std::string_view event, std::uint32_t event_id);

}  // namespace quorvane::bridge
