#include "web/url_pattern_regexp.hpp"

#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "web/ascii.hpp"
#include "web/url_pattern_parser.hpp"
#include "web/utf16_buffer.hpp"

namespace quorvane::web::url_pattern_detail {

struct RegexCloser {
  void operator()(URegularExpression* regex) const noexcept { uregex_close(regex); }
};
using RegexHandle = std::unique_ptr<URegularExpression, RegexCloser>;

// The compiled expression and the matchers cloned from it. A URegularExpression keeps its match
// state, and copies of a ComponentRegexp share this object across threads, so no two matches run
// on one URegularExpression: each takes a clone of its own and gives it back for the next.
class IcuPattern {
 public:
  explicit IcuPattern(RegexHandle compiled) : compiled_(std::move(compiled)) {}

  // An idle clone, or a new one; nullptr when ICU fails.
  RegexHandle take_matcher(UErrorCode& status) const;
  // Keeps a clone for later matches. Its text is set again before it is used.
  void give_back(RegexHandle matcher) const;

 private:
  RegexHandle compiled_;  // only ever cloned
  mutable std::mutex mutex_;
  mutable std::vector<RegexHandle> idle_;  // at most one per match that ran at the same time
};

namespace {

constexpr UChar32 kMaxCodePoint = 0x10FFFF;
// ICU's largest repetition count. A larger upper bound is read as unbounded: past the lower
// bound every iteration consumes input, so no input is long enough to tell them apart.
constexpr std::uint64_t kMaxRepetitionCount = 0xFFFFFF;
// Being the largest value of its type, it works in plain comparisons such as max > min or max > 1
// without a special case.
constexpr std::uint64_t kUnbounded = UINT64_MAX;
// Nesting of groups and classes; deeper patterns are refused instead of exhausting the stack.
constexpr int kMaxNesting = 200;
// Limits the translated text in bytes, not the source. A few source characters can grow a lot,
// since \p{L} is written out as its full list of code point ranges.
constexpr std::size_t kMaxIcuPatternLength = std::size_t{4} << 20;
// ICU's time limit counts its own units of matching work, about a quarter of a millisecond each
// on the build machine: generous for URLs, short enough that catastrophic backtracking gives up
// in tens of milliseconds.
constexpr std::int32_t kMatchTimeLimit = 100;
// ICU reports an error once backtracking needs more than this, and match() turns that error into
// "no match".
constexpr std::int32_t kMatchStackLimit = 8 << 20;  // bytes of ICU's backtracking stack

// The flags that can change inside a pattern through (?ims-ims:...) groups.
struct Flags {
  // Takes effect while sets are built: literals, classes and \b get their case variants written
  // out.
  bool ignore_case = false;
  // Lets ^ and $ also match next to a line terminator.
  bool multiline = false;
  // Lets '.' match line terminators too.
  bool dot_all = false;
};

struct SetCloser {
  void operator()(USet* set) const noexcept { uset_close(set); }
};

// A set of code points in ICU's representation. Move-only: the translation never needs a copy, so
// none is made by accident.
class CodePointSet {
 public:
  CodePointSet() : set_(checked(uset_openEmpty())) {}
  CodePointSet(UChar32 first, UChar32 last) : set_(checked(uset_open(first, last))) {}

  bool empty() const { return uset_isEmpty(set_.get()) != 0; }
  bool contains(UChar32 c) const { return uset_contains(set_.get(), c) != 0; }
  CodePointSet& add(UChar32 c) {
    uset_add(set_.get(), c);
    return *this;
  }
  CodePointSet& add(UChar32 first, UChar32 last) {
    uset_addRange(set_.get(), first, last);
    return *this;
  }
  void add_all(const CodePointSet& other) { uset_addAll(set_.get(), other.set_.get()); }
  void remove_all(const CodePointSet& other) { uset_removeAll(set_.get(), other.set_.get()); }
  void retain_all(const CodePointSet& other) { uset_retainAll(set_.get(), other.set_.get()); }
  void complement() { uset_complement(set_.get()); }
  // Makes lookups faster; the set can no longer change.
  void freeze() { uset_freeze(set_.get()); }
  // Replaces the members by the code points whose `property` has `value`.
  void assign_property_value(UProperty property, std::int32_t value, UErrorCode& status) {
    uset_applyIntPropertyValue(set_.get(), property, value, &status);
  }

  // The members as ascending, disjoint ranges of code points.
  std::int32_t range_count() const { return uset_getItemCount(set_.get()); }
  std::pair<UChar32, UChar32> range(std::int32_t index) const {
    UChar32 first = 0;
    UChar32 last = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The sets here hold no strings, so every item is a range.
    uset_getItem(set_.get(), index, &first, &last, nullptr, 0, &status);
    return {first, last};
  }

 private:
  static USet* checked(USet* set) {
    if (set == nullptr) throw std::bad_alloc();
    return set;
  }

  std::unique_ptr<USet, SetCloser> set_;
};

// Code points whose simple case folding differs from themselves, with their folding.
struct SimpleCaseFolding {
  std::vector<std::pair<UChar32, UChar32>> folds;
  CodePointSet changing;
};

// Built on first use, because it visits all 0x110000 code points, and kept for the life of the
// process. The initialization of a local static is thread-safe, so concurrent first calls are
// fine.
const SimpleCaseFolding& simple_case_folding() {
  static const SimpleCaseFolding data = [] {
    SimpleCaseFolding folding;
    for (UChar32 c = 0; c <= kMaxCodePoint; ++c) {
      const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      if (folded != c) {
        folding.folds.emplace_back(c, folded);
        folding.changing.add(c);
      }
    }
    // A frozen set can no longer be modified and may be read from several threads at once, which a
    // shared static needs.
    folding.changing.freeze();
    return folding;
  }();
  return data;
}

// Under "vi" every set is kept in folded form: each member replaced by its simple case folding.
CodePointSet maybe_fold(CodePointSet set, const Flags& flags) {
  if (!flags.ignore_case) return set;
  const SimpleCaseFolding& folding = simple_case_folding();
  CodePointSet folded_members;
  for (const auto& [c, folded] : folding.folds) {
    if (set.contains(c)) folded_members.add(folded);
  }
  set.remove_all(folding.changing);
  set.add_all(folded_members);
  return set;
}

// The universe complements are taken in: under "vi" only the code points that fold to themselves.
CodePointSet complement(const CodePointSet& set, const Flags& flags) {
  CodePointSet all(0, kMaxCodePoint);
  if (flags.ignore_case) all.remove_all(simple_case_folding().changing);
  all.remove_all(set);
  return all;
}

// The input code points a (folded) set accepts: those whose folding is in it.
CodePointSet accepted_code_points(CodePointSet set, const Flags& flags) {
  if (!flags.ignore_case) return set;
  CodePointSet unfolded;
  for (const auto& [c, folded] : simple_case_folding().folds) {
    if (set.contains(folded)) unfolded.add(c);
  }
  set.add_all(unfolded);
  return set;
}

CodePointSet line_terminators() {
  CodePointSet set;
  set.add(0x0A).add(0x0D).add(0x2028, 0x2029);
  return set;
}

CodePointSet digits() {
  return {U'0', U'9'};
}

CodePointSet white_space() {
  UErrorCode status = U_ZERO_ERROR;
  CodePointSet set;
  set.assign_property_value(UCHAR_GENERAL_CATEGORY_MASK, U_GC_ZS_MASK, status);
  set.add(0x09, 0x0D).add(0xFEFF).add(0x2028, 0x2029);
  return set;
}

// ECMAScript's word characters; with "i", also the two code points that fold into them
// (U+017F LATIN SMALL LETTER LONG S and U+212A KELVIN SIGN).
CodePointSet word_characters(const Flags& flags) {
  CodePointSet set(U'a', U'z');
  set.add(U'A', U'Z').add(U'0', U'9').add(U'_');
  if (flags.ignore_case) set.add(0x017F).add(0x212A);
  return set;
}

// Writes ASCII letters and digits as they are and the rest as a hex escape, '-' for example as
// \x{2D}. No character of the source can then act as an operator in ICU's syntax, inside or
// outside brackets.
void append_code_point(std::string& out, UChar32 c) {
  if (is_ascii_alphanumeric(static_cast<char32_t>(c))) {
    out += static_cast<char>(c);
    return;
  }
  // The longest result, \x{10FFFF}, takes 10 characters and the terminator, so 16 bytes are
  // enough.
  char escaped[16];
  std::snprintf(escaped, sizeof(escaped), "\\x{%X}", static_cast<unsigned>(c));
  out += escaped;
}

// ICU syntax for a set given as the code points it accepts.
std::string set_syntax(const CodePointSet& set) {
  if (set.empty()) return "(?!)";
  const std::int32_t range_count = set.range_count();
  if (range_count == 1 && set.range(0).first == set.range(0).second) {
    std::string out;
    append_code_point(out, set.range(0).first);
    return out;
  }
  std::string out = "[";
  for (std::int32_t index = 0; index < range_count; ++index) {
    const auto [first, last] = set.range(index);
    append_code_point(out, first);
    if (last != first) {
      out += '-';
      append_code_point(out, last);
    }
  }
  out += ']';
  return out;
}

// What an expression can match, for the checks on repetitions: whether it can match empty text,
// whether it can match only empty text, and whether, at any position, all its non-empty matches
// come before its empty ones in backtracking order.
struct Fragment {
  // The translated text. It is not necessarily one unit for a quantifier, so quantified() wraps it
  // in a group before it appends one.
  std::string icu;
  bool can_be_empty = false;
  bool only_empty = false;
  // Stays true for an expression that cannot match empty text, because then there is no empty
  // match that could come too early. For "a|" it is true, for "|a" false.
  bool empty_last = true;
  bool has_capture = false;
  // Group number counted from 1. Any further group around the capture clears it, so quantified()
  // sees it only when the quantifier stands directly behind the capture's ')'.
  std::optional<std::size_t> direct_capture;  // the fragment is exactly this capture group
};

Fragment set_fragment(CodePointSet set, const Flags& flags) {
  return {.icu = set_syntax(accepted_code_points(std::move(set), flags))};
}

Fragment assertion_fragment(std::string icu) {
  return {.icu = std::move(icu), .can_be_empty = true, .only_empty = true};
}

// ECMAScript's binary Unicode properties, by name and alias. Any, ASCII and Assigned are not ICU
// properties and have their sets built directly.
struct BinaryProperty {
  std::string_view name;
  std::string_view alias;
  UProperty property;
};

// Negative markers that no real ICU property uses; -1 is left out because ICU gives it a meaning
// of its own as UCHAR_INVALID_CODE. binary_property_set() must handle them before it calls ICU.
constexpr UProperty kAnyProperty = static_cast<UProperty>(-2);
constexpr UProperty kAsciiProperty = static_cast<UProperty>(-3);
constexpr UProperty kAssignedProperty = static_cast<UProperty>(-4);

constexpr std::array kBinaryProperties = {
    BinaryProperty{"ASCII", "ASCII", kAsciiProperty},
    BinaryProperty{"ASCII_Hex_Digit", "AHex", UCHAR_ASCII_HEX_DIGIT},
    BinaryProperty{"Alphabetic", "Alpha", UCHAR_ALPHABETIC},
    BinaryProperty{"Any", "Any", kAnyProperty},
    BinaryProperty{"Assigned", "Assigned", kAssignedProperty},
    BinaryProperty{"Bidi_Control", "Bidi_C", UCHAR_BIDI_CONTROL},
    BinaryProperty{"Bidi_Mirrored", "Bidi_M", UCHAR_BIDI_MIRRORED},
    BinaryProperty{"Case_Ignorable", "CI", UCHAR_CASE_IGNORABLE},
    BinaryProperty{"Cased", "Cased", UCHAR_CASED},
    BinaryProperty{"Changes_When_Casefolded", "CWCF", UCHAR_CHANGES_WHEN_CASEFOLDED},
    BinaryProperty{"Changes_When_Casemapped", "CWCM", UCHAR_CHANGES_WHEN_CASEMAPPED},
    BinaryProperty{"Changes_When_Lowercased", "CWL", UCHAR_CHANGES_WHEN_LOWERCASED},
    BinaryProperty{"Changes_When_NFKC_Casefolded", "CWKCF", UCHAR_CHANGES_WHEN_NFKC_CASEFOLDED},
    BinaryProperty{"Changes_When_Titlecased", "CWT", UCHAR_CHANGES_WHEN_TITLECASED},
    BinaryProperty{"Changes_When_Uppercased", "CWU", UCHAR_CHANGES_WHEN_UPPERCASED},
    BinaryProperty{"Dash", "Dash", UCHAR_DASH},
    BinaryProperty{"Default_Ignorable_Code_Point", "DI", UCHAR_DEFAULT_IGNORABLE_CODE_POINT},
    BinaryProperty{"Deprecated", "Dep", UCHAR_DEPRECATED},
    BinaryProperty{"Diacritic", "Dia", UCHAR_DIACRITIC},
    BinaryProperty{"Emoji", "Emoji", UCHAR_EMOJI},
    BinaryProperty{"Emoji_Component", "EComp", UCHAR_EMOJI_COMPONENT},
    BinaryProperty{"Emoji_Modifier", "EMod", UCHAR_EMOJI_MODIFIER},
    BinaryProperty{"Emoji_Modifier_Base", "EBase", UCHAR_EMOJI_MODIFIER_BASE},
    BinaryProperty{"Emoji_Presentation", "EPres", UCHAR_EMOJI_PRESENTATION},
    BinaryProperty{"Extended_Pictographic", "ExtPict", UCHAR_EXTENDED_PICTOGRAPHIC},
    BinaryProperty{"Extender", "Ext", UCHAR_EXTENDER},
    BinaryProperty{"Grapheme_Base", "Gr_Base", UCHAR_GRAPHEME_BASE},
    BinaryProperty{"Grapheme_Extend", "Gr_Ext", UCHAR_GRAPHEME_EXTEND},
    BinaryProperty{"Hex_Digit", "Hex", UCHAR_HEX_DIGIT},
    BinaryProperty{"IDS_Binary_Operator", "IDSB", UCHAR_IDS_BINARY_OPERATOR},
    BinaryProperty{"IDS_Trinary_Operator", "IDST", UCHAR_IDS_TRINARY_OPERATOR},
    BinaryProperty{"ID_Continue", "IDC", UCHAR_ID_CONTINUE},
    BinaryProperty{"ID_Start", "IDS", UCHAR_ID_START},
    BinaryProperty{"Ideographic", "Ideo", UCHAR_IDEOGRAPHIC},
    BinaryProperty{"Join_Control", "Join_C", UCHAR_JOIN_CONTROL},
    BinaryProperty{"Logical_Order_Exception", "LOE", UCHAR_LOGICAL_ORDER_EXCEPTION},
    BinaryProperty{"Lowercase", "Lower", UCHAR_LOWERCASE},
    BinaryProperty{"Math", "Math", UCHAR_MATH},
    BinaryProperty{"Noncharacter_Code_Point", "NChar", UCHAR_NONCHARACTER_CODE_POINT},
    BinaryProperty{"Pattern_Syntax", "Pat_Syn", UCHAR_PATTERN_SYNTAX},
    BinaryProperty{"Pattern_White_Space", "Pat_WS", UCHAR_PATTERN_WHITE_SPACE},
    BinaryProperty{"Quotation_Mark", "QMark", UCHAR_QUOTATION_MARK},
    BinaryProperty{"Radical", "Radical", UCHAR_RADICAL},
    BinaryProperty{"Regional_Indicator", "RI", UCHAR_REGIONAL_INDICATOR},
    BinaryProperty{"Sentence_Terminal", "STerm", UCHAR_S_TERM},
    BinaryProperty{"Soft_Dotted", "SD", UCHAR_SOFT_DOTTED},
    BinaryProperty{"Terminal_Punctuation", "Term", UCHAR_TERMINAL_PUNCTUATION},
    BinaryProperty{"Unified_Ideograph", "UIdeo", UCHAR_UNIFIED_IDEOGRAPH},
    BinaryProperty{"Uppercase", "Upper", UCHAR_UPPERCASE},
    BinaryProperty{"Variation_Selector", "VS", UCHAR_VARIATION_SELECTOR},
    BinaryProperty{"White_Space", "space", UCHAR_WHITE_SPACE},
    BinaryProperty{"XID_Continue", "XIDC", UCHAR_XID_CONTINUE},
    BinaryProperty{"XID_Start", "XIDS", UCHAR_XID_START},
};

// Properties whose values are strings (emoji sequences); a set of code points cannot hold them.
constexpr std::array<std::string_view, 7> kPropertiesOfStrings = {"Basic_Emoji",
                                                                  "Emoji_Keycap_Sequence",
                                                                  "RGI_Emoji_Modifier_Sequence",
                                                                  "RGI_Emoji_Flag_Sequence",
                                                                  "RGI_Emoji_Tag_Sequence",
                                                                  "RGI_Emoji_ZWJ_Sequence",
                                                                  "RGI_Emoji"};

std::optional<CodePointSet> binary_property_set(std::string_view name) {
  for (const BinaryProperty& entry : kBinaryProperties) {
    if (entry.name != name && entry.alias != name) continue;
    CodePointSet set;
    UErrorCode status = U_ZERO_ERROR;
    if (entry.property == kAnyProperty) {
      set.add(0, kMaxCodePoint);
    } else if (entry.property == kAsciiProperty) {
      set.add(0, 0x7F);
    } else if (entry.property == kAssignedProperty) {
      set.assign_property_value(UCHAR_GENERAL_CATEGORY_MASK, U_GC_CN_MASK, status);
      set.complement();
    } else {
      set.assign_property_value(entry.property, 1, status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    return set;
  }
  return std::nullopt;
}

// ECMAScript accepts exactly the names and aliases Unicode lists, where ICU would also accept
// loosely spelled ones ("letter", "L ETTER"): the name must equal one of ICU's names for it.
bool is_exact_value_name(UProperty property, std::int32_t value, const std::string& name) {
  // Choices above the long name give ICU's additional aliases. A null answer does not end the
  // loop, because a value may lack one kind of name and still have a later one.
  for (int choice = U_SHORT_PROPERTY_NAME; choice <= U_LONG_PROPERTY_NAME + 4; ++choice) {
    const char* candidate =
        u_getPropertyValueName(property, value, static_cast<UPropertyNameChoice>(choice));
    if (candidate != nullptr && name == candidate) return true;
  }
  return false;
}

std::optional<CodePointSet> property_value_set(UProperty lookup_property, UProperty set_property,
                                               const std::string& value_name) {
  const std::int32_t value = u_getPropertyValueEnum(lookup_property, value_name.c_str());
  if (value == UCHAR_INVALID_CODE || !is_exact_value_name(lookup_property, value, value_name)) {
    return std::nullopt;
  }
  UErrorCode status = U_ZERO_ERROR;
  CodePointSet set;
  set.assign_property_value(set_property, value, status);
  if (U_FAILURE(status)) return std::nullopt;
  return set;
}

std::optional<CodePointSet> script_set(UProperty set_property, const std::string& value_name) {
  auto set = property_value_set(UCHAR_SCRIPT, set_property, value_name);
  // ICU also knows ISO 15924 codes that are no Unicode script value; they hold no code points.
  if (set && set->empty()) {
    const auto plain = property_value_set(UCHAR_SCRIPT, UCHAR_SCRIPT, value_name);
    if (!plain || plain->empty()) return std::nullopt;
  }
  return set;
}

// The range check comes before the cast, because a cast to char would cut U+012A down to '*'.
bool is_syntax_character(char32_t c) noexcept {
  return is_ascii(c) &&
         std::string_view("^$\\.*+?()[]{}|").find(static_cast<char>(c)) != std::string_view::npos;
}

// The NUL that peek() returns at the end of the pattern is in none of the lists passed here, since
// a string view made from a literal leaves out its terminator. Callers can therefore test peek()
// without asking at_end() first.
bool is_one_of(char32_t c, std::string_view ascii) noexcept {
  return is_ascii(c) && ascii.find(static_cast<char>(c)) != std::string_view::npos;
}

// Parses an ECMAScript pattern (v flag) and writes its ICU equivalent, by recursive descent over
// the grammar of Pattern[+UnicodeMode, +UnicodeSetsMode, +NamedCaptureGroups].
class Translator {
 public:
  // Meant for one pattern and one run(): position, names and capture flags are not reset, and
  // run() moves the flags out.
  explicit Translator(std::u32string source) : source_(std::move(source)) {}

  struct Result {
    std::string icu;
    std::vector<bool> empty_capture_is_unmatched;
  };

  // Starts with "m" and "s" off; only modifier groups inside the pattern can turn them on.
  std::expected<Result, std::string> run(bool ignore_case) {
    auto pattern = disjunction(Flags{.ignore_case = ignore_case});
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    // disjunction() stops at the end of the pattern or at a ')' that no open group claims, so
    // leftover text means an extra parenthesis.
    if (!at_end()) return fail("unmatched ')'");
    return Result{.icu = std::move(pattern->icu),
                  .empty_capture_is_unmatched = std::move(empty_capture_is_unmatched_)};
  }

 private:
  template <typename T>
  using Expected = std::expected<T, std::string>;

  // Reports the current offset in code points, which is where parsing stopped and may lie behind
  // the start of the faulty construct.
  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(std::string(what) + " at offset " + std::to_string(position_));
  }

  bool at_end() const { return position_ >= source_.size(); }
  // Returns NUL past the end, but a pattern may also contain a NUL of its own. Code that accepts
  // arbitrary characters therefore has to ask at_end() as well.
  char32_t peek(std::size_t ahead = 0) const {
    return position_ + ahead < source_.size() ? source_[position_ + ahead] : U'\0';
  }
  bool peek_is(std::u32string_view text) const {
    // substr() throws for a start beyond the end, so position_ may reach the size of the source
    // but must not pass it. Each advance therefore follows a check that the characters are there.
    return std::u32string_view(source_).substr(position_).starts_with(text);
  }
  bool consume(std::u32string_view text) {
    if (!peek_is(text)) return false;
    position_ += text.size();
    return true;
  }
  bool consume(char32_t c) {
    if (at_end() || source_[position_] != c) return false;
    ++position_;
    return true;
  }

  // Alternatives; a group name may recur in different alternatives of one disjunction.
  Expected<Fragment> disjunction(const Flags& flags) {
    // Each alternative starts from the names seen before the disjunction. (?<n>x)|(?<n>y) is
    // accepted that way, while (?<n>x)(?:(?<n>y)|z) is refused because both groups can take part
    // in one match.
    const std::vector<std::u32string> names_before = names_;
    std::vector<std::u32string> names_added;
    std::vector<Fragment> alternatives;
    do {
      names_ = names_before;
      auto fragment = alternative(flags);
      if (!fragment) return fragment;
      names_added.insert(names_added.end(),
                         names_.begin() + static_cast<std::ptrdiff_t>(names_before.size()),
                         names_.end());
      alternatives.push_back(std::move(*fragment));
    } while (consume(U'|'));
    // What follows the disjunction must avoid the names of all its alternatives. Repeated entries
    // in the list do no harm, as it is only searched for membership.
    names_ = names_before;
    names_.insert(names_.end(), names_added.begin(), names_added.end());

    if (alternatives.size() == 1) return std::move(alternatives.front());
    Fragment result{.can_be_empty = false, .only_empty = true, .empty_last = true};
    for (std::size_t index = 0; index < alternatives.size(); ++index) {
      const Fragment& alternative = alternatives[index];
      if (index > 0) result.icu += '|';
      result.icu += alternative.icu;
      result.can_be_empty = result.can_be_empty || alternative.can_be_empty;
      result.only_empty = result.only_empty && alternative.only_empty;
      result.has_capture = result.has_capture || alternative.has_capture;
      // An alternative that can be empty must not stand before one that can match text, since
      // alternatives are tried from left to right. In "a*|b" the empty match of a* comes before b,
      // so the whole is not empty-last.
      if (alternative.can_be_empty) {
        bool later_only_empty = true;
        for (std::size_t later = index + 1; later < alternatives.size(); ++later) {
          later_only_empty = later_only_empty && alternatives[later].only_empty;
        }
        result.empty_last = result.empty_last && alternative.empty_last && later_only_empty;
      }
    }
    return result;
  }

  // Reads terms up to '|', ')' or the end and leaves that character to the caller. With no terms
  // at all, as in "(a|)", the result matches just empty text.
  Expected<Fragment> alternative(const Flags& flags) {
    std::vector<Fragment> terms;
    while (!at_end() && peek() != U'|' && peek() != U')') {
      auto fragment = term(flags);
      if (!fragment) return fragment;
      terms.push_back(std::move(*fragment));
    }
    if (terms.size() == 1) return std::move(terms.front());
    Fragment result{.can_be_empty = true, .only_empty = true, .empty_last = true};
    for (const Fragment& term : terms) {
      result.icu += term.icu;
      // A sequence is empty only if all its terms are, so one term that needs text, as in "a*b",
      // clears both emptiness flags.
      result.can_be_empty = result.can_be_empty && term.can_be_empty;
      result.only_empty = result.only_empty && term.only_empty;
      result.empty_last = result.empty_last && term.empty_last;
      result.has_capture = result.has_capture || term.has_capture;
    }
    // The order inside single terms stops mattering once the sequence needs text: (?:|a) prefers
    // empty text, but (?:|a)b is never empty.
    if (!result.can_be_empty) result.empty_last = true;
    return result;
  }

  Expected<Fragment> term(const Flags& flags) {
    // Assertions go first because lookarounds begin with '(' as groups do. (?<name>...) matches
    // none of their openers and so reaches group().
    auto assertion = try_assertion(flags);
    if (!assertion) return std::unexpected(std::move(assertion.error()));
    if (assertion->has_value()) {
      // In Unicode mode no assertion, lookarounds included, takes a quantifier.
      if (is_one_of(peek(), "*+?{")) return fail("nothing to repeat");
      return std::move(assertion->value());
    }
    auto atom_fragment = atom(flags);
    if (!atom_fragment) return atom_fragment;
    return quantified(std::move(*atom_fragment));
  }

  // Three outcomes: an error, a translated assertion, or an empty optional with nothing consumed,
  // which tells term() to read an atom.
  Expected<std::optional<Fragment>> try_assertion(const Flags& flags) {
    if (consume(U'^')) {
      if (!flags.multiline) return assertion_fragment("\\A");
      return assertion_fragment("(?:\\A|(?<=" + set_syntax(line_terminators()) + "))");
    }
    if (consume(U'$')) {
      // ICU's own $ would also match before a line break at the end of the input; \z matches at
      // the very end and nowhere else.
      if (!flags.multiline) return assertion_fragment("\\z");
      return assertion_fragment("(?:\\z|(?=" + set_syntax(line_terminators()) + "))");
    }
    if (consume(U"\\b") || consume(U"\\B")) {
      // Both forms end in the letter just consumed, so looking back one character tells them
      // apart.
      const bool boundary = source_[position_ - 1] == U'b';
      const std::string word = set_syntax(word_characters(flags));
      const std::string before = "(?<=" + word + ")";
      const std::string not_before = "(?<!" + word + ")";
      const std::string after = "(?=" + word + ")";
      const std::string not_after = "(?!" + word + ")";
      // A boundary has a word character on exactly one side, and \B has one on both sides or on
      // neither. Spelling this out with the ECMAScript word set avoids ICU's own idea of a word.
      return assertion_fragment(boundary
                                    ? "(?:" + before + not_after + "|" + not_before + after + ")"
                                    : "(?:" + before + after + "|" + not_before + not_after + ")");
    }
    for (const std::u32string_view opener : {U"(?=", U"(?!", U"(?<=", U"(?<!"}) {
      if (!consume(opener)) continue;
      auto body = nested_disjunction(flags);
      if (!body) return std::unexpected(std::move(body.error()));
      // ECMAScript keeps or discards a lookaround's captures by rules ICU does not share.
      if (body->has_capture) return fail("a capture group inside a lookaround is not supported");
      return assertion_fragment("(" + to_utf8(opener.substr(1)) + body->icu + ")");
    }
    return std::nullopt;
  }

  // A disjunction inside a group, up to and including its ')'.
  Expected<Fragment> nested_disjunction(const Flags& flags) {
    // Groups and character classes share this counter. A failed return may leave it raised, which
    // is harmless because an error ends the whole translation.
    if (++depth_ > kMaxNesting) return fail("the expression is nested too deeply");
    auto body = disjunction(flags);
    --depth_;
    if (!body) return body;
    if (!consume(U')')) return fail("missing ')'");
    return body;
  }

  Expected<Fragment> atom(const Flags& flags) {
    const char32_t c = peek();
    if (c == U'.') {
      ++position_;
      CodePointSet all(0, kMaxCodePoint);
      if (!flags.dot_all) all.remove_all(line_terminators());
      return set_fragment(maybe_fold(std::move(all), flags), flags);
    }
    if (c == U'(') return group(flags);
    if (c == U'[') {
      auto set = character_class(flags);
      if (!set) return std::unexpected(std::move(set.error()));
      return set_fragment(std::move(*set), flags);
    }
    if (c == U'\\') return atom_escape(flags);
    if (is_one_of(c, "*+?{")) return fail("nothing to repeat");
    if (is_one_of(c, "]}")) return fail("lone '" + std::string(1, static_cast<char>(c)) + "'");
    ++position_;
    return set_fragment(
        maybe_fold(CodePointSet(static_cast<UChar32>(c), static_cast<UChar32>(c)), flags), flags);
  }

  // Handles the forms left over after try_assertion(): plain, named, non-capturing and modifier
  // groups. Names are checked but not written out, since match() identifies captures by number.
  Expected<Fragment> group(const Flags& flags) {
    ++position_;  // (
    if (consume(U"?:")) return wrap_group(nested_disjunction(flags), false);
    if (consume(U"?<")) {
      auto name = group_name();
      if (!name) return std::unexpected(std::move(name.error()));
      if (std::ranges::find(names_, *name) != names_.end()) {
        return fail("the group name '" + to_utf8(*name) + "' is used twice");
      }
      // Registered before the body is read, so a group nested inside cannot use the same name
      // again.
      names_.push_back(std::move(*name));
      return capture_group(flags);
    }
    if (consume(U'?')) {
      auto modified = modifiers(flags);
      if (!modified) return std::unexpected(std::move(modified.error()));
      // The changed flags go to the body alone; the caller keeps its own for what follows. The
      // output is a plain (?: because the flags are already worked into the sets and assertions.
      return wrap_group(nested_disjunction(*modified), false);
    }
    return capture_group(flags);
  }

  Expected<Fragment> capture_group(const Flags& flags) {
    // The number is taken at the opening parenthesis, before the body is parsed. In ((a)b) the
    // outer group is 1 and the inner one 2, the same order in which ICU counts, as the other
    // groups in the output do not capture.
    const std::size_t group = empty_capture_is_unmatched_.size() + 1;
    empty_capture_is_unmatched_.push_back(false);
    auto fragment = wrap_group(nested_disjunction(flags), true);
    if (fragment) {
      fragment->has_capture = true;
      fragment->direct_capture = group;
    }
    return fragment;
  }

  static Expected<Fragment> wrap_group(Expected<Fragment> body, bool capturing) {
    if (!body) return body;
    body->icu = (capturing ? "(" : "(?:") + body->icu + ")";
    // The text is now a group around whatever was inside, no longer that capture itself.
    // capture_group() sets the number again for its own group.
    body->direct_capture.reset();
    return body;
  }

  // (?ims-ims: ... ); the opening "(?" is consumed.
  Expected<Flags> modifiers(const Flags& flags) {
    Flags modified = flags;
    // Collects letters from both sides of the '-', so (?ii:x) and (?i-i:x) are both refused.
    std::u32string seen;
    bool removing = false;
    bool any_added = false;
    bool any_removed = false;
    while (!at_end() && peek() != U':') {
      const char32_t c = peek();
      if (c == U'-' && !removing) {
        removing = true;
        ++position_;
        continue;
      }
      if (!is_one_of(c, "ims") || seen.find(c) != std::u32string::npos) {
        return fail("invalid group");
      }
      seen += c;
      ++position_;
      (removing ? any_removed : any_added) = true;
      bool& flag = c == U'i'   ? modified.ignore_case
                   : c == U'm' ? modified.multiline
                               : modified.dot_all;
      flag = !removing;
    }
    // (?-:x) changes nothing and is refused, while (?i-:x) passes because a flag was added. A form
    // without a colon, such as (?i), already fails in the loop at its ')'.
    if (!consume(U':') || (removing && !any_added && !any_removed)) return fail("invalid group");
    return modified;
  }

  // RegExpIdentifierName up to and including '>'; the opening "(?<" is consumed.
  Expected<std::u32string> group_name() {
    std::u32string name;
    while (!consume(U'>')) {
      if (at_end()) return fail("unterminated group name");
      char32_t c = source_[position_++];
      if (c == U'\\') {
        if (!consume(U'u')) return fail("invalid group name");
        auto escaped = unicode_escape();
        if (!escaped) return std::unexpected(std::move(escaped.error()));
        c = *escaped;
      }
      // The check sees the decoded character, so an escape cannot bring in one that would not be
      // allowed when written directly.
      if (!is_valid_name_code_point(c, name.empty())) return fail("invalid group name");
      name += c;
    }
    if (name.empty()) return fail("invalid group name");
    return name;
  }

  // Reads an optional quantifier, refuses the combinations whose result would differ between the
  // engines, and derives the new emptiness flags. Without a quantifier the body passes through
  // unchanged, direct_capture included.
  Expected<Fragment> quantified(Fragment body) {
    std::uint64_t min = 0;
    std::uint64_t max = kUnbounded;
    if (consume(U'*')) {
    } else if (consume(U'+')) {
      min = 1;
    } else if (consume(U'?')) {
      max = 1;
    } else if (peek() == U'{') {
      auto bounds = braced_quantifier();
      if (!bounds) return std::unexpected(std::move(bounds.error()));
      std::tie(min, max) = *bounds;
    } else {
      return body;
    }
    // A '+' at this place is not consumed. ICU would read a++ as a possessive quantifier; here the
    // next atom() refuses it.
    const bool lazy = consume(U'?');
    if (min > kMaxRepetitionCount) return fail("repetition count above 16777215");
    // {2,99999999} thus becomes {2,}, while {99999999} has already failed because of its lower
    // bound.
    if (max > kMaxRepetitionCount) max = kUnbounded;
    const bool optional_iterations = max > min;

    // ECMAScript rejects an optional iteration that consumed nothing and tries the body's next way
    // to match. For (?:|a)* on "a" that is what finds the a. When the empty matches come last,
    // nothing longer is left to try after them.
    if (optional_iterations && !lazy && body.can_be_empty && !body.empty_last) {
      return fail(
          "a greedy repetition of an expression that prefers empty text to a longer match is "
          "not supported");
    }
    // ECMAScript clears the captures inside at the start of each iteration, ICU keeps them. After
    // (?:(a)|b)* on "ab" the group is unmatched in the first and still "a" in the second.
    if (body.has_capture && max > 1) {
      return fail("a capture group inside a repetition is not supported");
    }
    if (body.has_capture && max == 1 && min == 0 && body.can_be_empty) {
      // An empty group does not prove that the iteration was empty: (?:(a*)b?)? on "b" captures
      // empty text in a valid iteration. Only when the group is the whole body do the two
      // coincide.
      if (!body.direct_capture) {
        return fail(
            "a capture group inside an optional expression that can be empty is not supported");
      }
      // ECMAScript skips an iteration that would match empty text, leaving the group unmatched.
      if (!lazy) empty_capture_is_unmatched_[*body.direct_capture - 1] = true;
    }

    // The group makes the quantifier cover the whole body, so a{2,5}? is written as (?:a){2,5}?.
    // Here direct_capture stays unset, because the result is no longer just the capture.
    Fragment result{.icu = "(?:" + body.icu + ")",
                    .can_be_empty = min == 0 || body.can_be_empty,
                    .only_empty = max == 0 || body.only_empty,
                    .has_capture = body.has_capture};
    if (min == 0 && max == kUnbounded) {
      result.icu += '*';
    } else if (min == 1 && max == kUnbounded) {
      result.icu += '+';
    } else if (min == 0 && max == 1) {
      result.icu += '?';
    } else if (max == kUnbounded) {
      result.icu += '{' + std::to_string(min) + ",}";
    } else if (min == max) {
      result.icu += '{' + std::to_string(min) + '}';
    } else {
      result.icu += '{' + std::to_string(min) + ',' + std::to_string(max) + '}';
    }
    if (lazy) result.icu += '?';

    // No empty match, or nothing but empty matches, makes the order irrelevant.
    if (!result.can_be_empty || max == 0) {
      result.empty_last = true;
    } else if (!optional_iterations || !lazy) {
      // A greedy loop tries stopping last, so with a lower bound of 0 its empty match comes last.
      // With required iterations, as in (?:|a){2}, the order of the body carries over.
      result.empty_last = min == 0 || body.empty_last;
    } else {
      result.empty_last = body.only_empty;
    }
    return result;
  }

  Expected<std::pair<std::uint64_t, std::uint64_t>> braced_quantifier() {
    ++position_;  // {
    // Yields nothing if no digit follows. That makes {,3} an error for the lower bound, while a
    // missing upper bound, as in {3,}, means unbounded.
    const auto number = [this]() -> std::optional<std::uint64_t> {
      if (at_end() || !is_ascii_digit(peek())) return std::nullopt;
      std::uint64_t value = 0;
      while (!at_end() && is_ascii_digit(peek())) {
        // Saturates: any count this large is refused or read as unbounded anyway.
        value =
            std::min<std::uint64_t>(value * 10 + (source_[position_++] - U'0'), kUnbounded / 16);
      }
      return value;
    };
    const auto min = number();
    if (!min) return fail("incomplete quantifier");
    std::uint64_t max = *min;
    if (consume(U',')) {
      const auto upper = number();
      max = upper ? *upper : kUnbounded;
    }
    if (!consume(U'}')) return fail("incomplete quantifier");
    if (max < *min) return fail("numbers out of order in a quantifier");
    return std::pair{*min, max};
  }

  Expected<Fragment> atom_escape(const Flags& flags) {
    const char32_t c = peek(1);
    if (is_one_of(c, "dDsSwWpP")) {
      position_ += 2;
      auto set = class_escape(c, flags);
      if (!set) return std::unexpected(std::move(set.error()));
      return set_fragment(std::move(*set), flags);
    }
    // ICU fails a reference to a group that has not matched; ECMAScript matches empty text.
    if ((is_ascii_digit(c) && c != U'0') || c == U'k') {
      return fail("backreferences are not supported");
    }
    ++position_;  // backslash
    auto escaped = character_escape();
    if (!escaped) return std::unexpected(std::move(escaped.error()));
    return set_fragment(
        maybe_fold(CodePointSet(static_cast<UChar32>(*escaped), static_cast<UChar32>(*escaped)),
                   flags),
        flags);
  }

  // CharacterEscape[+UnicodeMode]; the backslash is consumed.
  Expected<char32_t> character_escape() {
    if (at_end()) return fail("'\\' at the end of the pattern");
    const char32_t c = source_[position_++];
    switch (c) {
      case U'f':
        return U'\f';
      case U'n':
        return U'\n';
      case U'r':
        return U'\r';
      case U't':
        return U'\t';
      case U'v':
        return U'\v';
      case U'c': {
        const char32_t letter = peek();
        if (!is_ascii_alpha(letter)) {
          return fail("invalid control escape");
        }
        ++position_;
        // Gives the same control character for either case: J is 74 and j is 106, and both leave
        // 10, the line feed.
        return letter % 32;
      }
      case U'0':
        // \0 stands for NUL only on its own; \01 would be an old octal escape, which Unicode mode
        // does not allow.
        if (is_ascii_digit(peek())) return fail("invalid decimal escape");
        return U'\0';
      case U'x': {
        if (!is_ascii_hex_digit(peek()) || !is_ascii_hex_digit(peek(1))) {
          return fail("invalid hex escape");
        }
        const char32_t value =
            static_cast<char32_t>(hex_digit_value(peek()) * 16 + hex_digit_value(peek(1)));
        position_ += 2;
        return value;
      }
      case U'u':
        return unicode_escape();
      default:
        // Only characters with a meaning in the syntax may be escaped to themselves, so an unknown
        // escape such as \a is an error and not a plain a.
        if (is_syntax_character(c) || c == U'/') return c;
        return fail("invalid escape");
    }
  }

  // RegExpUnicodeEscapeSequence[+UnicodeMode] after "\u".
  Expected<char32_t> unicode_escape() {
    if (consume(U'{')) {
      std::uint32_t value = 0;
      std::size_t count = 0;
      while (is_ascii_hex_digit(peek())) {
        value = value * 16 + static_cast<std::uint32_t>(hex_digit_value(source_[position_++]));
        ++count;
        // Checking after each digit keeps the value far below 32 bits before the next
        // multiplication, so any number of leading zeros is fine and nothing overflows.
        if (value > static_cast<std::uint32_t>(kMaxCodePoint))
          return fail("invalid Unicode escape");
      }
      if (count == 0 || !consume(U'}')) return fail("invalid Unicode escape");
      return static_cast<char32_t>(value);
    }
    const auto four_hex_digits = [this]() -> std::optional<char32_t> {
      for (std::size_t i = 0; i < 4; ++i) {
        // All four digits are checked before the first is consumed, so a failed attempt leaves the
        // position where it was.
        if (!is_ascii_hex_digit(peek(i))) return std::nullopt;
      }
      char32_t value = 0;
      for (std::size_t i = 0; i < 4; ++i)
        value = value * 16 + hex_digit_value(source_[position_++]);
      return value;
    };
    const auto value = four_hex_digits();
    if (!value) return fail("invalid Unicode escape");
    if (*value >= 0xD800 && *value <= 0xDBFF && peek_is(U"\\u")) {
      const std::size_t saved = position_;
      position_ += 2;
      const auto trail = four_hex_digits();
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
        return 0x10000 + ((*value - 0xD800) << 10) + (*trail - 0xDC00);
      }
      // The second escape is not a trail surrogate, so it is put back to be read as a character of
      // its own, and the lead surrogate is returned alone.
      position_ = saved;
    }
    return *value;
  }

  // \d \D \s \S \w \W \p{...} \P{...}; the letter is consumed.
  Expected<CodePointSet> class_escape(char32_t letter, const Flags& flags) {
    CodePointSet set;
    switch (letter) {
      case U'd':
      case U'D':
        set = digits();
        break;
      case U's':
      case U'S':
        set = white_space();
        break;
      case U'w':
      case U'W':
        set = word_characters(flags);
        break;
      default: {
        auto property = property_escape();
        if (!property) return property;
        set = std::move(*property);
        break;
      }
    }
    set = maybe_fold(std::move(set), flags);
    if (letter == U'D' || letter == U'S' || letter == U'W' || letter == U'P') {
      return complement(set, flags);
    }
    return set;
  }

  // {Name=Value} or {NameOrValue} after \p or \P.
  Expected<CodePointSet> property_escape() {
    if (!consume(U'{')) return fail("invalid property name");
    std::string name;
    std::string value;
    std::string* target = &name;
    while (!consume(U'}')) {
      const char32_t c = peek();
      if (c == U'=' && target == &name) {
        target = &value;
      } else if (is_ascii_alpha(c) || c == U'_' || (target == &value && is_ascii_digit(c))) {
        *target += static_cast<char>(c);
      } else {
        return fail("invalid property name");
      }
      ++position_;
    }
    std::optional<CodePointSet> set;
    if (target == &value) {
      if (name == "General_Category" || name == "gc") {
        set = property_value_set(UCHAR_GENERAL_CATEGORY_MASK, UCHAR_GENERAL_CATEGORY_MASK, value);
      } else if (name == "Script" || name == "sc") {
        set = script_set(UCHAR_SCRIPT, value);
      } else if (name == "Script_Extensions" || name == "scx") {
        set = script_set(UCHAR_SCRIPT_EXTENSIONS, value);
      }
    } else {
      set = property_value_set(UCHAR_GENERAL_CATEGORY_MASK, UCHAR_GENERAL_CATEGORY_MASK, name);
      if (!set) set = binary_property_set(name);
      if (!set && std::ranges::find(kPropertiesOfStrings, name) != kPropertiesOfStrings.end()) {
        return fail("properties of strings are not supported");
      }
    }
    if (!set) return fail("invalid property name");
    return std::move(*set);
  }

  // ClassSetExpression in brackets: '[' is next.
  Expected<CodePointSet> character_class(const Flags& flags) {
    if (++depth_ > kMaxNesting) return fail("the expression is nested too deeply");
    ++position_;  // [
    const bool negated = consume(U'^');
    auto set = class_contents(flags);
    --depth_;
    if (!set) return set;
    if (!consume(U']')) return fail("unterminated character class");
    if (negated) return complement(*set, flags);
    return set;
  }

  Expected<CodePointSet> class_contents(const Flags& flags) {
    if (peek() == U']') return CodePointSet();
    bool first_is_range = false;
    auto result = class_union_item(flags, &first_is_range);
    if (!result) return result;
    for (const std::u32string_view op : {std::u32string_view(U"&&"), std::u32string_view(U"--")}) {
      if (!peek_is(op)) continue;
      if (first_is_range) return fail("a range cannot be an operand of '" + to_utf8(op) + "'");
      while (consume(op)) {
        if (op == U"&&" && peek() == U'&') return fail("invalid set operation");
        auto operand = class_union_item(flags, nullptr);
        if (!operand) return operand;
        if (op == U"&&") {
          result->retain_all(*operand);
        } else {
          result->remove_all(*operand);
        }
      }
      if (peek() != U']') return fail("set operations cannot be mixed without brackets");
      return result;
    }
    while (peek() != U']' && !at_end()) {
      if (peek_is(U"&&") || peek_is(U"--")) {
        return fail("set operations cannot be mixed without brackets");
      }
      auto item = class_union_item(flags, &first_is_range);
      if (!item) return item;
      result->add_all(*item);
    }
    return result;
  }

  // A ClassSetOperand, or (when `is_range` is given) a ClassSetRange.
  Expected<CodePointSet> class_union_item(const Flags& flags, bool* is_range) {
    if (peek() == U'[') return character_class(flags);
    if (peek() == U'\\' && is_one_of(peek(1), "dDsSwWpP")) {
      position_ += 2;
      return class_escape(source_[position_ - 1], flags);
    }
    if (peek_is(U"\\q{")) {
      position_ += 3;
      return class_string_disjunction(flags);
    }
    auto first = class_set_character();
    if (!first) return std::unexpected(std::move(first.error()));
    auto last = *first;
    if (is_range != nullptr && peek() == U'-' && peek(1) != U'-') {
      ++position_;
      auto range_end = class_set_character();
      if (!range_end) return std::unexpected(std::move(range_end.error()));
      if (*range_end < *first) return fail("range out of order in character class");
      last = *range_end;
      *is_range = true;
    }
    return maybe_fold(CodePointSet(static_cast<UChar32>(*first), static_cast<UChar32>(last)),
                      flags);
  }

  // \q{a|b|c} after "\q{". Only single code points: ICU's sets cannot hold strings.
  Expected<CodePointSet> class_string_disjunction(const Flags& flags) {
    CodePointSet set;
    while (true) {
      std::size_t length = 0;
      while (peek() != U'|' && peek() != U'}') {
        auto c = class_set_character();
        if (!c) return std::unexpected(std::move(c.error()));
        set.add(static_cast<UChar32>(*c));
        ++length;
      }
      if (length != 1) return fail("strings in a character class are not supported");
      if (consume(U'}')) break;
      ++position_;  // |
    }
    return maybe_fold(std::move(set), flags);
  }

  // Reads one literal character inside a class, escaped or not, and refuses those that have to be
  // escaped or that are reserved when doubled.
  Expected<char32_t> class_set_character() {
    if (at_end()) return fail("unterminated character class");
    const char32_t c = peek();
    if (c == U'\\') {
      ++position_;
      if (consume(U'b')) return U'\b';
      if (is_one_of(peek(), "&-!#%,:;<=>@`~")) return source_[position_++];
      return character_escape();
    }
    if (is_one_of(c, "()[]{}/-|")) {
      return fail("'" + std::string(1, static_cast<char>(c)) +
                  "' must be escaped in a character class");
    }
    // Doubled punctuation is reserved for set operators, so [!!] is an error although a single '!'
    // is an ordinary member.
    if (peek(1) == c && is_one_of(c, "&!#$%*+,.:;<=>?@^`~")) {
      return fail("reserved double punctuator in character class");
    }
    ++position_;
    return c;
  }

  std::u32string source_;
  std::size_t position_ = 0;
  int depth_ = 0;
  // Names that a new group may not reuse at the current position; disjunction() swaps the list for
  // each alternative.
  std::vector<std::u32string> names_;
  // One entry per capture group opened so far, group n at index n - 1, so its size also serves to
  // number the next group.
  std::vector<bool> empty_capture_is_unmatched_;
};

// UTF-8 to UTF-16 for ICU, NUL-terminated; each ill-formed sequence becomes U+FFFD. The length
// written, or nothing for text longer than ICU's lengths can express.
std::optional<std::int32_t> to_icu_text(std::string_view utf8, Utf16Buffer& out) {
  if (utf8.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  out.reserve(utf8.size() + 1);  // never more UTF-16 units than UTF-8 bytes
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), out.capacity(), &length, utf8.data(),
                       static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return length;
}

// Matched text back to UTF-8; it starts and ends on code point boundaries. Sized for ASCII first,
// the usual case, so that short results stay in the string's own storage.
std::optional<std::string> from_icu_text(std::u16string_view utf16) {
  std::string utf8(utf16.size(), '\0');
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  const auto convert = [&] {
    u_strToUTF8WithSub(utf8.data(), static_cast<std::int32_t>(utf8.size()), &length, utf16.data(),
                       static_cast<std::int32_t>(utf16.size()), 0xFFFD, nullptr, &status);
  };
  convert();
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    utf8.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    convert();
  }
  if (U_FAILURE(status)) return std::nullopt;
  utf8.resize(static_cast<std::size_t>(length));
  return utf8;
}

// Captures 1..n of a match from the start of `text`: nullopt for a group that did not take part,
// or for one that ICU records as empty where ECMAScript leaves it unmatched.
std::optional<std::vector<std::optional<std::string>>> match_captures(
    URegularExpression* matcher, std::u16string_view text,
    const std::vector<bool>& empty_capture_is_unmatched, UErrorCode& status) {
  uregex_setText(matcher, text.data(), static_cast<std::int32_t>(text.size()), &status);
  // The expression starts with \A, so a match found from the start is the only possible one.
  const bool found = uregex_lookingAt(matcher, -1, &status) != 0;
  if (U_FAILURE(status) || !found) return std::nullopt;

  const std::int32_t group_count = uregex_groupCount(matcher, &status);
  std::vector<std::optional<std::string>> captures;
  for (std::int32_t group = 1; group <= group_count; ++group) {
    const std::int32_t start = uregex_start(matcher, group, &status);
    if (start < 0) {
      captures.emplace_back();
      continue;
    }
    const std::int32_t end = uregex_end(matcher, group, &status);
    if (U_FAILURE(status)) return std::nullopt;
    auto value = from_icu_text(
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    if (!value) return std::nullopt;
    const bool unmatched =
        value->empty() && empty_capture_is_unmatched[static_cast<std::size_t>(group - 1)];
    captures.push_back(unmatched ? std::nullopt : std::move(value));
  }
  if (U_FAILURE(status)) return std::nullopt;
  return captures;
}

std::string compile_error_message(UErrorCode status) {
  if (status == U_REGEX_LOOK_BEHIND_LIMIT) return "a lookbehind must have a bounded length";
  return std::string("ICU cannot compile the translated expression (") + u_errorName(status) + ")";
}

}  // namespace

std::expected<ComponentRegexp, std::string> ComponentRegexp::compile(std::string_view source,
                                                                     bool ignore_case) {
  const auto invalid = [source](std::string_view why) {
    return std::unexpected("the regular expression " + std::string(source) +
                           " is invalid: " + std::string(why));
  };
  auto translated = Translator(to_code_points(source)).run(ignore_case);
  if (!translated) return invalid(translated.error());
  if (translated->icu.size() > kMaxIcuPatternLength) return invalid("it is too large");

  Utf16Buffer pattern(translated->icu.size() + 1);
  if (!to_icu_text(translated->icu, pattern)) return invalid("it is too large");
  UParseError parse_error{};
  UErrorCode status = U_ZERO_ERROR;
  // Given NUL-terminated (length -1): ICU refuses the length 0 of an empty expression, and the
  // translation writes U+0000 as an escape, never as itself.
  RegexHandle compiled(uregex_open(pattern.data(), -1, 0, &parse_error, &status));
  if (U_FAILURE(status) || compiled == nullptr) return invalid(compile_error_message(status));
  return ComponentRegexp(std::make_shared<const IcuPattern>(std::move(compiled)),
                         std::move(translated->empty_capture_is_unmatched));
}

RegexHandle IcuPattern::take_matcher(UErrorCode& status) const {
  {
    const std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      RegexHandle matcher = std::move(idle_.back());
      idle_.pop_back();
      return matcher;
    }
  }
  // A clone shares the compiled program; it starts without effort limits, so they are set once
  // here and kept for all its matches.
  RegexHandle matcher(uregex_clone(compiled_.get(), &status));
  uregex_setTimeLimit(matcher.get(), kMatchTimeLimit, &status);
  uregex_setStackLimit(matcher.get(), kMatchStackLimit, &status);
  if (U_FAILURE(status)) return nullptr;
  return matcher;
}

void IcuPattern::give_back(RegexHandle matcher) const {
  const std::lock_guard lock(mutex_);
  idle_.push_back(std::move(matcher));
}

std::optional<std::vector<std::optional<std::string>>> ComponentRegexp::match(
    std::string_view input) const {
  Utf16Buffer buffer(input.size() + 1);
  const auto length = to_icu_text(input, buffer);
  if (!length) return std::nullopt;
  const std::u16string_view text(buffer.data(), static_cast<std::size_t>(*length));
  UErrorCode status = U_ZERO_ERROR;
  RegexHandle matcher = pattern_->take_matcher(status);
  if (matcher == nullptr) return std::nullopt;
  auto captures = match_captures(matcher.get(), text, empty_capture_is_unmatched_, status);
  // A match over an effort limit (U_REGEX_TIME_OUT, U_REGEX_STACK_OVERFLOW) is no match, and its
  // clone, whose backtracking stack may have grown to the limit, is not kept.
  if (U_SUCCESS(status)) pattern_->give_back(std::move(matcher));
  return captures;
}

}  // namespace quorvane::web::url_pattern_detail
