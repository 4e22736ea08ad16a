// libFuzzer target: building a URL pattern from any bytes must not crash, hang or read out of
// bounds, and neither may matching with it. The first byte picks what the rest is: a constructor
// string (with or without a base URL and ignoreCase), the components of a dictionary separated by
// '\n', or a bare regular expression for the ECMAScript-to-ICU translation. A pattern that builds
// must rebuild from its own component pattern strings, which are stable after one rebuild.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "web/url_pattern.hpp"
#include "web/url_pattern_regexp.hpp"

namespace {

using quorvane::web::UrlPattern;
using quorvane::web::UrlPatternInit;
using quorvane::web::UrlPatternOptions;
using quorvane::web::url_pattern_detail::ComponentRegexp;

constexpr std::array<std::string_view, 3> kUrls = {
    "https://user:secret@quorvane.chat:8443/rooms/a/b.txt?q=1&r=%C3%A9#top",
    "http://[::1]/",
    "data:text/plain,hello world",
};

// The pattern strings as components to build from. Building strips one ':' after the protocol
// and one '?' or '#' before the search and hash, so those are added back.
UrlPatternInit components_of(const UrlPattern& pattern) {
  return {.protocol = pattern.protocol() + ':',
          .username = pattern.username(),
          .password = pattern.password(),
          .hostname = pattern.hostname(),
          .port = pattern.port(),
          .pathname = pattern.pathname(),
          .search = '?' + pattern.search(),
          .hash = '#' + pattern.hash()};
}

void exercise(const UrlPattern& pattern, UrlPatternOptions options) {
  for (const std::string_view url : kUrls) {
    const bool matched = pattern.test(url);
    if (pattern.exec(url).has_value() != matched) std::abort();
  }
  pattern.test(UrlPatternInit{.pathname = "/rooms/a", .search = "q"});

  // The pattern strings rebuild a pattern, and after one rebuild they no longer change. The
  // first rebuild may differ: a port pattern "80 " reads as "80", which the rebuild then drops as
  // http's default port.
  const auto rebuilt = UrlPattern::create(components_of(pattern), options);
  if (!rebuilt) std::abort();
  const auto stable = UrlPattern::create(components_of(*rebuilt), options);
  if (!stable || components_of(*stable) != components_of(*rebuilt)) std::abort();
}

UrlPatternInit split_components(std::string_view text) {
  std::array<std::optional<std::string>, 8> fields;
  for (std::optional<std::string>& field : fields) {
    if (text.empty()) break;
    const std::size_t end = text.find('\n');
    field = std::string(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return {.protocol = fields[0],
          .username = fields[1],
          .password = fields[2],
          .hostname = fields[3],
          .port = fields[4],
          .pathname = fields[5],
          .search = fields[6],
          .hash = fields[7]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const UrlPatternOptions options{.ignore_case = (mode & 4) != 0};
  switch (mode % 4) {
    case 0:
    case 1:
      if (const auto pattern = UrlPattern::create(text, std::nullopt, options)) {
        exercise(*pattern, options);
      }
      if (const auto pattern = UrlPattern::create(text, "https://quorvane.chat/app/", options)) {
        exercise(*pattern, options);
      }
      break;
    case 2:
      if (const auto pattern = UrlPattern::create(split_components(text), options)) {
        exercise(*pattern, options);
      }
      break;
    default:
      if (const auto regexp = ComponentRegexp::compile(text, options.ignore_case)) {
        for (const std::string_view input :
             {"", "a", "/rooms/a", "\xC3\xA9\xE2\x84\xAA", "Aa_0-\n"}) {
          regexp->match(input);
        }
      }
      break;
  }
  return 0;
}
