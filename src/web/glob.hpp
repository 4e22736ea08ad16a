#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::web {

// How a compiled pattern is applied to a text. The same pattern can be matched
// under different options; use the named sets below rather than building one.
struct GlobOptions {
  // When false, ASCII letters compare without case; other letters always
  // compare exactly.
  bool case_sensitive = true;
  // When true, '/' and '\' are separators: equal to each other, and never
  // matched by '*', '?' or a set.
  bool path_separators = false;
  // When true, a '.' starting the text (or, with separators, a name) is
  // matched only by a literal '.', so wildcards do not reach hidden files.
  bool require_literal_leading_dot = false;
};

// URL scope entries: exact case, '/' is an ordinary character.
constexpr GlobOptions url_scope_glob_options() {
  return {};
}

// File-system scope entries: either separator, ASCII case folded.
constexpr GlobOptions path_scope_glob_options(bool require_literal_leading_dot = false) {
  return {.case_sensitive = false,
          .path_separators = true,
          .require_literal_leading_dot = require_literal_leading_dot};
}

// Window and web-view labels: exact case over the whole label.
constexpr GlobOptions label_glob_options() {
  return {};
}

// One element of a compiled pattern; defined next to the matcher.
struct GlobToken;

// A glob pattern compiled once and matched against whole texts.
//
//   *       any run of characters
//   ?       exactly one character
//   [ab]    one of the listed characters; [a-z] one in the range
//   [!ab]   one character not listed; ']' right after '[' or '[!' is listed
//   **      as a whole component (`**`, `a/**`, `**/b`, `a/**/b`): any
//           number of directories, including none
//
// Characters are Unicode code points of UTF-8 text. There is no escape
// character: a '\' is a literal, or a separator with `path_separators`.
class GlobPattern {
 public:
  // Fails with a message naming the problem and its byte offset.
  static std::expected<GlobPattern, std::string> compile(std::string_view pattern);

  // Takes time proportional to pattern length times text length, whatever the
  // pattern. Bytes of the text that are not valid UTF-8 count as one
  // character each, matched only by wildcards.
  bool matches(std::string_view text, const GlobOptions& options) const;

  const std::string& source() const { return source_; }

  GlobPattern(const GlobPattern&);
  GlobPattern(GlobPattern&&) noexcept;
  GlobPattern& operator=(const GlobPattern&);
  GlobPattern& operator=(GlobPattern&&) noexcept;
  ~GlobPattern();

 private:
  GlobPattern(std::string source, std::vector<GlobToken> tokens);

  std::string source_;
  std::vector<GlobToken> tokens_;
};

}  // namespace quorvane::web
