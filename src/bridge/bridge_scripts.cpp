/*
 * Turns C++ values into JavaScript source and splices them into the script texts from
 * bridge_script_texts.hpp. A template value goes through its JSON text and json_parse_expression,
 * so the page gets it as parsed data, while a raw value goes in unchanged as script.
 * fill_placeholders handles both kinds, and the builders below it choose the text and the values.
 * No state is kept between calls.
 */
#include "bridge/bridge_scripts.hpp"

#include "bridge/access_control.hpp"
#include "bridge_script_texts.hpp"

namespace quorvane::bridge {
namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  // The search resumes after the inserted value, so a value that contains its own placeholder is
  // not expanded again and the loop ends.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

std::string json_parse_expression(std::string_view json_text) {
  std::string expression = "JSON.parse('";
  expression.reserve(json_text.size() + 16);
  for (char c : json_text) {
    // The text is read twice, by JavaScript and then by JSON.parse. A JSON escape \n must arrive
    // as \\n for JSON.parse to see it, and a bare single quote would end the literal early.
    if (c == '\\' || c == '\'') expression += '\\';
    expression += c;
  }
  return expression + "')";
}

std::string template_expression(const nlohmann::json& value) {
  // For the string linux this gives JSON.parse('"linux"'). dump writes control characters as
  // escapes, so no line break can split the literal; it throws on a string that is not valid
  // UTF-8.
  return json_parse_expression(value.dump());
}

std::string fill_placeholders(std::string_view script, const TemplateValues& templates,
                              const RawValues& raw) {
  std::string text(script);
  // Templates are filled before raw text goes in, so a template placeholder inside a raw value
  // stays unfilled. That is why bridge_scripts fills the pattern and core texts before passing
  // them as raw values.
  for (const auto& [name, value] : templates) {
    replace_all(text, "__TEMPLATE_" + name + "__", template_expression(value));
  }
  for (const auto& [name, value] : raw) replace_all(text, "__RAW_" + name + "__", value);
  return text;
}

std::string host_message_script() {
  return fill_placeholders(scripts::message, {}, {{"natives", std::string(scripts::natives)}});
}

std::vector<std::string> bridge_scripts(const BridgeScriptValues& values) {
  const std::string protocol_scheme = values.secure_page_protocols ? "https" : "http";
  const std::string invoke = fill_placeholders(
      scripts::invoke,
      {{"invoke_key", values.invoke_key}, {"fetch_channel_data_command", channel_fetch_command}},
      {{"natives", std::string(scripts::natives)},
       {"process_ipc_message_fn", std::string(scripts::process_ipc_message)}});
  const std::string metadata = fill_placeholders(
      scripts::metadata,
      {{"window_label", values.window_label}, {"webview_label", values.webview_label}});
  const std::string core_bundle = fill_placeholders(
      scripts::core_bundle, {},
      {{"freeze_prototype", values.freeze_prototype ? "Object.freeze(Object.prototype);" : ""},
       {"pattern_script",
        fill_placeholders(scripts::pattern, {{"pattern", {{"pattern", "brownfield"}}}})},
       {"ipc_script", std::string(scripts::ipc)},
       {"core_script",
        fill_placeholders(scripts::core,
                          {{"os_name", os_name}, {"protocol_scheme", protocol_scheme}},
                          {{"natives", std::string(scripts::natives)}})},
       {"event_initialization_script", std::string(scripts::event)}});
  return {std::string(scripts::bootstrap), invoke, metadata, core_bundle};
}

std::string path_feature_script() {
  // The separators of the platform the pages run on.
  return fill_placeholders(scripts::path, {{"sep", "/"}, {"delimiter", ":"}});
}

std::string event_feature_script() {
  return fill_placeholders(
      scripts::event_feature, {},
      {{"unregister_listener_function", std::string(scripts::unregister_listener)}});
}

std::string drag_region_script() {
  return std::string(scripts::drag_region);
}

std::string unregister_listener_script(std::string_view event, std::uint32_t event_id) {
  // The function wrapper keeps both constants local; declared at the top level, a second run in
  // the same page would fail on redeclaring them.
  return "(function () { const event = " + template_expression(std::string(event)) +
         "; const eventId = " + std::to_string(event_id) + "; " +
         std::string(scripts::unregister_listener) + " })()";
}

}  // namespace quorvane::bridge
