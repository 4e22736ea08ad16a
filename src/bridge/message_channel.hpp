// Calls that come over the engine's message channel, and the scripts that
// carry answers back into the page: directly, or through a channel whose
// large bodies the page fetches by id.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_command.hpp"
#include "platform/port.hpp"

namespace quorvane::bridge {

// A message read as far as its invoke key: all that a message whose key
// turns out wrong costs, besides reading its text.
struct ChannelEnvelope {
  // The whole message, an object.
  nlohmann::json message;
  std::string invoke_key;
};

// Where a message-channel call's answer goes, and how it may travel.
struct ChannelReply {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  bool custom_protocol_ipc_blocked = false;
};

struct ChannelMessage {
  ChannelReply reply;
  nlohmann::json payload;
  std::vector<platform::HttpHeader> headers;
};

// The message as the page's invoke script sends it, up to its key; fails
// with a text the page's console receives.
std::expected<ChannelEnvelope, std::string> open_channel_message(std::string_view text);

// The rest of a message whose key was accepted; its payload is moved out,
// never copied. Fails with a text the page's console receives.
std::expected<ChannelMessage, std::string> read_channel_message(ChannelEnvelope envelope);

// JSON text that is safe whatever the value holds.
std::string json_text(const nlohmann::json& value);

std::string console_error_script(std::string_view text);

// Runs the page's callback with a JSON text. Long object and array texts go
// through JSON.parse, which the engine reads faster than a literal.
std::string callback_script(std::uint32_t id, std::string_view json);

// Bodies too large to put into a script, kept until the page fetches them.
class ChannelDataQueue {
 public:
  std::uint64_t store(app::InvokeBody body);
  // Removes and returns the body; nothing when the id holds none.
  std::optional<app::InvokeBody> take(std::uint64_t id);

 private:
  std::atomic<std::uint64_t> next_id_{1};
  // Bodies are stored by answers from any thread (the task runtime's
  // workers) and taken by the page's fetch on the event loop.
  std::mutex mutex_;
  std::map<std::uint64_t, app::InvokeBody> pending_;
};

// The script that delivers one body to a callback over a channel.
std::string callback_channel_script(ChannelDataQueue& queue, std::uint32_t callback,
                                    app::InvokeBody body);

// The script that answers a message-channel call.
std::string answer_script(ChannelDataQueue& queue, const ChannelReply& reply,
                          const app::InvokeAnswer& answer);

// A channel a page passed as "__CHANNEL__:<id>": every message carries its
// index so the page can put them in order.
class OrderedChannel {
 public:
  explicit OrderedChannel(std::uint32_t callback) : callback_(callback) {}
  // "__CHANNEL__:<id>" → the channel; nothing for any other text.
  static std::optional<OrderedChannel> from_argument(std::string_view argument);

  std::string send(ChannelDataQueue& queue, app::InvokeBody body);
  std::string close();

 private:
  std::uint32_t callback_;
  std::atomic<std::uint32_t> next_index_{0};
};

}  // namespace quorvane::bridge
