// libFuzzer target: any text a page posts to the message channel is parsed
// or refused with a console message, never a crash; a parsed call can be
// answered with scripts that are well formed, its payload echoed back as
// the answer and as an error.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/message_channel.hpp"

namespace {

using quorvane::bridge::answer_script;
using quorvane::bridge::ChannelDataQueue;
using quorvane::bridge::console_error_script;
using quorvane::bridge::open_channel_message;
using quorvane::bridge::read_channel_message;

bool is_call(std::string_view script) {
  return script.ends_with(')') && !script.empty();
}

bool refused(const std::string& text) {
  return is_call(console_error_script(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto envelope = open_channel_message(text);
  if (!envelope) {
    if (!refused(envelope.error())) std::abort();
    return 0;
  }
  auto message = read_channel_message(std::move(*envelope));
  if (!message) {
    if (!refused(message.error())) std::abort();
    return 0;
  }
  ChannelDataQueue queue;
  const quorvane::app::InvokeAnswer error = std::unexpected(message->payload);
  const quorvane::app::InvokeAnswer value(quorvane::app::InvokeBody(std::move(message->payload)));
  if (!is_call(answer_script(queue, message->reply, value)) ||
      !is_call(answer_script(queue, message->reply, error))) {
    std::abort();
  }
  return 0;
}
