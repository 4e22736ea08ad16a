// The ipc page protocol: a page's call as an HTTP request, its answer as the
// response.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_command.hpp"
#include "platform/port.hpp"

namespace quorvane::bridge {

inline constexpr std::string_view ipc_protocol = "ipc";

// A call as it arrived, before the invoke key and the access rules.
struct DecodedCall {
  std::string command;
  std::string invoke_key;
  // The calling page's URL.
  std::string origin;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  app::InvokeBody body;
  std::vector<platform::HttpHeader> headers;
};

// The header's value, names compared without ASCII case.
std::optional<std::string_view> header_value(const std::vector<platform::HttpHeader>& headers,
                                             std::string_view name);

// Fails with the text the page receives in the 500 answer.
std::expected<DecodedCall, std::string> decode_ipc_request(
    const platform::PageProtocolRequest& request);

// Every answer of the protocol, whatever its status, lets any origin read
// it and its Host-Response header.
platform::PageProtocolResponse options_response();
platform::PageProtocolResponse method_not_allowed_response();
platform::PageProtocolResponse failure_response(std::string_view text);
platform::PageProtocolResponse answer_response(const app::InvokeAnswer& answer);

}  // namespace quorvane::bridge
