/*
 * Reads calls that arrive as message text in two steps, open_channel_message up to the key and
 * read_channel_message for the rest, and builds the scripts that carry answers back. An answer
 * goes inline as a script argument, as text for JSON.parse, or into a ChannelDataQueue under an id
 * that the script makes the page fetch. The size limits and the ChannelReply read with the call
 * decide which. OrderedChannel shares the inline and fetch paths but numbers its messages. These
 * functions return script text; running it is left to the caller.
 */
#include "bridge/message_channel.hpp"

#include <charconv>

#include "bridge/bridge_scripts.hpp"
#include "bridge/page_json.hpp"

namespace quorvane::bridge {
namespace {

// The limits differ at the edge: a literal of exactly 10240 bytes still goes in as it is, while
// JSON of 8192 bytes or raw data of 1024 bytes is already fetched.
constexpr std::size_t literal_limit = 10240;
constexpr std::size_t direct_json_limit = 8192;
constexpr std::size_t direct_raw_limit = 1024;
constexpr std::string_view run_callback = "window.__HOST_INTERNALS__.runCallback(";
constexpr std::string_view channel_prefix = "__CHANNEL__:";

bool is_structured(std::string_view json) {
  return json.starts_with('{') || json.starts_with('[');
}

std::string byte_array(const app::RawBytes& bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(bytes[i]);
  }
  return text + "]";
}

// The argument text for a body delivered straight into a script.
std::optional<std::string> direct_argument(const app::InvokeBody& body) {
  // The callback receives an ArrayBuffer rebuilt from decimal text. A byte costs up to four
  // characters there, so the longest inline body, 1023 bytes, makes about 4 KB of script.
  if (const auto* raw = std::get_if<app::RawBytes>(&body)) {
    if (raw->size() >= direct_raw_limit) return std::nullopt;
    return "new Uint8Array(" + byte_array(*raw) + ").buffer";
  }
  std::string json = json_text(std::get<nlohmann::json>(body));
  if (json.size() >= direct_json_limit) return std::nullopt;
  return json;
}

// The page fetches the stored body, then hands `deliver` the response.
std::string fetch_script(std::uint64_t data_id, std::string_view deliver) {
  return "window.__HOST_INTERNALS__.fetchChannelData(" + std::to_string(data_id) +
         ").then((response) => " + std::string(deliver) + ").catch(console.error)";
}

// Id 7 with the argument "response" gives runCallback(7, response): the argument is pasted as a
// JavaScript expression, so callers must pass finished source text, quoted and escaped where
// needed.
std::string call(std::uint32_t id, std::string_view argument) {
  return std::string(run_callback) + std::to_string(id) + ", " + std::string(argument) + ")";
}

template <class Number>
bool read_number(const nlohmann::json& object, const char* name, Number& into) {
  // The parser marks only whole numbers without a minus sign as unsigned, so -1, 1.0 and "1" are
  // all refused. For a 32-bit target 4294967295 passes and 4294967296 fails instead of wrapping.
  // On failure `into` keeps its old value.
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_unsigned()) return false;
  const auto value = found->get<std::uint64_t>();
  if (value > std::numeric_limits<Number>::max()) return false;
  into = static_cast<Number>(value);
  return true;
}

}  // namespace

std::string json_text(const nlohmann::json& value) {
  // With the replace handler, invalid UTF-8 comes out as U+FFFD; the default handler would throw
  // from dump.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<ChannelEnvelope, std::string> open_channel_message(std::string_view text) {
  // The message object wraps the page's payload: one level more.
  auto message = parse_page_json(text, 1);
  if (!message) return std::unexpected(std::move(message.error()));
  if (!message->is_object()) return std::unexpected("invalid type: expected an object");
  const auto key = message->find("__HOST_INVOKE_KEY__");
  if (key == message->end() || !key->is_string()) {
    return std::unexpected("missing or invalid field `__HOST_INVOKE_KEY__`");
  }
  // The key's text is taken out while `key` still points into the message, before the object moves
  // into the envelope. What stays under that name in the message is a moved-from string, which
  // read_channel_message does not look at.
  std::string invoke_key = std::move(key->get_ref<std::string&>());
  return ChannelEnvelope{.message = std::move(*message), .invoke_key = std::move(invoke_key)};
}

std::expected<ChannelMessage, std::string> read_channel_message(ChannelEnvelope envelope) {
  nlohmann::json& message = envelope.message;
  ChannelMessage parsed;
  const auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) {
    return std::unexpected("missing or invalid field `cmd`");
  }
  parsed.reply.command = std::move(command->get_ref<std::string&>());
  if (!read_number(message, "callback", parsed.reply.callback)) {
    return std::unexpected("missing or invalid field `callback`");
  }
  if (!read_number(message, "error", parsed.reply.error)) {
    return std::unexpected("missing or invalid field `error`");
  }
  const auto payload = message.find("payload");
  // The field must be present, but its value may be anything, null included.
  if (payload == message.end()) return std::unexpected("missing field `payload`");
  parsed.payload = std::move(*payload);
  // Options, and each field read from them, may be missing or null, and both count as not given. A
  // value of the wrong type fails the whole message.
  if (const auto options = message.find("options");
      options != message.end() && !options->is_null()) {
    if (!options->is_object()) return std::unexpected("invalid field `options`");
    if (const auto headers = options->find("headers");
        headers != options->end() && !headers->is_null()) {
      if (!headers->is_object()) return std::unexpected("invalid field `options.headers`");
      for (auto& [name, value] : headers->items()) {
        if (!value.is_string()) return std::unexpected("invalid header `" + name + "`");
        parsed.headers.push_back({name, std::move(value.get_ref<std::string&>())});
      }
    }
    if (const auto blocked = options->find("customProtocolIpcBlocked");
        blocked != options->end() && !blocked->is_null()) {
      if (!blocked->is_boolean())
        return std::unexpected("invalid field `customProtocolIpcBlocked`");
      parsed.reply.custom_protocol_ipc_blocked = blocked->get<bool>();
    }
  }
  return parsed;
}

std::string console_error_script(std::string_view text) {
  return "console.error(" + json_text(std::string(text)) + ")";
}

std::string callback_script(std::uint32_t id, std::string_view json) {
  // Both conditions are needed: a long string or number still goes in as a literal, since only
  // objects and arrays are sent through JSON.parse.
  if (json.size() > literal_limit && is_structured(json))
    return call(id, json_parse_expression(json));
  return call(id, json);
}

std::uint64_t ChannelDataQueue::store(app::InvokeBody body) {
  // Ids come from the atomic counter, so each stored body has its own and emplace does not meet an
  // existing key. The lock is needed for the map alone.
  const std::uint64_t id = next_id_.fetch_add(1);
  std::lock_guard lock(mutex_);
  pending_.emplace(id, std::move(body));
  return id;
}

std::optional<app::InvokeBody> ChannelDataQueue::take(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto found = pending_.find(id);
  if (found == pending_.end()) return std::nullopt;
  // The body is moved out before its entry is erased, so an id works once: a second take of it
  // returns nothing.
  app::InvokeBody body = std::move(found->second);
  pending_.erase(found);
  return body;
}

std::string callback_channel_script(ChannelDataQueue& queue, std::uint32_t callback,
                                    app::InvokeBody body) {
  // direct_argument only reads the body, so it is still whole when it has to be queued. It is
  // stored before the script exists, so the id in the script already holds its body when the page
  // asks for it.
  if (auto argument = direct_argument(body)) return call(callback, *argument);
  return fetch_script(queue.store(std::move(body)), call(callback, "response"));
}

std::string answer_script(ChannelDataQueue& queue, const ChannelReply& message,
                          const app::InvokeAnswer& answer) {
  // Errors go to the call's other callback and straight into the script, whatever their size; they
  // are not queued.
  if (!answer) return callback_script(message.error, json_text(answer.error()));
  // The answer to the fetch command itself must not be queued, or the page would need another
  // fetch to get the result of the first.
  const bool channel_allowed =
      message.command != "plugin:__HOST_CHANNEL__|fetch" && !message.custom_protocol_ipc_blocked;
  if (const auto* raw = std::get_if<app::RawBytes>(&*answer)) {
    if (channel_allowed) return callback_channel_script(queue, message.callback, *raw);
    // Without the channel the callback gets a plain array of numbers, not the ArrayBuffer that the
    // channel path delivers.
    return callback_script(message.callback, byte_array(*raw));
  }
  const std::string json = json_text(std::get<nlohmann::json>(*answer));
  // Only objects and arrays use the channel, which measures them again: under 8192 bytes they go
  // inline, otherwise they are fetched. Strings, numbers, booleans and null go below as literals
  // at any length.
  if (channel_allowed && is_structured(json)) {
    return callback_channel_script(queue, message.callback, std::get<nlohmann::json>(*answer));
  }
  return callback_script(message.callback, json);
}

std::optional<OrderedChannel> OrderedChannel::from_argument(std::string_view argument) {
  if (!argument.starts_with(channel_prefix)) return std::nullopt;
  const std::string_view digits = argument.substr(channel_prefix.size());
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole rest must be digits that fit 32 bits: "__CHANNEL__:42" gives 42, while "42x" stops
  // early, "+42" does not start with a digit and "4294967296" is out of range.
  if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  // The atomic member makes the channel neither copyable nor movable, so it is built inside the
  // optional.
  return std::optional<OrderedChannel>(std::in_place, id);
}

std::string OrderedChannel::send(ChannelDataQueue& queue, app::InvokeBody body) {
  // The index is drawn once, before the path is chosen, so both paths share one sequence. A
  // fetched message 0 may reach the callback after an inline message 1, and the index lets the
  // page tell.
  const std::string index = std::to_string(next_index_.fetch_add(1));
  if (auto argument = direct_argument(body)) {
    return call(callback_, "{message: " + *argument + ", index: " + index + "}");
  }
  return fetch_script(queue.store(std::move(body)),
                      call(callback_, "{message: response, index: " + index + "}"));
}

std::string OrderedChannel::close() {
  // The end takes the next index too: after messages 0, 1 and 2 it carries 3, so the page can
  // place it behind messages still being fetched.
  return call(callback_, "{end: true, index: " + std::to_string(next_index_.fetch_add(1)) + "}");
}

}  // namespace quorvane::bridge
