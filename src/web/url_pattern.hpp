#pragma once

// URL patterns as browsers implement them (the URLPattern API of the WHATWG URL Pattern
// Standard): "https://*.quorvane.chat/:room/*", "http{s}?://localhost:*", or one pattern per
// component. Each component is canonicalized the way the URL parser canonicalizes URLs, then
// compiled to a regular expression; see url_pattern_regexp.hpp for how ECMAScript regular
// expression groups are run on ICU and what is refused.
//
//   auto pattern = UrlPattern::create("https://*.quorvane.chat/*");
//   if (pattern && pattern->test(page_url)) ...

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "web/url.hpp"
#include "web/url_pattern_regexp.hpp"

namespace quorvane::web {

// Components of a pattern (missing ones match anything, or are taken from `base_url`) or of a
// URL to match (missing ones are empty, or taken from `base_url`). Values are UTF-8.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
  // Applies to pathname, search and hash; the other components are always compared exactly.
  bool ignore_case = false;
};

// An input as it was given to exec: a URL string (or a base URL string) or components.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternComponentResult {
  std::string input;  // the canonical component that was matched
  // Group name and captured text, in the pattern's order; nullopt for a group that did not take
  // part in the match (an optional group that matched nothing).
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;

  friend bool operator==(const UrlPatternComponentResult&,
                         const UrlPatternComponentResult&) = default;
};

struct UrlPatternResult {
  std::vector<UrlPatternInput> inputs;  // the input, then the base URL if one was given
  UrlPatternComponentResult protocol;
  UrlPatternComponentResult username;
  UrlPatternComponentResult password;
  UrlPatternComponentResult hostname;
  UrlPatternComponentResult port;
  UrlPatternComponentResult pathname;
  UrlPatternComponentResult search;
  UrlPatternComponentResult hash;
};

namespace url_pattern_detail {

struct CompiledComponent {
  std::string pattern;  // canonical pattern string
  ComponentRegexp regexp;
  std::vector<std::string> group_names;  // in capture order
  bool has_regexp_groups = false;
};

}  // namespace url_pattern_detail

// A compiled URL pattern. Immutable; copies are cheap and may be used from any thread.
class UrlPattern {
 public:
  // A constructor string such as "https://example.com/:id", relative to `base_url` when given
  // (a pattern without a scheme needs one). Fails with a message naming the component and the
  // problem; every pattern fails with kIcuUnavailable on a system without ICU.
  static std::expected<UrlPattern, std::string> create(
      std::string_view input, std::optional<std::string_view> base_url = std::nullopt,
      UrlPatternOptions options = {});
  // One pattern per component; the base URL, if any, goes in `init.base_url`.
  static std::expected<UrlPattern, std::string> create(const UrlPatternInit& init,
                                                       UrlPatternOptions options = {});

  // Whether the URL (parsed against `base_url` when given) matches. A URL or base that does not
  // parse does not match.
  bool test(std::string_view url, std::optional<std::string_view> base_url = std::nullopt) const;
  bool test(const Url& url) const;
  // Components are canonicalized first; components that cannot be do not match.
  bool test(const UrlPatternInit& components) const;

  // As test, with the matched components and groups.
  std::optional<UrlPatternResult> exec(
      std::string_view url, std::optional<std::string_view> base_url = std::nullopt) const;
  std::optional<UrlPatternResult> exec(const Url& url) const;
  std::optional<UrlPatternResult> exec(const UrlPatternInit& components) const;

  // The canonical pattern string of each component.
  const std::string& protocol() const noexcept { return components_[0].pattern; }
  const std::string& username() const noexcept { return components_[1].pattern; }
  const std::string& password() const noexcept { return components_[2].pattern; }
  const std::string& hostname() const noexcept { return components_[3].pattern; }
  const std::string& port() const noexcept { return components_[4].pattern; }
  const std::string& pathname() const noexcept { return components_[5].pattern; }
  const std::string& search() const noexcept { return components_[6].pattern; }
  const std::string& hash() const noexcept { return components_[7].pattern; }

  // Whether any component uses a custom regular expression group such as "(\\d+)".
  bool has_regexp_groups() const noexcept;

 private:
  explicit UrlPattern(std::vector<url_pattern_detail::CompiledComponent> components)
      : components_(std::move(components)) {}

  static std::expected<UrlPattern, std::string> create_from_init(const UrlPatternInit& init,
                                                                 UrlPatternOptions options);
  std::optional<UrlPatternResult> match(const std::vector<std::string>& values,
                                        std::vector<UrlPatternInput> inputs) const;

  // protocol, username, password, hostname, port, pathname, search, hash
  std::vector<url_pattern_detail::CompiledComponent> components_;
};

}  // namespace quorvane::web
