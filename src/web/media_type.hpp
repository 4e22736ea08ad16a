#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::web {

struct MediaTypeParameter {
  std::string name;  // ASCII lower-case
  std::string value;

  bool operator==(const MediaTypeParameter&) const = default;
};

// A parsed media type such as `text/html;charset=utf-8`.
struct MediaType {
  std::string type;                            // ASCII lower-case
  std::string subtype;                         // ASCII lower-case
  std::vector<MediaTypeParameter> parameters;  // in input order, names unique

  // "type/subtype", without parameters: what content-type checks compare.
  std::string essence() const;

  // The value of the parameter called `name` (give it in lower case).
  std::optional<std::string_view> parameter(std::string_view name) const;

  bool operator==(const MediaType&) const = default;
};

// Parses a media type the way browsers do. The input is taken as bytes, each
// byte one character, as an HTTP `Content-Type` value arrives: bytes 0x80-0xFF
// are allowed in parameter values and kept as they are. Parameters with an
// invalid name or value are dropped rather than failing the whole value. Fails
// with "unknown content type" when there is no valid type and subtype.
std::expected<MediaType, std::string> parse_media_type(std::string_view input);

// The canonical text form; parsing it again gives an equal MediaType.
std::string serialize_media_type(const MediaType& media_type);

}  // namespace quorvane::web
