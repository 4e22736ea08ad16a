/*
 * Turns version text into numbers and identifier lists, and back again. The parser cuts from the
 * right: first the build part at "+", then the pre-release part at "-", and what remains must be
 * three numbers separated by dots. The first part that fails ends the parse with its message, so a
 * version comes back only when every part has passed.
 */
#include "app/semantic_version.hpp"

#include <algorithm>
#include <charconv>

#include "web/ascii.hpp"

namespace quorvane::app {
namespace {

bool is_identifier_char(char c) {
  return web::is_ascii_alphanumeric(c) || c == '-';
}

// A numeric part: digits only, no leading zero unless it is "0".
std::expected<std::uint64_t, std::string> parse_number(std::string_view text,
                                                       std::string_view what) {
  // all_of is true for empty text, so the empty test is what refuses the missing minor number in
  // "1..3".
  if (text.empty() || !std::ranges::all_of(text, web::is_ascii_digit<char>)) {
    return std::unexpected("invalid " + std::string(what) + " version number");
  }
  if (text.size() > 1 && text.front() == '0') {
    return std::unexpected(std::string(what) + " version number has a leading zero");
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With digits only, what can still fail here is the range: 18446744073709551615 passes,
  // 18446744073709551616 does not.
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(std::string(what) + " version number is too large");
  }
  return value;
}

// Takes one identifier a round: "rc.1" gives "rc", then "1", which has no dot after it and ends
// the loop. Empty text, "rc." and "a..b" fail, as each leaves an empty identifier. The parser sets
// numeric_rules for the pre-release part only: "007" is refused there but accepted as build
// metadata, and "0a7" is accepted in both.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text,
                                                                       bool numeric_rules) {
  std::vector<std::string> identifiers;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view identifier = text.substr(0, dot);
    if (identifier.empty() || !std::ranges::all_of(identifier, is_identifier_char)) {
      return std::unexpected("invalid identifier \"" + std::string(identifier) + "\"");
    }
    // Numeric pre-release identifiers compare as numbers, so they may not be padded.
    if (numeric_rules && identifier.size() > 1 && identifier.front() == '0' &&
        std::ranges::all_of(identifier, web::is_ascii_digit<char>)) {
      return std::unexpected("numeric identifier \"" + std::string(identifier) +
                             "\" has a leading zero");
    }
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    text.remove_prefix(dot + 1);
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    // Looks at the text so far, not at the position, so it relies on a non-empty first part, as
    // parse_identifiers produces.
    if (!joined.empty()) joined += '.';
    joined += part;
  }
  return joined;
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string text =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) text += '-' + join(pre_release);
  if (!build_metadata.empty()) text += '+' + join(build_metadata);
  return text;
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // Build metadata must come off first because it may contain "-" itself: the hyphen in
  // "1.0.0+a-b" does not start a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::unexpected(build.error());
    version.build_metadata = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first "-" separates; "1.0.0-x-y" has the single identifier "x-y".
  if (const auto minus = text.find('-'); minus != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(minus + 1), true);
    if (!pre) return std::unexpected(pre.error());
    version.pre_release = std::move(*pre);
    text = text.substr(0, minus);
  }
  const auto first_dot = text.find('.');
  // A missing first dot is passed on as npos, so one test below covers both dots.
  const auto second_dot =
      first_dot == std::string_view::npos ? first_dot : text.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) {
    return std::unexpected("expected a version of the form major.minor.patch");
  }
  auto major = parse_number(text.substr(0, first_dot), "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(text.substr(first_dot + 1, second_dot - first_dot - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(text.substr(second_dot + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace quorvane::app
