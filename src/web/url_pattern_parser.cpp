/*
 * Turns one component of a URL pattern, given as UTF-8, into a list of parts, and turns such a
 * list back into a canonical pattern string or into regular expression source with its group
 * names. Parsing decodes the text to code points, splits them into tokens and folds the tokens
 * into parts, passing fixed text through the caller's encoding callback on the way. Both
 * generators rebuild wildcards from the options instead of from stored text, so they need the same
 * PatternOptions the list was parsed with. A part name that starts with a digit marks an unnamed
 * group throughout.
 */
#include "web/url_pattern_parser.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "web/ascii.hpp"
#include "web/percent_encoding.hpp"

namespace quorvane::web::url_pattern_detail {
namespace {

constexpr std::string_view kFullWildcardRegexp = ".*";

// An empty string gives U+0000, which is not a valid name code point, so callers that test the
// result for name characters need no separate check for empty text.
char32_t first_code_point(std::string_view utf8) {
  const std::u32string code_points = to_code_points(utf8);
  return code_points.empty() ? U'\0' : code_points.front();
}

char32_t last_code_point(std::string_view utf8) {
  const std::u32string code_points = to_code_points(utf8);
  return code_points.empty() ? U'\0' : code_points.back();
}

// URL Pattern Standard §2.2 Converting part lists to regular expressions, escape a regexp string.
std::string escape_regexp_string(std::string_view input) {
  // Working byte by byte leaves multi-byte UTF-8 intact: the escaped characters are all ASCII, and
  // the bytes of a longer sequence are all 0x80 or above.
  std::string result;
  for (const char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

// The views point at string literals, so they stay valid after the call. PartModifier::none leaves
// the switch and yields an empty string, which lets callers append the result unconditionally.
std::string_view modifier_string(PartModifier modifier) {
  switch (modifier) {
    case PartModifier::zero_or_more:
      return "*";
    case PartModifier::optional:
      return "?";
    case PartModifier::one_or_more:
      return "+";
    case PartModifier::none:
      break;
  }
  return "";
}

// With the delimiter '/' this gives "[^\/]+?", the shortest run of characters other than a slash.
// With no delimiter it gives "[^]+?", which in ECMAScript syntax accepts any character.
std::string segment_wildcard_regexp(const PatternOptions& options) {
  std::string delimiter;
  if (options.delimiter != '\0') delimiter = std::string(1, options.delimiter);
  return "[^" + escape_regexp_string(delimiter) + "]+?";
}

// The view points into `options` itself, so `options` must outlive it. '\0' means that no prefix
// character is configured.
std::string_view code_point_prefix(const PatternOptions& options) {
  return options.prefix == '\0' ? std::string_view() : std::string_view(&options.prefix, 1);
}

// URL Pattern Standard §2.1.2 Tokenizing, the tokenizer. Offsets count code points, as the token
// indexes do.
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  // Each round adds one token and moves index_ past it, which is what ends the loop. Under the
  // lenient policy no branch returns an error, so the result then always holds tokens.
  std::expected<std::vector<Token>, std::string> run() {
    while (index_ < input_.size()) {
      seek_and_get_next_code_point(index_);
      std::optional<std::string> error;
      switch (code_point_) {
        case U'*':
          add_token_with_default_position_and_length(TokenType::asterisk);
          break;
        case U'+':
        case U'?':
          add_token_with_default_position_and_length(TokenType::other_modifier);
          break;
        case U'\\':
          error = escaped_character();
          break;
        case U'{':
          add_token_with_default_position_and_length(TokenType::open);
          break;
        case U'}':
          add_token_with_default_position_and_length(TokenType::close);
          break;
        case U':':
          error = name();
          break;
        case U'(':
          error = regexp();
          break;
        default:
          add_token_with_default_position_and_length(TokenType::character);
          break;
      }
      if (error) return std::unexpected(std::move(*error));
    }
    // The closing token has an empty value and sits one past the last code point. PatternParser
    // relies on it as a sentinel, since it reads tokens without a bounds check.
    add_token_with_default_length(TokenType::end, index_, index_);
    // Moves the tokens out, so a Tokenizer is good for a single run.
    return std::move(tokens_);
  }

 private:
  std::optional<std::string> escaped_character() {
    if (index_ == input_.size() - 1) {
      return tokenizing_error(next_index_, index_, "the pattern ends with a lone '\\'");
    }
    // The token's value starts after the backslash, while its index stays on the backslash: "\:"
    // becomes an escaped_character token with the value ":".
    const std::size_t escaped_index = next_index_;
    get_next_code_point();
    add_token_with_default_length(TokenType::escaped_character, next_index_, escaped_index);
    return std::nullopt;
  }

  std::optional<std::string> name() {
    std::size_t name_position = next_index_;
    const std::size_t name_start = name_position;
    // For ":id/" name_start is 1, positions 1 and 2 are accepted, and the '/' at 3 stops the loop
    // with name_position still at 3. The token is then "id", and scanning resumes at the '/'.
    while (name_position < input_.size()) {
      seek_and_get_next_code_point(name_position);
      if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
      name_position = next_index_;
    }
    if (name_position <= name_start) {
      return tokenizing_error(name_start, index_, "':' is not followed by a group name");
    }
    add_token_with_default_length(TokenType::name, name_position, name_start);
    return std::nullopt;
  }

  std::optional<std::string> regexp() {
    std::size_t depth = 1;
    std::size_t regexp_position = next_index_;
    const std::size_t regexp_start = regexp_position;
    // The next position is regexp_start, so under the lenient policy just the "(" becomes an
    // invalid_character token and the text after it is tokenized afresh.
    const auto fail = [&](std::string_view why) {
      return tokenizing_error(regexp_start, index_, why);
    };
    while (regexp_position < input_.size()) {
      seek_and_get_next_code_point(regexp_position);
      if (code_point_ > 0x7F) return fail("a regexp group holds a non-ASCII character");
      if (regexp_position == regexp_start && code_point_ == U'?') {
        return fail("a regexp group starts with '?'");
      }
      // The escaped character is consumed together with its backslash, so "\(" and "\)" do not
      // change the depth.
      if (code_point_ == U'\\') {
        if (regexp_position == input_.size() - 1)
          return fail("a regexp group ends with a lone '\\'");
        get_next_code_point();
        if (code_point_ > 0x7F) return fail("a regexp group holds a non-ASCII character");
        regexp_position = next_index_;
        continue;
      }
      if (code_point_ == U')') {
        if (--depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (code_point_ == U'(') {
        ++depth;
        // Checked before the lookahead below, which would otherwise read past the end of the
        // input.
        if (regexp_position == input_.size() - 1) return fail("a regexp group is not closed");
        const std::size_t temporary_position = next_index_;
        get_next_code_point();
        // Capturing groups inside would shift the numbering of the pattern's own groups.
        if (code_point_ != U'?')
          return fail("a group inside a regexp group does not start with '(?'");
        // Undoes the lookahead, so the '?' goes through the loop as an ordinary character and its
        // own checks still apply.
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    if (depth != 0) return fail("a regexp group is not closed");
    // The 1 taken off is the closing parenthesis. For "(\d+)" regexp_start is 1 and
    // regexp_position ends at 5, so the length is 3 and the value is "\d+".
    const std::size_t regexp_length = regexp_position - regexp_start - 1;
    if (regexp_length == 0) return fail("a regexp group is empty");
    add_token(TokenType::regexp, regexp_position, regexp_start, regexp_length);
    return std::nullopt;
  }

  // Under the strict policy the whole pattern fails; under the lenient one the offending code
  // points become an invalid_character token.
  std::optional<std::string> tokenizing_error(std::size_t next_position, std::size_t value_position,
                                              std::string_view why) {
    if (policy_ == TokenizePolicy::strict) {
      return std::string(why) + " (at position " + std::to_string(index_) + ")";
    }
    // Returning nullopt after adding the token lets run() carry on from next_position.
    add_token_with_default_length(TokenType::invalid_character, next_position, value_position);
    return std::nullopt;
  }

  void get_next_code_point() {
    code_point_ = input_[next_index_];
    ++next_index_;
  }

  void seek_and_get_next_code_point(std::size_t index) {
    next_index_ = index;
    get_next_code_point();
  }

  // The token records index_, the start of its syntax including any ':' or '(', while
  // value_position may lie further on. index_ has to be read for the token before it is moved to
  // next_position.
  void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                 std::size_t value_length) {
    tokens_.push_back({.type = type,
                       .index = index_,
                       .value = to_utf8(input_.substr(value_position, value_length))});
    index_ = next_position;
  }

  void add_token_with_default_length(TokenType type, std::size_t next_position,
                                     std::size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }

  void add_token_with_default_position_and_length(TokenType type) {
    add_token_with_default_length(type, next_index_, index_);
  }

  // A view only: the caller's code points must stay alive until run() returns. The tokens hold
  // their own UTF-8 copies and do not depend on it afterwards.
  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  // Start of the token being read. It changes in add_token alone, so error messages can report it
  // as the position.
  std::size_t index_ = 0;
  // One past the code point last read into code_point_; it may run ahead of index_ while a token
  // is being scanned.
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

// Puts back the syntax that the tokenizer strips from values, such as the ':' of a name or the
// parentheses of a regexp, so that a message shows what stands in the pattern.
std::string describe(const Token& token) {
  switch (token.type) {
    case TokenType::end:
      return "the end of the pattern";
    case TokenType::regexp:
      return "'(" + token.value + ")' at position " + std::to_string(token.index);
    case TokenType::name:
      return "':" + token.value + "' at position " + std::to_string(token.index);
    case TokenType::escaped_character:
      return "'\\" + token.value + "' at position " + std::to_string(token.index);
    default:
      return "'" + token.value + "' at position " + std::to_string(token.index);
  }
}

// URL Pattern Standard §2.1.5 Parsing, the pattern parser.
class PatternParser {
 public:
  PatternParser(const std::vector<Token>& tokens, const PatternOptions& options,
                EncodingCallback encode)
      : tokens_(tokens),
        options_(options),
        encode_(encode),
        segment_wildcard_regexp_(segment_wildcard_regexp(options)) {}

  // Moves the parts out, so a parser is good for a single run. Parsing stops at the first step
  // that fails.
  std::expected<std::vector<Part>, std::string> run() {
    while (index_ < tokens_.size()) {
      if (auto step = parse_next(); !step) return std::unexpected(std::move(step.error()));
    }
    return std::move(parts_);
  }

 private:
  // One round of the parser loop: a group with its prefix character, a run of fixed text, a
  // braced group, or the end.
  std::expected<void, std::string> parse_next() {
    // The character is taken before it is known whether a group follows, because it may be that
    // group's prefix. If no group follows, it is handled as fixed text further down.
    const Token* char_token = try_consume(TokenType::character);
    const Token* name_token = try_consume(TokenType::name);
    const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
    if (name_token != nullptr || regexp_or_wildcard_token != nullptr) {
      std::string prefix = char_token != nullptr ? char_token->value : std::string();
      // With '/' as the prefix, "/:id" keeps "/" in the group, while in "a:id" the "a" joins the
      // fixed text before it. An escaped "\/" is a different token type, so it does not become a
      // prefix this way.
      if (!prefix.empty() && prefix != code_point_prefix(options_)) {
        pending_fixed_value_ += prefix;
        prefix.clear();
      }
      // Fixed text collected so far must become a part before the group does, or the two would
      // change places in the list.
      if (auto added = maybe_add_part_from_pending_fixed_value(); !added) return added;
      const Token* modifier_token = try_consume_modifier();
      return add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token);
    }
    const Token* fixed_token = char_token;
    if (fixed_token == nullptr) fixed_token = try_consume(TokenType::escaped_character);
    if (fixed_token != nullptr) {
      pending_fixed_value_ += fixed_token->value;
      return {};
    }
    // Inside braces the text before and after the group may be of any length and may contain
    // escapes. Without a group the first consume_text takes everything, so the suffix is empty. A
    // nested '{' ends the text and fails the check for '}'.
    if (try_consume(TokenType::open) != nullptr) {
      const std::string prefix = consume_text();
      name_token = try_consume(TokenType::name);
      regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
      const std::string suffix = consume_text();
      if (auto close = consume_required(TokenType::close, "'}'"); !close) return close;
      const Token* modifier_token = try_consume_modifier();
      return add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token);
    }
    // Reached on the end token, but also on one that cannot start anything here, such as a stray
    // '}' or '+'. For "a+" the "a" is flushed and the '+' is then reported at position 1.
    if (auto added = maybe_add_part_from_pending_fixed_value(); !added) return added;
    return consume_required(TokenType::end, "a group or the end of the pattern");
  }

  // Reads without a bounds check. This holds because the end token comes last and is consumed
  // solely as the final action of parse_next, after which the loop in run() stops.
  const Token* try_consume(TokenType type) {
    if (tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }

  const Token* try_consume_modifier() {
    if (const Token* token = try_consume(TokenType::other_modifier)) return token;
    return try_consume(TokenType::asterisk);
  }

  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::regexp);
    // A '*' counts as a wildcard only when there is neither a name nor a regexp. In ":id*" it is
    // left for try_consume_modifier, and in "**" the first is the wildcard and the second its
    // modifier.
    if (name_token == nullptr && token == nullptr) token = try_consume(TokenType::asterisk);
    return token;
  }

  std::expected<void, std::string> consume_required(TokenType type, std::string_view expected) {
    if (try_consume(type) != nullptr) return {};
    return std::unexpected("expected " + std::string(expected) + " but found " +
                           describe(tokens_[index_]));
  }

  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* token = try_consume(TokenType::character);
      if (token == nullptr) token = try_consume(TokenType::escaped_character);
      if (token == nullptr) break;
      result += token->value;
    }
    return result;
  }

  // Encodes the whole run of fixed text in one call, so the callback sees neighbouring characters
  // together and not one token at a time. Clearing the run makes a second call harmless, which
  // add_part depends on.
  std::expected<void, std::string> maybe_add_part_from_pending_fixed_value() {
    if (pending_fixed_value_.empty()) return {};
    auto encoded = encode_(pending_fixed_value_);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    pending_fixed_value_.clear();
    // Text that encodes to nothing ("\n" in a path) matches nothing: as an
    // empty part it would stand between its neighbours when the pattern is
    // written out, and "*", "" then "*?" would be written "**?", which reads
    // as a different pattern.
    if (encoded->empty()) return {};
    parts_.push_back({.type = PartType::fixed_text, .value = std::move(*encoded)});
    return {};
  }

  // "{text}" without a group: a plain one joins the surrounding fixed text. One with a modifier
  // that encodes to nothing ("{}?", "{\n}*") matches only the empty string, so it leaves no part
  // and does not split the text around it: written out, the two pieces would read back as one
  // run, which canonicalizes differently ("/a/" then "." is written "/a/.", which reads as "/a/").
  std::expected<void, std::string> add_fixed_text_group(std::string_view text,
                                                        PartModifier modifier) {
    if (modifier == PartModifier::none) {
      // Added unencoded, because the whole run is encoded when it is flushed; encoding here as
      // well would apply the callback twice.
      pending_fixed_value_ += text;
      return {};
    }
    // Encoding comes before the flush so that a group with an empty result can return while the
    // pending text is still open for more characters.
    auto encoded = encode_(text);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    if (encoded->empty()) return {};
    if (auto added = maybe_add_part_from_pending_fixed_value(); !added) return added;
    parts_.push_back(
        {.type = PartType::fixed_text, .value = std::move(*encoded), .modifier = modifier});
    return {};
  }

  std::expected<void, std::string> add_part(std::string_view prefix, const Token* name_token,
                                            const Token* regexp_or_wildcard_token,
                                            std::string_view suffix, const Token* modifier_token) {
    PartModifier modifier = PartModifier::none;
    if (modifier_token != nullptr) {
      if (modifier_token->value == "?") modifier = PartModifier::optional;
      if (modifier_token->value == "*") modifier = PartModifier::zero_or_more;
      if (modifier_token->value == "+") modifier = PartModifier::one_or_more;
    }
    if (name_token == nullptr && regexp_or_wildcard_token == nullptr) {
      return add_fixed_text_group(prefix, modifier);
    }
    // Does nothing for a group without braces, since parse_next has already flushed. For a braced
    // group this is where the text in front of it becomes a part.
    if (auto added = maybe_add_part_from_pending_fixed_value(); !added) return added;

    std::string regexp_value;
    if (regexp_or_wildcard_token == nullptr) {
      regexp_value = segment_wildcard_regexp_;
    } else if (regexp_or_wildcard_token->type == TokenType::asterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = regexp_or_wildcard_token->value;
    }
    // An explicit "([^/]+?)" or "(.*)" is the same part as ":name" or "*".
    PartType type = PartType::regexp;
    // The comparison is by exact text, and the generated form has its delimiter escaped: for '/'
    // it is "[^\/]+?". Wildcards keep an empty value, and the generators rebuild the expression
    // from the type.
    if (regexp_value == segment_wildcard_regexp_) {
      type = PartType::segment_wildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::full_wildcard;
      regexp_value.clear();
    }

    std::string name;
    if (name_token != nullptr) {
      name = name_token->value;
    } else {
      name = std::to_string(next_numeric_name_++);
    }
    // Fixed text parts have an empty name, which cannot equal a group's name, so they need no
    // special case here.
    const bool duplicate =
        std::ranges::any_of(parts_, [&name](const Part& part) { return part.name == name; });
    if (duplicate) return std::unexpected("the group name '" + name + "' is used twice");

    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return std::unexpected(std::move(encoded_prefix.error()));
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return std::unexpected(std::move(encoded_suffix.error()));
    parts_.push_back({.type = type,
                      .value = std::move(regexp_value),
                      .modifier = modifier,
                      .name = std::move(name),
                      .prefix = std::move(*encoded_prefix),
                      .suffix = std::move(*encoded_suffix)});
    return {};
  }

  // Held by reference, like the options below, so both must outlive the parser.
  const std::vector<Token>& tokens_;
  const PatternOptions& options_;
  EncodingCallback encode_;
  std::string segment_wildcard_regexp_;
  std::vector<Part> parts_;
  std::string pending_fixed_value_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

// Whether the pattern string needs "{...}" around a group so that it reads back the same.
bool needs_grouping(const Part& part, const Part* previous, const Part* next,
                    const PatternOptions& options) {
  // Called for group parts only; their names are not empty, so the first character can be read. A
  // digit there means that the name was assigned by the parser.
  const bool custom_name = !is_ascii_digit(part.name[0]);
  // A suffix can be expressed only inside braces, and so can a prefix other than the single
  // configured character.
  if (!part.suffix.empty()) return true;
  if (!part.prefix.empty() && part.prefix != code_point_prefix(options)) return true;
  // ":name" directly followed by name characters or an unnamed group would read as one name.
  if (custom_name && part.type == PartType::segment_wildcard &&
      part.modifier == PartModifier::none && next != nullptr && next->prefix.empty() &&
      next->suffix.empty()) {
    // "{:id}x" without its braces would be ":idx", a group named "idx". Likewise "{:id}(\d+)"
    // would become ":id(\d+)", a single group with its own expression.
    if (next->type == PartType::fixed_text) {
      if (is_valid_name_code_point(first_code_point(next->value), false)) return true;
    } else if (is_ascii_digit(next->name[0])) {
      return true;
    }
  }
  // Without braces the prefix code point ending the previous text would become this group's.
  return part.prefix.empty() && previous != nullptr && previous->type == PartType::fixed_text &&
         options.prefix != '\0' &&
         last_code_point(previous->value) == static_cast<char32_t>(options.prefix);
}

}  // namespace

std::expected<std::vector<Token>, std::string> tokenize(std::u32string_view input,
                                                        TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

// URL Pattern Standard §2.1.5 Parsing, parse a pattern string.
std::expected<std::vector<Part>, std::string> parse_pattern_string(std::string_view input,
                                                                   const PatternOptions& options,
                                                                   EncodingCallback encode) {
  // The temporary code points live until the end of this statement, long enough for the tokenizer,
  // which keeps just a view of them. Strict tokenizing also means that PatternParser does not meet
  // invalid_character tokens.
  auto tokens = tokenize(to_code_points(input), TokenizePolicy::strict);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return PatternParser(*tokens, options, encode).run();
}

// URL Pattern Standard §2.3 Converting part lists to pattern strings, generate a pattern string.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  // The output is meant to parse back to the same parts. For example, the text "/books" followed
  // by an optional group "id" with the prefix "/" is written "/books/:id?".
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      if (part.modifier == PartModifier::none) {
        result += escape_pattern_string(part.value);
      } else {
        result += '{' + escape_pattern_string(part.value) + '}';
        result += modifier_string(part.modifier);
      }
      continue;
    }
    const bool custom_name = !is_ascii_digit(part.name[0]);
    const bool grouping = needs_grouping(part, previous, next, options);
    if (grouping) result += '{';
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ':' + part.name;
    if (part.type == PartType::regexp) {
      result += '(' + part.value + ')';
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      result += '(' + segment_wildcard_regexp(options) + ')';
    } else if (part.type == PartType::full_wildcard) {
      // '*' is written only where it cannot be taken for the modifier of the group before it.
      // After a plain group "a", the list is written "{:a}(.*)", because "{:a}*" would read as "a"
      // repeated. A named wildcard needs the long form in any case.
      if (!custom_name &&
          (previous == nullptr || previous->type == PartType::fixed_text ||
           previous->modifier != PartModifier::none || grouping || !part.prefix.empty())) {
        result += '*';
      } else {
        result += '(' + std::string(kFullWildcardRegexp) + ')';
      }
    }
    // Stops the name from running into the suffix: a group "id" with the suffix "x" is written
    // "{:id\x}", not "{:idx}". The other group types end in ')' or '*' before the suffix, so they
    // need no separator.
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += '\\';
    }
    result += escape_pattern_string(part.suffix);
    if (grouping) result += '}';
    result += modifier_string(part.modifier);
  }
  return result;
}

// URL Pattern Standard §2.2 Converting part lists to regular expressions, generate a regular
// expression and name list.
GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const PatternOptions& options) {
  // The anchors make the expression cover the whole component, so an empty part list gives "^$",
  // which matches only an empty value.
  GeneratedRegexp generated{.source = "^"};
  // The pieces may be views of temporary strings, which live until the end of the calling
  // statement; they are copied into the source before that.
  const auto append = [&generated](std::initializer_list<std::string_view> pieces) {
    for (const std::string_view piece : pieces) generated.source += piece;
  };
  for (const Part& part : parts) {
    const std::string_view modifier = modifier_string(part.modifier);
    if (part.type == PartType::fixed_text) {
      if (part.modifier == PartModifier::none) {
        append({escape_regexp_string(part.value)});
      } else {
        append({"(?:", escape_regexp_string(part.value), ")", modifier});
      }
      continue;
    }
    // One name is pushed for each group part, in the order in which its capturing parenthesis is
    // written below. The other parentheses added here are "(?:", so names and captures stay lined
    // up.
    generated.group_names.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::segment_wildcard) regexp_value = segment_wildcard_regexp(options);
    if (part.type == PartType::full_wildcard) regexp_value = kFullWildcardRegexp;

    const bool repeated =
        part.modifier == PartModifier::zero_or_more || part.modifier == PartModifier::one_or_more;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (repeated) {
        // The outer parentheses capture the whole repeated run. A modifier placed directly on a
        // capturing group would leave just the last repetition in it.
        append({"((?:", regexp_value, ")", modifier, ")"});
      } else {
        append({"(", regexp_value, ")", modifier});
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (!repeated) {
      // The prefix and suffix stay outside the capture but under the modifier. "/:id?" gives
      // "(?:\/([^\/]+?))?", so the slash is optional along with the value and is not part of it.
      append({"(?:", prefix, "(", regexp_value, ")", suffix, ")", modifier});
      continue;
    }
    // The first element without the prefix, the rest with suffix and prefix between them.
    append({"(?:", prefix, "((?:", regexp_value, ")(?:", suffix, prefix, "(?:", regexp_value,
            "))*)", suffix, ")"});
    // The expression above demands at least one element, which already covers one_or_more; making
    // all of it optional adds the case of none.
    if (part.modifier == PartModifier::zero_or_more) append({"?"});
  }
  append({"$"});
  return generated;
}

// URL Pattern Standard §2.3 Converting part lists to pattern strings, escape a pattern string.
std::string escape_pattern_string(std::string_view input) {
  // Escapes the characters that have a meaning to the tokenizer, so the text reads back as fixed
  // text.
  std::string result;
  for (const char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

// URL Pattern Standard §2.1.2 Tokenizing, is a valid name code point.
bool is_valid_name_code_point(char32_t code_point, bool first) {
  if (code_point == U'$' || code_point == U'_') return true;
  const auto c = static_cast<UChar32>(code_point);
  if (first) return u_hasBinaryProperty(c, UCHAR_ID_START);
  // U+200C and U+200D, the zero-width non-joiner and joiner, are accepted after the first
  // position, as in JavaScript identifiers.
  return u_hasBinaryProperty(c, UCHAR_ID_CONTINUE) || code_point == 0x200C || code_point == 0x200D;
}

std::u32string to_code_points(std::string_view utf8) {
  // Malformed input is repaired first. The decoding below depends on that: it takes the length
  // from the lead byte alone and reads the following bytes without checking that they exist.
  const std::string repaired = is_valid_utf8(utf8) ? std::string() : utf8_decode_lossy(utf8);
  const std::string_view valid = repaired.empty() ? utf8 : repaired;
  std::u32string result;
  result.reserve(valid.size());
  for (std::size_t offset = 0; offset < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[offset]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte. For C3 A9 the length is 2 and the mask
    // 0x1F, leaving 3; shifting by 6 and adding 0x29 gives U+00E9.
    char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(valid[offset + i]) & 0x3F);
    }
    result += code_point;
    offset += length;
  }
  return result;
}

// Picks the shortest encoding by range: U+20AC falls in the three-byte case and becomes E2 82 AC.
// The value is not validated, so callers should pass real Unicode scalar values.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::string to_utf8(std::u32string_view code_points) {
  std::string result;
  // One byte per code point is the minimum, exact for ASCII; longer text makes the string grow.
  result.reserve(code_points.size());
  for (const char32_t code_point : code_points) append_utf8(result, code_point);
  return result;
}

}  // namespace quorvane::web::url_pattern_detail
