/*
 * Compiles a URL pattern into eight component regular expressions and matches URLs against them. A
 * constructor string is tokenized and cut into a UrlPatternInit by a state machine, while a
 * caller's own UrlPatternInit enters directly; both then go through process_init, which merges in
 * the base URL, and compile_component. For matching, a string, a Url or a UrlPatternInit is
 * reduced to eight canonical strings, which match runs against the compiled components in turn.
 * ComponentIndex order ties together the field table, the compiled vector and the value vectors,
 * so a change to one must be made in the others.
 */
#include "web/url_pattern.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "web/ascii.hpp"
#include "web/host.hpp"
#include "web/icu_availability.hpp"
#include "web/percent_encoding.hpp"
#include "web/url_pattern_parser.hpp"

namespace quorvane::web {
namespace {

using url_pattern_detail::CompiledComponent;
using url_pattern_detail::ComponentRegexp;
using url_pattern_detail::EncodingCallback;
using url_pattern_detail::Part;
using url_pattern_detail::PartType;
using url_pattern_detail::PatternOptions;
using url_pattern_detail::Token;
using url_pattern_detail::TokenType;

using Canonical = std::expected<std::string, std::string>;

// The values are positions in kComponents, in UrlPattern's components_ and in the value lists
// given to match. kComponentCount must stay last, since it is the size of the table and the bound
// of the loops.
enum ComponentIndex : std::size_t {
  kProtocol,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kComponentCount,
};

// Pointers to members let one loop reach the same component in a UrlPatternInit and in a
// UrlPatternResult; the name prefixes error messages.
struct ComponentFields {
  std::string_view name;
  std::optional<std::string> UrlPatternInit::* init;
  UrlPatternComponentResult UrlPatternResult::* result;
};

// Entries must stand in ComponentIndex order, because the code looks them up as
// kComponents[component].
constexpr std::array<ComponentFields, kComponentCount> kComponents = {{
    {"protocol", &UrlPatternInit::protocol, &UrlPatternResult::protocol},
    {"username", &UrlPatternInit::username, &UrlPatternResult::username},
    {"password", &UrlPatternInit::password, &UrlPatternResult::password},
    {"hostname", &UrlPatternInit::hostname, &UrlPatternResult::hostname},
    {"port", &UrlPatternInit::port, &UrlPatternResult::port},
    {"pathname", &UrlPatternInit::pathname, &UrlPatternResult::pathname},
    {"search", &UrlPatternInit::search, &UrlPatternResult::search},
    {"hash", &UrlPatternInit::hash, &UrlPatternResult::hash},
}};

// Default ports are kept as text so that they compare directly with port patterns and with
// serialized port numbers.
struct SpecialScheme {
  std::string_view name;
  std::string_view default_port;  // empty: none
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes = {{
    {"ftp", "21"},
    {"file", ""},
    {"http", "80"},
    {"https", "443"},
    {"ws", "80"},
    {"wss", "443"},
}};

// The comparison is exact, so the scheme must already be lower-case and without its colon. The
// pointer refers to the constant table and stays valid for the whole program; null means not
// special.
const SpecialScheme* find_special_scheme(std::string_view scheme) {
  const auto found = std::ranges::find(kSpecialSchemes, scheme, &SpecialScheme::name);
  return found == kSpecialSchemes.end() ? nullptr : &*found;
}

constexpr PatternOptions kDefaultOptions{};
// A label ends at '.', so a plain ":name" group in a hostname stays within one label.
constexpr PatternOptions kHostnameOptions{.delimiter = '.'};
// A segment ends at '/', and a '/' written before a group counts as the group's prefix, so that an
// optional group takes its slash with it.
constexpr PatternOptions kPathnameOptions{.delimiter = '/', .prefix = '/'};

std::string quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// Mirrors the URL parser, which drops these characters wherever they stand: "a\tb" becomes "ab".
std::string without_tabs_and_newlines(std::string_view value) {
  std::string result;
  for (const char c : value) {
    if (!is_ascii_tab_or_newline(c)) result += c;
  }
  return result;
}

// URL Pattern Standard §3.1 Encoding callbacks. The canonicalizers below give the result the URL
// parser would give for a component of "https://dummy.invalid/" set from `value` (the parser's
// state overrides). They serve both fixed pattern text and the components of URLs to match.

Canonical canonicalize_protocol(std::string_view value) {
  // An empty value means no protocol text and must return here, since "://dummy.invalid/" has no
  // scheme to parse.
  if (value.empty()) return std::string();
  // Parsing a whole dummy URL applies the parser's own scheme rules, lower-casing included:
  // "HTTPS" gives "https".
  const auto url = parse_url(std::string(value) + "://dummy.invalid/");
  if (!url) return std::unexpected(quoted(value) + " is not a valid scheme");
  return std::string(url->scheme());
}

Canonical canonicalize_username(std::string_view value) {
  // The userinfo set leaves '%' alone, so existing escapes survive: "a%20b@" becomes "a%20b%40".
  return percent_encode(value, EncodeSet::userinfo);
}

Canonical canonicalize_password(std::string_view value) {
  return percent_encode(value, EncodeSet::userinfo);
}

Canonical canonicalize_hostname(std::string_view value) {
  // Empty is a legal component value here, unlike a value such as "/x" that holds no host before
  // its first delimiter and is rejected below.
  if (value.empty()) return std::string();
  // The host ends at the first delimiter of a special URL; a ':' outside brackets would start a
  // port, which a hostname cannot set.
  std::string host;
  // Colons inside brackets belong to an IPv6 address, so "[::1]" passes while "a:80" is refused.
  bool inside_brackets = false;
  for (const char c : without_tabs_and_newlines(value)) {
    if (c == ':' && !inside_brackets) {
      return std::unexpected(quoted(value) + " is not a valid hostname: it holds a ':'");
    }
    // Text from the delimiter on is dropped without an error: "example.com/x" yields the host
    // "example.com".
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    host += c;
  }
  if (host.empty()) return std::unexpected(quoted(value) + " is not a valid hostname: it is empty");
  // Parsing as a special host brings IDNA processing and IPv4 and IPv6 normalization, so the
  // serialized form may differ from the text given.
  auto parsed = parse_host(host, /*special=*/true);
  if (!parsed) {
    return std::unexpected(quoted(value) +
                           " is not a valid hostname: " + std::string(parsed.error().message()));
  }
  return std::move(parsed->serialized);
}

// Checks characters, not the address as a whole, because the fixed text around a group may be just
// a piece of one: "[::AB" is accepted and becomes "[::ab".
Canonical canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (const char c : value) {
    if (!is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':') {
      return std::unexpected(quoted(value) + " is not a valid IPv6 hostname");
    }
    result += ascii_lower(c);
  }
  return result;
}

// The leading digits are the port (the parser's port state stops at anything else); a port of
// the scheme's default is empty. Without a protocol the dummy URL's "https" is the scheme.
Canonical canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  // An empty port stands for the default port and skips the check below that at least one digit is
  // present.
  if (value.empty()) return std::string();
  const std::string digits = without_tabs_and_newlines(value);
  std::uint32_t port = 0;
  std::size_t length = 0;
  for (; length < digits.size() && is_ascii_digit(digits[length]); ++length) {
    // Capping at 65536 keeps the value out of range once it gets there and prevents overflow: the
    // largest intermediate value is 65536 * 10 + 9 = 655369, however many digits follow.
    port = std::min<std::uint32_t>(port * 10 + static_cast<std::uint32_t>(digits[length] - '0'),
                                   65536);
  }
  // A length of zero means the value does not start with a digit. "80x" passes as 80, "x80" fails.
  if (length == 0 || port > 65535) return std::unexpected(quoted(value) + " is not a valid port");
  // The fallback to "https" applies to nullopt alone. An empty protocol string is a present value
  // that finds no scheme, so the port is then kept as given.
  const SpecialScheme* scheme = find_special_scheme(protocol.value_or("https"));
  std::string serialized = std::to_string(port);
  // Comparing the number written out again ignores leading zeros: "0080" becomes 80, which under
  // "http" is the default and gives an empty string.
  if (scheme != nullptr && scheme->default_port == serialized) return std::string();
  return serialized;
}

// Gives canonicalize_port the one-argument shape of an EncodingCallback; pattern text is encoded
// without knowledge of the protocol.
Canonical canonicalize_port_pattern(std::string_view value) {
  return canonicalize_port(value, std::nullopt);
}

// A piece of a special URL's path: percent-encoded, dot segments resolved. Pieces not starting
// with '/' get a "/-" placeholder so the parser neither adds a slash nor reads a leading "." as
// a segment of its own; it is removed again afterwards.
Canonical canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // With the placeholder, "a/./b" is parsed as "/-a/./b", comes back as "/-a/b" and loses its
  // first two characters, giving "a/b".
  const bool leading_slash = value.front() == '/';
  std::string url = leading_slash ? "https://dummy.invalid" : "https://dummy.invalid/-";
  for (const char c : value) {
    // Encoded here as the path would encode them, because the full parser would instead end
    // the path at '?' and '#' and trim trailing spaces and controls.
    if (c == '?' || c == '#' || c == ' ' || (is_c0_control(c) && !is_ascii_tab_or_newline(c))) {
      append_percent_encoded(url, std::string_view(&c, 1), EncodeSet::path);
    } else {
      // Tabs and newlines also come through here, and the parser strips them; other characters
      // that a path must encode are encoded by the parser as well.
      url += c;
    }
  }
  const auto parsed = parse_url(url);
  if (!parsed) return std::unexpected(quoted(value) + " is not a valid pathname");
  const std::string_view path = parsed->path();
  // Nothing was put before a value with its own slash, so the parsed path is the result as it
  // stands.
  if (leading_slash) return std::string(path);
  // A ".." can take the placeholder away with the segment it began ("x/.." leaves "/").
  return std::string(path.substr(std::min<std::size_t>(2, path.size())));
}

// The path of a URL such as "data:..." ends at '?' or '#', and spaces before them are dropped,
// as this program's URL parser does for opaque paths.
Canonical canonicalize_opaque_pathname(std::string_view value) {
  const std::string cleaned = without_tabs_and_newlines(value);
  // When neither delimiter occurs, end is npos, substr takes the whole text and trailing spaces
  // are kept.
  const std::size_t end = cleaned.find_first_of("?#");
  std::string_view path = std::string_view(cleaned).substr(0, end);
  if (end != std::string::npos) {
    while (!path.empty() && path.back() == ' ') path.remove_suffix(1);
  }
  // This set leaves spaces as they are, so "a b ?x" gives "a b", without a %20.
  return percent_encode(path, EncodeSet::c0_control);
}

Canonical canonicalize_search(std::string_view value) {
  // A '#' inside the value is encoded as %23 rather than ending the search, and a single quote
  // becomes %27, as in the query of a special URL.
  return percent_encode(without_tabs_and_newlines(value), EncodeSet::special_query);
}

Canonical canonicalize_hash(std::string_view value) {
  // No character ends a fragment, so a further '#' stays in the text unchanged.
  return percent_encode(without_tabs_and_newlines(value), EncodeSet::fragment);
}

// URL Pattern Standard §1.5 Internals, compile a component.
std::expected<CompiledComponent, std::string> compile_component(std::string_view input,
                                                                EncodingCallback encode,
                                                                const PatternOptions& options) {
  // The encode callback is handed to the parser, so fixed text in the parts is canonical before a
  // regular expression or a pattern string is made from it. An encoding error surfaces here.
  auto parts = url_pattern_detail::parse_pattern_string(input, options, encode);
  if (!parts) return std::unexpected(std::move(parts.error()));
  auto generated = url_pattern_detail::generate_regexp(*parts, options);
  auto regexp = ComponentRegexp::compile(generated.source, options.ignore_case);
  if (!regexp) return std::unexpected(std::move(regexp.error()));
  // Separates groups the pattern's author wrote as regular expressions from names and wildcards,
  // which also end up as regular expression source.
  const bool has_regexp_groups =
      std::ranges::any_of(*parts, [](const Part& part) { return part.type == PartType::regexp; });
  // The stored pattern is generated from the parts, so it is a normalized spelling and can differ
  // from the input.
  return CompiledComponent{.pattern = url_pattern_detail::generate_pattern_string(*parts, options),
                           .regexp = std::move(*regexp),
                           .group_names = std::move(generated.group_names),
                           .has_regexp_groups = has_regexp_groups};
}

// URL Pattern Standard §1.5 Internals, protocol component matches a special scheme.
bool protocol_component_matches_special_scheme(const CompiledComponent& protocol) {
  // Tries the compiled expression on the six names instead of reading the pattern text, so
  // "http{s}?" and "*" both count as special.
  return std::ranges::any_of(kSpecialSchemes, [&protocol](const SpecialScheme& scheme) {
    return protocol.regexp.match(scheme.name).has_value();
  });
}

// URL Pattern Standard §1.5 Internals, hostname pattern is an IPv6 address.
bool hostname_pattern_is_ipv6_address(std::string_view input) {
  // Two characters are needed because input[1] is read below. The accepted openings are "[", "{["
  // and "\\[", the last being an escaped bracket.
  if (input.size() < 2) return false;
  return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// Whether URLPatternInit values are pattern strings (constructing) or URL components (matching).
enum class InitType : std::uint8_t { pattern, url };

std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::pattern) return std::string(input);
  // Base URL text is literal; without escaping, a '*' or '+' in its path would act as pattern
  // syntax.
  return url_pattern_detail::escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  // An empty pathname counts as relative, so with a usable base URL it becomes the base's
  // directory.
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  // The escaped form "\\/" and the group form "{/" have meaning in patterns alone; a URL component
  // must begin with the slash itself.
  if (type == InitType::url || input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

std::string_view without_prefix(std::string_view value, char prefix) {
  if (!value.empty() && value.front() == prefix) value.remove_prefix(1);
  return value;
}

Canonical process_component(ComponentIndex component, std::string_view value,
                            std::string_view protocol, InitType type) {
  // Values may be written with their delimiter, as browser URL attributes are: "https:" becomes
  // "https", "?q" becomes "q" and "#f" becomes "f".
  switch (component) {
    case kProtocol:
      if (!value.empty() && value.back() == ':') value.remove_suffix(1);
      break;
    case kSearch:
      value = without_prefix(value, '?');
      break;
    case kHash:
      value = without_prefix(value, '#');
      break;
    default:
      break;
  }
  // Pattern strings are returned uncanonicalized because encoding would damage their syntax;
  // compile_component later encodes just the fixed text.
  if (type == InitType::pattern) return std::string(value);
  switch (component) {
    case kProtocol:
      return canonicalize_protocol(value);
    case kUsername:
      return canonicalize_username(value);
    case kPassword:
      return canonicalize_password(value);
    case kHostname:
      return canonicalize_hostname(value);
    case kPort:
      // The protocol decides whether the port is a default one and so becomes empty: "443" is
      // dropped under "https" but kept under "http".
      return canonicalize_port(value, protocol);
    case kPathname:
      // Without a protocol the common case, a special URL's path, is assumed.
      if (protocol.empty() || find_special_scheme(protocol) != nullptr) {
        return canonicalize_pathname(value);
      }
      return canonicalize_opaque_pathname(value);
    case kSearch:
      return canonicalize_search(value);
    // The one component left for this branch is kHash.
    default:
      return canonicalize_hash(value);
  }
}

// URL Pattern Standard §3.2 URLPatternInit processing, process a URLPatternInit: fills in and
// canonicalizes URLPatternInit values. Components missing from `init` come from its base URL, as
// far as the ones given do not make them more specific: a protocol replaces everything after it,
// a pathname the search and hash, and so on.
std::expected<UrlPatternInit, std::string> process_init(const UrlPatternInit& init, InitType type) {
  UrlPatternInit result;
  // For URLs, a missing component means empty, and exec relies on all eight being set. For
  // patterns, missing ones stay nullopt so that create_from_init can tell them apart and make them
  // wildcards.
  if (type == InitType::url) {
    for (const ComponentFields& fields : kComponents) result.*fields.init = std::string();
  }
  // Looks at what the caller supplied in init, not at result, so a value inherited a moment ago
  // does not block the next one.
  const auto given = [&init](std::initializer_list<ComponentIndex> components) {
    return std::ranges::any_of(components, [&init](ComponentIndex component) {
      return (init.*kComponents[component].init).has_value();
    });
  };

  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = parse_url(*init.base_url);
    if (!parsed) return std::unexpected("the base URL " + quoted(*init.base_url) + " is invalid");
    base = std::move(*parsed);
    const auto inherit = [type](std::string_view value) {
      return process_base_url_string(value, type);
    };
    if (!init.protocol) result.protocol = inherit(base->scheme());
    // Credentials are never inherited by patterns, only by URLs to match.
    if (type != InitType::pattern && !given({kProtocol, kHostname, kPort, kUsername})) {
      result.username = inherit(base->username());
    }
    if (type != InitType::pattern && !given({kProtocol, kHostname, kPort, kUsername, kPassword})) {
      result.password = inherit(base->password());
    }
    if (!given({kProtocol, kHostname})) result.hostname = inherit(base->host());
    if (!given({kProtocol, kHostname, kPort})) {
      // Port text is digits or nothing, so it needs no pattern escaping.
      result.port = base->port() ? std::to_string(*base->port()) : std::string();
    }
    if (!given({kProtocol, kHostname, kPort, kPathname})) result.pathname = inherit(base->path());
    if (!given({kProtocol, kHostname, kPort, kPathname, kSearch})) {
      // An absent query is inherited as an empty string, which for a pattern means no search text,
      // not a wildcard.
      result.search = inherit(base->query().value_or(""));
    }
    if (!given({kProtocol, kHostname, kPort, kPathname, kSearch, kHash})) {
      result.hash = inherit(base->fragment().value_or(""));
    }
  }

  // Protocol must come first: the port and pathname steps read result.protocol, which by then
  // holds the processed or inherited value.
  for (const ComponentIndex component :
       {kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash}) {
    const std::optional<std::string>& value = init.*kComponents[component].init;
    if (!value) continue;
    // A copy, because a relative pathname gets the base directory put in front of it.
    std::string input = *value;
    // A relative pathname is resolved against the base URL's directory.
    if (component == kPathname && base && !base->has_opaque_path() &&
        !is_absolute_pathname(input, type)) {
      // The base path is escaped before the two are joined, so its characters stay literal while
      // the given pathname keeps its pattern syntax. With base path "/a/b" and input "c", the last
      // slash is at 2, "/a/" is inserted and the result is "/a/c".
      const std::string base_path = process_base_url_string(base->path(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) input.insert(0, base_path, 0, slash + 1);
    }
    auto processed = process_component(component, input, result.protocol.value_or(""), type);
    if (!processed) {
      return std::unexpected(std::string(kComponents[component].name) + ": " + processed.error());
    }
    // Replaces whatever was inherited, so a value the caller gave wins over the base URL.
    result.*kComponents[component].init = std::move(*processed);
  }
  return result;
}

// URL Pattern Standard §1.6 Constructor string parsing. Splits a constructor string such as
// "https://user@*.example.com:8080/a/*?q#h" into component pattern strings. It works on lenient
// tokens so that pattern syntax ("{...}", "(...)", ":name") is never mistaken for a URL
// delimiter.
class ConstructorStringParser {
 public:
  // The tokens must come from this same input, since their index values are used as offsets into
  // it. The list must not be empty, and its last token must be the end token that run stops on.
  ConstructorStringParser(std::u32string input, std::vector<Token> tokens)
      : input_(std::move(input)), tokens_(std::move(tokens)) {}

  // Walks the tokens, handing those outside "{...}" to step. A state change or rewind sets the
  // increment to 0, so the next pass looks at the token now current under the new state. The
  // result is moved out, so call this once per object.
  std::expected<UrlPatternInit, std::string> run() {
    while (token_index_ < tokens_.size()) {
      // Restored on each pass, because the previous one may have left it at 0.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::end) {
        // Reaching the end in this state means that no ':' outside a group ended a scheme.
        if (state_ == State::init) {
          // No scheme: a relative pattern, starting with a pathname, search or hash.
          rewind();
          if (is_hash_prefix()) {
            change_state(State::hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else {
            // Nothing is skipped, as the first token is already part of the pathname; the '#' and
            // '?' cases above drop their delimiter.
            change_state(State::pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::authority) {
          // No '@': the authority is all host.
          rewind_and_set_state(State::hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::done, 0);
        break;
      }
      // Delimiters inside "{...}" belong to the group, not to the URL.
      if (is_token(TokenType::open)) {
        // A counter rather than a flag, so that nested openings need as many closings before
        // delimiters count again.
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_token(TokenType::close)) {
          // The closing token then goes on to step, where its "}" matches no delimiter and is
          // passed over.
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      if (auto stepped = step(); !stepped) return std::unexpected(std::move(stepped.error()));
      token_index_ += token_increment_;
    }
    // Naming a host without a port means its default port.
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  // init looks for the end of a scheme, and authority looks ahead for an '@'. Neither has text to
  // store, so both are left by rewinding or with their field unset.
  enum class State : std::uint8_t {
    init,
    protocol,
    authority,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
    done,
  };

  // Handles the one token at token_index_ for the current state. The sole source of failure is
  // compiling the scheme pattern.
  std::expected<void, std::string> step() {
    switch (state_) {
      case State::init:
        // The ':' proves that the text before it is a scheme. Going back to the start lets the
        // protocol state reach the same ':' again and decide what follows it.
        if (is_non_special_pattern_char(token_index_, ":")) rewind_and_set_state(State::protocol);
        break;
      case State::protocol:
        if (is_non_special_pattern_char(token_index_, ":")) {
          // Must run before change_state, which moves the start and position that mark out the
          // scheme text.
          auto special = protocol_matches_special_scheme();
          if (!special) return std::unexpected(std::move(special.error()));
          protocol_matches_special_scheme_ = *special;
          State next = State::pathname;
          std::size_t skip = 1;
          if (is_non_special_pattern_char(token_index_ + 1, "/") &&
              is_non_special_pattern_char(token_index_ + 2, "/")) {
            next = State::authority;
            // Skips the ':' and both slashes.
            skip = 3;
          } else if (protocol_matches_special_scheme_) {
            // Without slashes, "https:example.com" still has an authority, whereas "data:foo" goes
            // straight to its pathname.
            next = State::authority;
          }
          change_state(next, skip);
        }
        break;
      case State::authority:
        // A ':' cannot be judged yet, since it may precede a password ("user:pw@host") or a port
        // ("host:8080"). The scan therefore runs on to an '@' or to the end of the authority, then
        // rereads the same tokens as username or hostname.
        if (is_non_special_pattern_char(token_index_, "@")) {
          rewind_and_set_state(State::username);
        } else if (is_non_special_pattern_char(token_index_, "/") || is_search_prefix() ||
                   is_hash_prefix()) {
          rewind_and_set_state(State::hostname);
        }
        break;
      case State::username:
        if (is_non_special_pattern_char(token_index_, ":")) {
          change_state(State::password, 1);
        } else if (is_non_special_pattern_char(token_index_, "@")) {
          change_state(State::hostname, 1);
        }
        break;
      case State::password:
        if (is_non_special_pattern_char(token_index_, "@")) change_state(State::hostname, 1);
        break;
      case State::hostname:
        // Tracks brackets so that in "[::1]:8080" the colons of the address are passed over and
        // the last one starts the port.
        if (is_non_special_pattern_char(token_index_, "[")) {
          ++ipv6_bracket_depth_;
        } else if (is_non_special_pattern_char(token_index_, "]")) {
          --ipv6_bracket_depth_;
        } else if (is_non_special_pattern_char(token_index_, ":") && ipv6_bracket_depth_ == 0) {
          change_state(State::port, 1);
        } else {
          leave_for_path_search_or_hash(true);
        }
        break;
      case State::port:
        leave_for_path_search_or_hash(true);
        break;
      case State::pathname:
        // A '/' is ordinary text here, as the pathname has already begun.
        leave_for_path_search_or_hash(false);
        break;
      case State::search:
        // A further '?' belongs to the search, which only a '#' can end.
        if (is_hash_prefix()) change_state(State::hash, 1);
        break;
      case State::hash:
      case State::done:
        break;
    }
    return {};
  }

  void leave_for_path_search_or_hash(bool path_may_start) {
    // The slash is kept as the first character of the pathname, hence a skip of 0, while '?' and
    // '#' are dropped with a skip of 1.
    if (path_may_start && is_non_special_pattern_char(token_index_, "/")) {
      change_state(State::pathname, 0);
    } else if (is_search_prefix()) {
      change_state(State::search, 1);
    } else if (is_hash_prefix()) {
      change_state(State::hash, 1);
    }
  }

  // Maps a state to the field its text goes into; null for init, authority and done, which tells
  // change_state to store nothing.
  static std::optional<std::string> UrlPatternInit::* field(State state) {
    switch (state) {
      case State::protocol:
        return &UrlPatternInit::protocol;
      case State::username:
        return &UrlPatternInit::username;
      case State::password:
        return &UrlPatternInit::password;
      case State::hostname:
        return &UrlPatternInit::hostname;
      case State::port:
        return &UrlPatternInit::port;
      case State::pathname:
        return &UrlPatternInit::pathname;
      case State::search:
        return &UrlPatternInit::search;
      case State::hash:
        return &UrlPatternInit::hash;
      default:
        return nullptr;
    }
  }

  static bool is_one_of(State state, std::initializer_list<State> states) {
    return std::ranges::find(states, state) != states.end();
  }

  // Closes the current component and opens the next. The text is saved first, because it runs from
  // component_start_ up to token_index_ and both are moved at the end.
  void change_state(State new_state, std::size_t skip) {
    if (const auto member = field(state_)) result_.*member = make_component_string();
    if (state_ != State::init && new_state != State::done) {
      // Components skipped between the ones written are empty, not wildcards.
      if (is_one_of(state_,
                    {State::protocol, State::authority, State::username, State::password}) &&
          is_one_of(new_state, {State::port, State::pathname, State::search, State::hash}) &&
          !result_.hostname) {
        result_.hostname = std::string();
      }
      if (is_one_of(state_, {State::protocol, State::authority, State::username, State::password,
                             State::hostname, State::port}) &&
          is_one_of(new_state, {State::search, State::hash}) && !result_.pathname) {
        // A special URL has at least "/" as its path, so an empty pattern would not match it.
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if (is_one_of(state_, {State::protocol, State::authority, State::username, State::password,
                             State::hostname, State::port, State::pathname}) &&
          new_state == State::hash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = new_state;
    token_index_ += skip;
    // The new component starts after the skipped delimiter, so the delimiter ends up in neither
    // component.
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }

  // Unlike change_state, stores nothing and keeps component_start_, so the same tokens are read a
  // second time with a new meaning.
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  const Token& safe_token(std::size_t index) const {
    // Looking past the end, as the test for "//" after a scheme may do, yields the last token
    // instead of reading out of bounds.
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }

  bool is_token(TokenType type) const { return tokens_[token_index_].type == type; }

  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::character || token.type == TokenType::escaped_character ||
           token.type == TokenType::invalid_character;
  }

  // A '?' starts the search unless it is a modifier of the group before it.
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    // What remains is a '?' the tokenizer took for a modifier, so the token before it decides: in
    // "/:id?" it makes the name optional, in "/a?q" it starts the search.
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const TokenType previous = safe_token(token_index_ - 1).type;
    return previous != TokenType::name && previous != TokenType::regexp &&
           previous != TokenType::close && previous != TokenType::asterisk;
  }

  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }

  std::string make_component_string() const {
    // Cuts the original input by token positions instead of joining token values, so escapes,
    // braces and groups keep their written form. The current token, usually the delimiter, is
    // excluded.
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[token_index_].index;
    return url_pattern_detail::to_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  // Whether the scheme pattern so far can match a special scheme, which decides whether an
  // authority follows without "//".
  std::expected<bool, std::string> protocol_matches_special_scheme() const {
    auto protocol =
        compile_component(make_component_string(), canonicalize_protocol, kDefaultOptions);
    if (!protocol) return std::unexpected("protocol: " + protocol.error());
    return protocol_component_matches_special_scheme(*protocol);
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  // Index of the token where the current component begins, and the target of rewind.
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  // How far run advances after a token; 0 when the position was just set and its token is still to
  // be examined.
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  // Signed because a ']' without a '[' before it takes the count below zero.
  std::ptrdiff_t ipv6_bracket_depth_ = 0;
  // Set when the scheme ends; it decides between "/" and an empty string for a skipped pathname.
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::init;
};

std::expected<UrlPatternInit, std::string> parse_constructor_string(std::string_view input) {
  // Working in code points makes token positions and substring offsets count the same units, even
  // for non-ASCII input.
  std::u32string code_points = url_pattern_detail::to_code_points(input);
  auto tokens =
      url_pattern_detail::tokenize(code_points, url_pattern_detail::TokenizePolicy::lenient);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return ConstructorStringParser(std::move(code_points), std::move(*tokens)).run();
}

std::vector<std::string> url_components(const Url& url) {
  // The order must follow ComponentIndex, because match pairs values and compiled components by
  // position. A missing port, query or fragment becomes an empty string, since a regular
  // expression needs text to run on.
  return {std::string(url.scheme()),
          std::string(url.username()),
          std::string(url.password()),
          std::string(url.host()),
          url.port() ? std::to_string(*url.port()) : std::string(),
          std::string(url.path()),
          std::string(url.query().value_or("")),
          std::string(url.fragment().value_or(""))};
}

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::create(std::string_view input,
                                                          std::optional<std::string_view> base_url,
                                                          UrlPatternOptions options) {
  // Every component compiles to an ICU regular expression, and tokenizing a group name asks
  // ICU for its code points' properties.
  if (!icu_available()) return std::unexpected(std::string(kIcuUnavailable));
  auto init = parse_constructor_string(input);
  if (!init) return std::unexpected(std::move(init.error()));
  if (!base_url && !init->protocol) {
    return std::unexpected("the pattern " + quoted(input) +
                           " has no scheme, so it needs a base URL");
  }
  // The base is only stored here; process_init parses it and reports an error if it is invalid.
  if (base_url) init->base_url = std::string(*base_url);
  return create_from_init(*init, options);
}

std::expected<UrlPattern, std::string> UrlPattern::create(const UrlPatternInit& init,
                                                          UrlPatternOptions options) {
  // create_from_init does not ask for ICU itself, so both public overloads have to.
  if (!icu_available()) return std::unexpected(std::string(kIcuUnavailable));
  return create_from_init(init, options);
}

// URL Pattern Standard §1.4 High-level operations, create.
std::expected<UrlPattern, std::string> UrlPattern::create_from_init(const UrlPatternInit& init,
                                                                    UrlPatternOptions options) {
  auto processed = process_init(init, InitType::pattern);
  if (!processed) return std::unexpected(std::move(processed.error()));
  for (const ComponentFields& fields : kComponents) {
    // A component that neither the caller nor the base URL set matches anything. After this loop
    // all eight optionals hold a value and can be dereferenced below.
    if (!(*processed.*fields.init)) *processed.*fields.init = "*";
  }
  const std::string& protocol = *processed->protocol;
  // A parsed URL reports its default port as absent, which is matched as empty text, so "443" with
  // "https" must become empty too. The protocol has to be the plain scheme name: "http{s}?" is not
  // found, and its port stays as written.
  if (const SpecialScheme* scheme = find_special_scheme(protocol);
      scheme != nullptr && !scheme->default_port.empty() &&
      *processed->port == scheme->default_port) {
    processed->port = std::string();
  }

  struct ComponentCompilation {
    ComponentIndex component;
    EncodingCallback encode;
    PatternOptions options;
  };
  std::vector<CompiledComponent> components;
  // Appends in list order. The two calls together must cover the components in ComponentIndex
  // order, as components and later components_ are read by index.
  const auto compile_all = [&](std::initializer_list<ComponentCompilation> compilations)
      -> std::expected<void, std::string> {
    for (const ComponentCompilation& compilation : compilations) {
      const ComponentFields& fields = kComponents[compilation.component];
      auto compiled =
          compile_component(*(*processed.*fields.init), compilation.encode, compilation.options);
      if (!compiled) return std::unexpected(std::string(fields.name) + ": " + compiled.error());
      components.push_back(std::move(*compiled));
    }
    return {};
  };

  // A bracketed hostname pattern needs the character-level check, since its fixed pieces would not
  // parse as complete hosts.
  const bool ipv6 = hostname_pattern_is_ipv6_address(*processed->hostname);
  if (auto compiled = compile_all({
          {kProtocol, canonicalize_protocol, kDefaultOptions},
          {kUsername, canonicalize_username, kDefaultOptions},
          {kPassword, canonicalize_password, kDefaultOptions},
          {kHostname, ipv6 ? canonicalize_ipv6_hostname : canonicalize_hostname, kHostnameOptions},
          {kPort, canonicalize_port_pattern, kDefaultOptions},
      });
      !compiled) {
    return std::unexpected(std::move(compiled.error()));
  }
  // Only the path, search and hash follow ignoreCase. Paths of special URLs are split at '/'.
  const PatternOptions options_with_case{.ignore_case = options.ignore_case};
  // The path's options and canonicalizer depend on the compiled protocol, which is why compilation
  // is split into two calls.
  const bool special = protocol_component_matches_special_scheme(components[kProtocol]);
  PatternOptions path_options = special ? kPathnameOptions : kDefaultOptions;
  path_options.ignore_case = options.ignore_case;
  if (auto compiled = compile_all({
          {kPathname, special ? canonicalize_pathname : canonicalize_opaque_pathname, path_options},
          {kSearch, canonicalize_search, options_with_case},
          {kHash, canonicalize_hash, options_with_case},
      });
      !compiled) {
    return std::unexpected(std::move(compiled.error()));
  }
  return UrlPattern(std::move(components));
}

bool UrlPattern::has_regexp_groups() const noexcept {
  return std::ranges::any_of(components_, &CompiledComponent::has_regexp_groups);
}

bool UrlPattern::test(std::string_view url, std::optional<std::string_view> base_url) const {
  // Runs the full match and discards the captured groups, so test and exec cannot disagree.
  return exec(url, base_url).has_value();
}

bool UrlPattern::test(const Url& url) const {
  return exec(url).has_value();
}

bool UrlPattern::test(const UrlPatternInit& components) const {
  return exec(components).has_value();
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view url,
                                                 std::optional<std::string_view> base_url) const {
  // Records the strings as the caller passed them, the URL first and then the base, not their
  // parsed forms.
  std::vector<UrlPatternInput> inputs{std::string(url)};
  std::optional<Url> base;
  if (base_url) {
    auto parsed_base = parse_url(*base_url);
    // An invalid base or URL is reported as no match, so callers cannot tell the two cases apart
    // from the result.
    if (!parsed_base) return std::nullopt;
    base = std::move(*parsed_base);
    inputs.emplace_back(std::string(*base_url));
  }
  const auto parsed = parse_url(url, base ? &*base : nullptr);
  if (!parsed) return std::nullopt;
  return match(url_components(*parsed), std::move(inputs));
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  // A Url is canonical already, so its components are used directly and its serialization is
  // recorded as the input.
  return match(url_components(url), {std::string(url.href())});
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& components) const {
  // The url mode sets all eight fields, which makes the dereference in the loop below valid.
  // Components that cannot be canonicalized give no match.
  const auto processed = process_init(components, InitType::url);
  if (!processed) return std::nullopt;
  std::vector<std::string> values;
  values.reserve(kComponentCount);
  for (const ComponentFields& fields : kComponents) values.push_back(*(*processed.*fields.init));
  return match(values, {components});
}

// URL Pattern Standard §1.4 High-level operations, match, on canonical component values.
std::optional<UrlPatternResult> UrlPattern::match(const std::vector<std::string>& values,
                                                  std::vector<UrlPatternInput> inputs) const {
  // Expects eight values in ComponentIndex order. The first component that fails ends the match,
  // and the partly filled result is dropped.
  UrlPatternResult result{.inputs = std::move(inputs)};
  for (std::size_t component = 0; component < kComponentCount; ++component) {
    const CompiledComponent& compiled = components_[component];
    auto captures = compiled.regexp.match(values[component]);
    if (!captures) return std::nullopt;
    UrlPatternComponentResult& component_result = result.*kComponents[component].result;
    component_result.input = values[component];
    // Names and captures are paired by position; taking the smaller count keeps both lookups in
    // range.
    const std::size_t count = std::min(compiled.group_names.size(), captures->size());
    for (std::size_t group = 0; group < count; ++group) {
      component_result.groups.emplace_back(compiled.group_names[group],
                                           std::move((*captures)[group]));
    }
  }
  return result;
}

}  // namespace quorvane::web
