/*
 * Compiles glob patterns into tokens and matches them against whole texts. Compiling decodes the
 * pattern strictly, keeping byte offsets for error messages, and PatternCompiler turns the
 * characters into tokens. Matching decodes the text leniently and passes a table of reachable
 * positions through Matcher::step once per token; the text matches if its end is still reachable
 * after the last one. Options act only during matching, so one compiled pattern can serve under
 * different options.
 */
#include "web/glob.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "web/ascii.hpp"

namespace quorvane::web {

struct GlobLiteral {
  char32_t code_point;
};
struct GlobAnyCharacter {};
struct GlobAnyRun {};
// Both ends are included; a single listed character is stored with first equal to last.
struct GlobCodePointRange {
  char32_t first;
  char32_t last;
};
struct GlobCharacterSet {
  bool negated;
  std::vector<GlobCodePointRange> ranges;
};
// `**` followed by its separator: a run of text that is empty or ends with a
// separator, that is, any number of whole directories.
struct GlobAnyDirectories {
  char32_t separator;
};
// `**` ending the pattern: whatever is left.
struct GlobAnyRest {};

// Being a struct, this can be forward-declared in the header, which an alias for the variant could
// not.
struct GlobToken {
  std::variant<GlobLiteral, GlobAnyCharacter, GlobAnyRun, GlobCharacterSet, GlobAnyDirectories,
               GlobAnyRest>
      element;
};

namespace {

// Bytes that are not part of valid UTF-8 are mapped above the last code point,
// so no pattern character (always valid UTF-8) can equal one.
constexpr char32_t broken_byte_base = 0x110000;

struct DecodedCodePoint {
  char32_t code_point;
  std::size_t length;
};

// Decodes the code point at the front of non-empty `text`, refusing overlong
// forms, surrogates and values past U+10FFFF.
std::optional<DecodedCodePoint> decode_utf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return DecodedCodePoint{lead, 1};

  std::size_t length = 0;
  char32_t code_point = 0;
  // The least code point that needs this many bytes; anything below it is an overlong form. The
  // bytes C0 80 decode to 0, which is under 0x80, and are refused.
  char32_t smallest = 0;
  if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    length = 4;
    code_point = lead & 0x07;
    smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto continuation = static_cast<unsigned char>(text[i]);
    if ((continuation & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six low bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
    // 0xE9.
    code_point = (code_point << 6) | (continuation & 0x3F);
  }
  if (code_point < smallest || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return std::nullopt;
  }
  return DecodedCodePoint{code_point, length};
}

std::vector<char32_t> decode_text(std::string_view text) {
  std::vector<char32_t> code_points;
  code_points.reserve(text.size());
  while (!text.empty()) {
    if (const auto decoded = decode_utf8(text)) {
      code_points.push_back(decoded->code_point);
      text.remove_prefix(decoded->length);
    } else {
      // Only one byte is dropped, so a valid character right after a broken one is still found. A
      // byte FF becomes 0x1100FF.
      code_points.push_back(broken_byte_base + static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
    }
  }
  return code_points;
}

struct PatternCharacter {
  char32_t code_point;
  std::size_t offset;  // in bytes, for error messages
};

std::expected<std::vector<PatternCharacter>, std::string> decode_pattern(std::string_view pattern) {
  std::vector<PatternCharacter> characters;
  std::size_t offset = 0;
  while (offset < pattern.size()) {
    const auto decoded = decode_utf8(pattern.substr(offset));
    if (!decoded) {
      return std::unexpected("pattern is not valid UTF-8 at offset " + std::to_string(offset));
    }
    characters.push_back({decoded->code_point, offset});
    offset += decoded->length;
  }
  return characters;
}

// Both separators end a `**` component whatever the options, so whether a
// pattern compiles never depends on how it is matched.
bool is_any_separator(char32_t c) {
  return c == U'/' || c == U'\\';
}

std::string at_offset(std::size_t offset) {
  return " at offset " + std::to_string(offset);
}

class PatternCompiler {
 public:
  PatternCompiler(std::string_view source, std::vector<PatternCharacter> characters)
      : source_(source), characters_(std::move(characters)) {}

  std::expected<std::vector<GlobToken>, std::string> compile() {
    std::vector<GlobToken> tokens;
    while (position_ < characters_.size()) {
      auto token = next_token();
      if (!token) return std::unexpected(std::move(token.error()));
      tokens.push_back(std::move(*token));
    }
    return tokens;
  }

 private:
  bool at(std::size_t index, char32_t c) const {
    return index < characters_.size() && characters_[index].code_point == c;
  }

  // An index past the last character gives the pattern's length in bytes, so the result can also
  // serve as an exclusive end.
  std::size_t offset_of(std::size_t index) const {
    return index < characters_.size() ? characters_[index].offset : source_.size();
  }

  std::expected<GlobToken, std::string> next_token() {
    // Needs position_ to be in range. Each successful branch moves it past what it consumed, which
    // is what ends the loop in compile.
    const char32_t c = characters_[position_].code_point;
    if (c == U'*') return stars();
    if (c == U'[') return character_set();
    ++position_;
    if (c == U'?') return GlobToken{GlobAnyCharacter{}};
    return GlobToken{GlobLiteral{c}};
  }

  std::expected<GlobToken, std::string> stars() {
    const std::size_t start = position_;
    while (at(position_, U'*')) ++position_;
    // The whole run is taken before it is judged, so three stars are an error rather than a '**'
    // followed by a '*'.
    const std::size_t count = position_ - start;
    if (count == 1) return GlobToken{GlobAnyRun{}};
    if (count > 2) {
      return std::unexpected("more than two '*' in a row" + at_offset(offset_of(start)));
    }

    const bool starts_component = start == 0 || is_any_separator(characters_[start - 1].code_point);
    const bool ends_pattern = position_ == characters_.size();
    if (!starts_component ||
        !(ends_pattern || is_any_separator(characters_[position_].code_point))) {
      return std::unexpected("'**' must be a whole path component, as in 'a/**/b'" +
                             at_offset(offset_of(start)));
    }
    if (ends_pattern) return GlobToken{GlobAnyRest{}};
    return GlobToken{GlobAnyDirectories{characters_[position_++].code_point}};
  }

  std::expected<GlobToken, std::string> character_set() {
    const std::size_t open = position_++;
    GlobCharacterSet set{.negated = at(position_, U'!'), .ranges = {}};
    if (set.negated) ++position_;
    // A ']' at this index is a member and not the end, so '[]a]' lists ']' and 'a'.
    const std::size_t first_member = position_;

    while (true) {
      if (position_ >= characters_.size()) {
        // `[]` and `[!]` only get here: their ']' counts as a member.
        const bool empty = position_ == first_member + 1 && at(first_member, U']');
        return std::unexpected((empty ? "empty character set" : "unclosed '['") +
                               at_offset(offset_of(open)));
      }
      const char32_t first = characters_[position_].code_point;
      if (first == U']' && position_ != first_member) break;

      // A '-' makes a range only with a member on both sides. In '[a-]' the character after it is
      // the closing ']', so 'a' and '-' are listed singly.
      if (at(position_ + 1, U'-') && position_ + 2 < characters_.size() &&
          !at(position_ + 2, U']')) {
        const char32_t last = characters_[position_ + 2].code_point;
        if (last < first) {
          const auto from = offset_of(position_);
          // The message quotes the pattern's own bytes, from the start of the first member to the
          // end of the last.
          const auto text = source_.substr(from, offset_of(position_ + 3) - from);
          return std::unexpected("reversed range '" + std::string(text) + "'" + at_offset(from));
        }
        set.ranges.push_back({first, last});
        position_ += 3;
      } else {
        set.ranges.push_back({first, first});
        ++position_;
      }
    }
    ++position_;
    return GlobToken{std::move(set)};
  }

  std::string_view source_;
  std::vector<PatternCharacter> characters_;
  std::size_t position_ = 0;
};

bool set_contains(const GlobCharacterSet& set, char32_t c) {
  return std::ranges::any_of(
      set.ranges, [c](const auto& range) { return c >= range.first && c <= range.last; });
}

// Advances the set of text positions a match can have reached, one token at a
// time. Keeping only positions (not paths) is what bounds the work to tokens
// times text length, however many ways a pattern could split the text.
class Matcher {
 public:
  // Both arguments are kept by reference and must outlive the matcher.
  Matcher(const std::vector<char32_t>& text, const GlobOptions& options)
      : text_(text), options_(options) {}

  // `reached[i]`: the tokens so far can match text[0, i). Fills `next` the
  // same way for one more token.
  void step(const GlobToken& token, const std::vector<std::uint8_t>& reached,
            std::vector<std::uint8_t>& next) const {
    // The table still holds positions from an earlier token, and some branches write only part of
    // it. For tokens that take exactly one character, next[0] stays 0. Both tables need one slot
    // more than the text has characters.
    std::ranges::fill(next, 0);
    const std::size_t size = text_.size();
    std::visit(
        [&](const auto& element) {
          using Element = std::decay_t<decltype(element)>;
          if constexpr (std::is_same_v<Element, GlobLiteral>) {
            for (std::size_t i = 0; i < size; ++i) {
              next[i + 1] = reached[i] && literal_matches(element.code_point, text_[i]);
            }
          } else if constexpr (std::is_same_v<Element, GlobAnyCharacter>) {
            for (std::size_t i = 0; i < size; ++i) next[i + 1] = reached[i] && wildcard_may_take(i);
          } else if constexpr (std::is_same_v<Element, GlobCharacterSet>) {
            for (std::size_t i = 0; i < size; ++i) {
              next[i + 1] = reached[i] && set_matches(element, i);
            }
          } else if constexpr (std::is_same_v<Element, GlobAnyRun>) {
            // `open` says that a run begun at some reached position can extend to i. The run may
            // be empty, so reached positions stay reached. With path separators on, '*' from
            // position 0 of 'ab/c' reaches 0, 1 and 2; the '/' then closes it.
            bool open = false;
            for (std::size_t i = 0; i <= size; ++i) {
              open = open || reached[i];
              next[i] = open;
              if (i < size && !wildcard_may_take(i)) open = false;
            }
          } else if constexpr (std::is_same_v<Element, GlobAnyDirectories>) {
            // A reached position stays reached, for zero directories, and so does each position
            // just after a later separator: in 'a/b/c', starting from 0, these are 0, 2 and 4. A
            // hidden name closes the run, but the position before its dot is kept, so a literal
            // '.' can still match there.
            bool open = false;
            for (std::size_t i = 0; i <= size; ++i) {
              if (reached[i]) {
                open = true;
                next[i] = 1;
              }
              // There is no character at the end position, so the checks below must not run for
              // it.
              if (i == size) break;
              if (is_hidden_name_start(i)) {
                open = false;
              } else if (open && literal_matches(element.separator, text_[i])) {
                next[i + 1] = 1;
              }
            }
          } else {
            static_assert(std::is_same_v<Element, GlobAnyRest>);
            // Works like the '*' branch except that separators do not stop it; only the start of a
            // hidden name does.
            bool open = false;
            for (std::size_t i = 0; i <= size; ++i) {
              open = open || reached[i];
              next[i] = open;
              if (i < size && is_hidden_name_start(i)) open = false;
            }
          }
        },
        token.element);
  }

 private:
  bool is_separator(char32_t c) const { return options_.path_separators && is_any_separator(c); }

  // Without path separators only the first character starts a name, so a dot after '/' is then
  // ordinary.
  bool starts_name(std::size_t i) const { return i == 0 || is_separator(text_[i - 1]); }

  bool is_hidden_name_start(std::size_t i) const {
    return options_.require_literal_leading_dot && text_[i] == U'.' && starts_name(i);
  }

  bool wildcard_may_take(std::size_t i) const {
    return !is_separator(text_[i]) && !is_hidden_name_start(i);
  }

  bool literal_matches(char32_t pattern_character, char32_t text_character) const {
    // With path separators on, 'a/b' therefore matches 'a\b'. With them off, both characters fall
    // through to the plain comparisons.
    if (is_separator(pattern_character)) return is_separator(text_character);
    if (options_.case_sensitive) return pattern_character == text_character;
    return ascii_lower(pattern_character) == ascii_lower(text_character);
  }

  bool set_matches(const GlobCharacterSet& set, std::size_t i) const {
    // Checked before negation, or '[!a]' would accept a separator or a leading dot.
    if (!wildcard_may_take(i)) return false;
    const char32_t c = text_[i];
    // The text's character is tried in both cases because the ranges are stored as written: 'B' is
    // found in '[a-z]' through 'b'. Negation comes after folding, so '[!a]' also refuses 'A' when
    // case is ignored.
    const bool listed = set_contains(set, c) ||
                        (!options_.case_sensitive &&
                         (set_contains(set, ascii_lower(c)) || set_contains(set, ascii_upper(c))));
    return listed != set.negated;
  }

  const std::vector<char32_t>& text_;
  const GlobOptions& options_;
};

}  // namespace

GlobPattern::GlobPattern(std::string source, std::vector<GlobToken> tokens)
    : source_(std::move(source)), tokens_(std::move(tokens)) {}
// The special members are defaulted here, where GlobToken is complete; copying or destroying the
// token vector needs its full definition.
GlobPattern::GlobPattern(const GlobPattern&) = default;
GlobPattern::GlobPattern(GlobPattern&&) noexcept = default;
GlobPattern& GlobPattern::operator=(const GlobPattern&) = default;
GlobPattern& GlobPattern::operator=(GlobPattern&&) noexcept = default;
GlobPattern::~GlobPattern() = default;

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern) {
  auto characters = decode_pattern(pattern);
  if (!characters) return std::unexpected(std::move(characters.error()));
  auto tokens = PatternCompiler(pattern, std::move(*characters)).compile();
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return GlobPattern(std::string(pattern), std::move(*tokens));
}

bool GlobPattern::matches(std::string_view text, const GlobOptions& options) const {
  const auto code_points = decode_text(text);
  const Matcher matcher(code_points, options);
  // Slot i stands for the point before character i, and the extra last slot for the end of the
  // text. Only the start is reached at first, so a pattern without tokens matches only an empty
  // text.
  std::vector<std::uint8_t> reached(code_points.size() + 1, 0);
  std::vector<std::uint8_t> next(code_points.size() + 1, 0);
  reached[0] = 1;
  for (const auto& token : tokens_) {
    matcher.step(token, reached, next);
    std::swap(reached, next);
    // Every kind of token extends positions already reached, so once none is left no later token
    // can bring the match back.
    if (std::ranges::find(reached, 1) == reached.end()) return false;
  }
  return reached.back() != 0;
}

}  // namespace quorvane::web
