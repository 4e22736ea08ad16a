/*
 * Writes and reads the payload that a later launch sends the first, and names the objects the two
 * share. Writer and reader must change together: "|" separates the directory and the arguments,
 * and a NUL ends that part and each field after it. The reader also takes payloads without any NUL
 * or with a field cut short, and returns what it could read.
 */
#include "integration/instance_protocol.hpp"

#include <string_view>

#include "platform/files.hpp"
#include "web/percent_encoding.hpp"

namespace quorvane::integration {
namespace {

// The "=" belongs to the constant, so its length is also where the value starts.
constexpr std::string_view activation_token_field = "activation-token=";

}  // namespace

platform::InstanceNames instance_names(std::string_view identifier) {
  return {.claim = std::string(identifier) + "-sim",
          .window_class = std::string(identifier) + "-sic",
          .listener = std::string(identifier) + "-siw"};
}

std::vector<std::uint8_t> launch_payload(const Launch& launch) {
  std::string text(launch.directory);
  text += '|';
  for (std::size_t i = 0; i < launch.arguments.size(); ++i) {
    if (i > 0) text += '|';
    text += web::utf8_decode_lossy(launch.arguments[i]);
  }
  text += '\0';
  // A NUL inside the token would end its field early, and the reader passes over an empty or
  // invalid value, so such tokens are not sent at all.
  if (launch.activation_token && !launch.activation_token->empty() &&
      web::is_valid_utf8(*launch.activation_token) && !launch.activation_token->contains('\0')) {
    text.append(activation_token_field).append(*launch.activation_token) += '\0';
  }
  return {text.begin(), text.end()};
}

Launch parse_launch_payload(std::span<const std::uint8_t> payload) {
  const std::string_view whole(reinterpret_cast<const char*>(payload.data()), payload.size());
  const std::size_t end = whole.find('\0');
  // Without a NUL `end` is npos and the whole payload is the text.
  const std::string text = web::utf8_decode_lossy(whole.substr(0, end));
  Launch launch;
  std::size_t start = 0;
  const std::size_t first_bar = text.find('|');
  launch.directory = text.substr(0, first_bar);
  // "/home/a|prog|x" gives the directory "/home/a" and the arguments "prog" and "x". Text without
  // a bar is a directory with no arguments, and a bar at the very end gives an empty last
  // argument.
  if (first_bar != std::string::npos) {
    start = first_bar + 1;
    while (true) {
      const std::size_t bar = text.find('|', start);
      // For the last argument `bar` is npos; the count is then larger than what is left, and
      // substr stops at the end of the text.
      launch.arguments.push_back(text.substr(start, bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  if (end == std::string_view::npos) return launch;
  // The fields a later version added; one not ended by its NUL was cut off.
  for (std::size_t field = end + 1; field < whole.size();) {
    const std::size_t field_end = whole.find('\0', field);
    if (field_end == std::string_view::npos) break;
    const std::string_view value = whole.substr(field, field_end - field);
    if (value.starts_with(activation_token_field) && value.size() > activation_token_field.size() &&
        web::is_valid_utf8(value)) {
      // When the field comes more than once, the last usable one wins.
      launch.activation_token = std::string(value.substr(activation_token_field.size()));
    }
    field = field_end + 1;
  }
  return launch;
}

std::string current_directory_text() {
  const auto directory = platform::current_directory_name();
  return directory && web::is_valid_utf8(*directory) ? *directory : std::string();
}

std::int64_t answer_launch_message(const platform::CopyData& message,
                                   const std::function<void(Launch)>& take) {
  if (message.kind == launch_message_kind) take(parse_launch_payload(message.data));
  return 1;
}

}  // namespace quorvane::integration
