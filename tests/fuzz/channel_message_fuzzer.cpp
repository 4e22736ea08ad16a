// libFuzzer target: any text a page posts to the message channel is parsed
// or refused with a console message, never a crash; a parsed call can be
// answered with scripts that are well formed.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/message_channel.hpp"

namespace {

using quorvane::bridge::answer_script;
using quorvane::bridge::ChannelDataQueue;
using quorvane::bridge::console_error_script;
using quorvane::bridge::parse_channel_message;

bool is_call(std::string_view script) {
  return script.ends_with(')') && !script.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = parse_channel_message(text);
  if (!message) {
    if (!is_call(console_error_script(message.error()))) std::abort();
    return 0;
  }
  ChannelDataQueue queue;
  // The payload comes back as the answer, and as an error.
  const quorvane::app::InvokeAnswer value(quorvane::app::InvokeBody(message->payload));
  const quorvane::app::InvokeAnswer error = std::unexpected(message->payload);
  if (!is_call(answer_script(queue, *message, value)) ||
      !is_call(answer_script(queue, *message, error))) {
    std::abort();
  }
  return 0;
}
