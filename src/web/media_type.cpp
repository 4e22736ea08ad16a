#include "web/media_type.hpp"

#include <algorithm>

#include "web/ascii.hpp"

namespace quorvane::web {
namespace {

bool is_http_whitespace(char c) {
  return c == ' ' || is_ascii_tab_or_newline(c);
}

bool is_token_char(char c) {
  if (is_ascii_alphanumeric(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Tab, printable ASCII and every byte from 0x80 up: what a parameter value may hold.
bool is_quoted_string_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte <= 0x7E) || byte >= 0x80;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_token_char);
}

std::string_view trim_trailing_whitespace(std::string_view text) {
  while (!text.empty() && is_http_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty() && is_http_whitespace(text.front())) text.remove_prefix(1);
  return trim_trailing_whitespace(text);
}

// Takes characters from the front of `rest` up to (not including) the first of `stops`.
std::string_view take_until(std::string_view& rest, std::string_view stops) {
  const auto end = std::min(rest.find_first_of(stops), rest.size());
  const auto taken = rest.substr(0, end);
  rest.remove_prefix(end);
  return taken;
}

// `rest` starts at an opening quote. Takes the quoted string, unescaping
// backslashes; a missing closing quote ends the string at the end of input and
// a trailing lone backslash stands for itself.
std::string take_quoted_string(std::string_view& rest) {
  rest.remove_prefix(1);
  std::string value;
  while (true) {
    value += take_until(rest, "\"\\");
    if (rest.empty()) break;
    const char quote_or_backslash = rest.front();
    rest.remove_prefix(1);
    if (quote_or_backslash == '"') break;
    if (rest.empty()) {
      value += '\\';
      break;
    }
    value += rest.front();
    rest.remove_prefix(1);
  }
  return value;
}

bool has_parameter(const MediaType& media_type, std::string_view name) {
  return media_type.parameter(name).has_value();
}

}  // namespace

std::string MediaType::essence() const {
  return type + '/' + subtype;
}

std::optional<std::string_view> MediaType::parameter(std::string_view name) const {
  const auto found = std::ranges::find(parameters, name, &MediaTypeParameter::name);
  if (found == parameters.end()) return std::nullopt;
  return found->value;
}

// MIME Sniffing §4.4 Parsing a MIME type, parse a MIME type.
std::expected<MediaType, std::string> parse_media_type(std::string_view input) {
  const auto unknown = std::unexpected<std::string>("unknown content type");
  std::string_view rest = trim_whitespace(input);

  const auto type = take_until(rest, "/");
  if (!is_token(type) || rest.empty()) return unknown;
  rest.remove_prefix(1);

  const auto subtype = trim_trailing_whitespace(take_until(rest, ";"));
  if (!is_token(subtype)) return unknown;

  MediaType media_type{ascii_lowercase(type), ascii_lowercase(subtype), {}};

  // Each pass starts on a ';'. A malformed parameter is skipped, not an error,
  // so that one odd parameter does not make the whole type unknown.
  while (!rest.empty()) {
    rest.remove_prefix(1);
    while (!rest.empty() && is_http_whitespace(rest.front())) rest.remove_prefix(1);

    auto name = ascii_lowercase(take_until(rest, ";="));
    if (!rest.empty()) {
      if (rest.front() == ';') continue;
      rest.remove_prefix(1);
    }
    if (rest.empty()) break;

    std::string value;
    if (rest.front() == '"') {
      value = take_quoted_string(rest);
      take_until(rest, ";");  // anything after the closing quote is ignored
    } else {
      value = trim_trailing_whitespace(take_until(rest, ";"));
      if (value.empty()) continue;
    }

    if (is_token(name) && std::ranges::all_of(value, is_quoted_string_char) &&
        !has_parameter(media_type, name)) {
      media_type.parameters.push_back({std::move(name), std::move(value)});
    }
  }
  return media_type;
}

// MIME Sniffing §4.5 Serializing a MIME type.
std::string serialize_media_type(const MediaType& media_type) {
  std::string text = media_type.essence();
  for (const auto& [name, value] : media_type.parameters) {
    text += ';';
    text += name;
    text += '=';
    if (is_token(value)) {
      text += value;
      continue;
    }
    text += '"';
    for (const char c : value) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

}  // namespace quorvane::web
