// libFuzzer target: a page's call over the ipc protocol, with any address,
// headers and body, is decoded or refused with a message, never a crash;
// the body is read only when asked (after the headers decoded and the key was
// taken), and what decodes can always be answered.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

#include "bridge/ipc_protocol.hpp"

namespace {

using quorvane::bridge::answer_response;
using quorvane::bridge::decode_ipc_body;
using quorvane::bridge::decode_ipc_headers;
using quorvane::bridge::failure_response;

// Header names the decoder looks for, and a few it must ignore.
constexpr const char* header_names[] = {
    "Content-Type", "content-type", "Host-Invoke-Key", "Origin",  "Host-Callback",
    "Host-Error",   "HOST-ERROR",   "Host-Channel-Id", "Referer", "X-Other",
};

void refused(const std::string& text) {
  if (text.empty() || failure_response(text).status != 500) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  quorvane::platform::PageProtocolRequest request{
      .method = "POST", .uri = input.ConsumeRandomLengthString(256), .headers = {}};
  const auto header_count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < header_count; ++i) {
    request.headers.push_back(
        {input.PickValueInArray(header_names), input.ConsumeRandomLengthString(128)});
  }
  const bool key_taken = input.ConsumeBool();
  int reads = 0;
  request.read_body = [&reads, body = input.ConsumeRemainingBytes<std::uint8_t>()](
                          std::size_t limit) -> std::optional<std::vector<std::uint8_t>> {
    ++reads;
    if (body.size() > limit) return std::nullopt;
    return body;
  };
  auto decoded = decode_ipc_headers(request);
  if (!decoded) refused(decoded.error());
  if (!decoded || !key_taken) {
    // The headers alone decided: the body stays unread.
    if (reads != 0) std::abort();
    return 0;
  }
  if (auto body = decode_ipc_body(request, *decoded); !body) {
    refused(body.error());
  } else if (answer_response(decoded->body).status != 200) {
    std::abort();
  }
  if (reads != 1) std::abort();
  return 0;
}
