// libFuzzer target: a page's call over the ipc protocol, with any address,
// headers and body, is decoded or refused with a message, never a crash;
// what decodes can always be answered.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

#include "bridge/ipc_protocol.hpp"

namespace {

using quorvane::bridge::answer_response;
using quorvane::bridge::decode_ipc_request;
using quorvane::bridge::failure_response;

// Header names the decoder looks for, and a few it must ignore.
constexpr const char* header_names[] = {
    "Content-Type", "content-type", "Host-Invoke-Key", "Origin",  "Host-Callback",
    "Host-Error",   "HOST-ERROR",   "Host-Channel-Id", "Referer", "X-Other",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  quorvane::platform::PageProtocolRequest request{
      .method = "POST", .uri = input.ConsumeRandomLengthString(256), .headers = {}, .body = {}};
  const auto header_count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < header_count; ++i) {
    request.headers.push_back(
        {input.PickValueInArray(header_names), input.ConsumeRandomLengthString(128)});
  }
  request.body = input.ConsumeRemainingBytes<std::uint8_t>();
  auto decoded = decode_ipc_request(request);
  if (!decoded) {
    if (decoded.error().empty() || failure_response(decoded.error()).status != 500) std::abort();
    return 0;
  }
  if (answer_response(decoded->body).status != 200) std::abort();
  return 0;
}
