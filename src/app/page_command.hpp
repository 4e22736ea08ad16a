// What a feature's page command receives and how it answers. A call is
// answered exactly once, with a value or an error, from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "access/access_tables.hpp"
#include "platform/port.hpp"

namespace quorvane::app {

using RawBytes = std::vector<std::uint8_t>;
using InvokeBody = std::variant<nlohmann::json, RawBytes>;
// The error value reaches the page as the call's rejection.
using InvokeAnswer = std::expected<InvokeBody, nlohmann::json>;

struct CommandInvocation {
  // The command name without the feature part: "open_url".
  std::string command;
  InvokeBody payload;
  std::string window_label;
  std::string webview_label;
  // The call's request headers, as the page sent them.
  std::vector<platform::HttpHeader> headers;
  // The grant entries that allowed the call; features read their scopes.
  std::vector<access::GrantEntry> grants;
  std::function<void(InvokeAnswer)> answer;
};

class Application;
using CommandHandler = std::function<void(Application&, CommandInvocation)>;

}  // namespace quorvane::app
