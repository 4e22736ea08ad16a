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

// Generous for any call a page makes; a larger body is refused unread.
inline constexpr std::size_t ipc_body_limit = std::size_t{32} * 1024 * 1024;

// A call as it arrived, before the invoke key and the access rules.
struct DecodedCall {
  std::string command;
  // "application/json" or "application/octet-stream": how the body reads.
  std::string content_type;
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

// The call as its address and headers give it, without its body: a call
// whose key turns out wrong costs no reading or parsing. Fails with the text
// the page receives in the 500 answer.
std::expected<DecodedCall, std::string> decode_ipc_headers(
    const platform::PageProtocolRequest& request);

// Reads the request's body (at most ipc_body_limit bytes) into the call, as
// its content type says. Fails with the text of the 500 answer.
std::expected<void, std::string> decode_ipc_body(const platform::PageProtocolRequest& request,
                                                 DecodedCall& call);

// Every answer of the protocol, whatever its status, lets any origin read
// it and its Host-Response header.
platform::PageProtocolResponse options_response();
platform::PageProtocolResponse method_not_allowed_response();
platform::PageProtocolResponse failure_response(std::string_view text);
platform::PageProtocolResponse answer_response(const app::InvokeAnswer& answer);

}  // namespace quorvane::bridge
