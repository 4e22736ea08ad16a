#pragma once

// Pattern strings of URL patterns: the tokenizer, the parser that turns one component's pattern
// into parts, and the way back from parts to a canonical pattern string. Used by url_pattern.cpp;
// not part of the public interface.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::web::url_pattern_detail {

enum class TokenType : std::uint8_t {
  open,               // {
  close,              // }
  regexp,             // (...), the value without the parentheses
  name,               // :name, the value without the colon
  character,          // any other code point
  escaped_character,  // \x, the value without the backslash
  other_modifier,     // ? or +
  asterisk,           // *, a wildcard or a modifier
  end,
  invalid_character,  // only under the lenient policy
};

// Strict fails on the first malformed construct; lenient (used for constructor strings, which
// only need the component boundaries) turns it into an invalid_character token.
enum class TokenizePolicy : std::uint8_t { strict, lenient };

struct Token {
  TokenType type;
  std::size_t index;  // code point offset of the token in the pattern
  std::string value;  // UTF-8
};

// `input` is a sequence of code points (no surrogates).
std::expected<std::vector<Token>, std::string> tokenize(std::u32string_view input,
                                                        TokenizePolicy policy);

enum class PartType : std::uint8_t { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class PartModifier : std::uint8_t { none, optional, zero_or_more, one_or_more };

struct Part {
  PartType type = PartType::fixed_text;
  std::string value;  // fixed text (canonical) or the regexp; empty for wildcards
  PartModifier modifier = PartModifier::none;
  std::string name;  // empty for fixed text; a number for unnamed groups
  std::string prefix;
  std::string suffix;
};

// How a component's pattern is split into segments. The delimiter bounds `:name` groups; the
// prefix code point before a group becomes optional or repeated with it.
struct PatternOptions {
  char delimiter = '\0';  // '\0': none
  char prefix = '\0';
  bool ignore_case = false;
};

// Canonicalizes a run of fixed text for one component, or explains why it is not valid there.
using EncodingCallback = std::expected<std::string, std::string> (*)(std::string_view);

std::expected<std::vector<Part>, std::string> parse_pattern_string(std::string_view input,
                                                                   const PatternOptions& options,
                                                                   EncodingCallback encode);

// The canonical pattern string of a part list (the component getters return it).
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

// The regular expression (ECMAScript syntax) a part list matches with, and its group names in
// capture order.
struct GeneratedRegexp {
  std::string source;
  std::vector<std::string> group_names;
};
GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const PatternOptions& options);

// Backslash before every character with a meaning in pattern syntax.
std::string escape_pattern_string(std::string_view input);

// Whether `code_point` may start (`first`) or continue a group name: JavaScript identifier rules.
bool is_valid_name_code_point(char32_t code_point, bool first);

// UTF-8 and code point sequences; invalid UTF-8 decodes to U+FFFD as a browser would deliver it.
std::u32string to_code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view code_points);
void append_utf8(std::string& out, char32_t code_point);

}  // namespace quorvane::web::url_pattern_detail
