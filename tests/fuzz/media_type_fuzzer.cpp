// Parses arbitrary bytes as a media type; whatever parses must serialize to a
// form that parses back to the same value and the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/media_type.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = quorvane::web::parse_media_type(input);
  if (!parsed) return 0;

  const auto serialized = quorvane::web::serialize_media_type(*parsed);
  const auto reparsed = quorvane::web::parse_media_type(serialized);
  if (!reparsed || *reparsed != *parsed) __builtin_trap();
  if (quorvane::web::serialize_media_type(*reparsed) != serialized) __builtin_trap();
  return 0;
}
