#pragma once

// The regular expressions of URL patterns. Patterns are written in ECMAScript syntax and compiled
// as a browser would with the flags "v" (plus "i" for ignoreCase); matching runs on ICU's regex
// engine. Rather than handing ECMAScript text to ICU, which reads the same characters differently
// in many places, the expression is parsed here and every construct is written out in an ICU form
// with the ECMAScript meaning:
//
// - Character sets are computed here (ICU's USet) and written as explicit code point ranges, so
//   \d, \w, \s, '.', [^...], \p{...}, and the v-flag set operations (&&, --, nested classes) mean
//   exactly what ECMAScript says, not ICU's Unicode-aware \w, \d, \s and '.'.
// - Case-insensitive matching follows ECMAScript's simple case folding: each literal and set is
//   widened to the code points that fold onto it. ICU's own case-insensitive mode is not used; it
//   applies full case folding ("ss" would match "ß").
// - '^' and '$' become \A and \z (ICU's '$' also matches before a final line break); the 'm' and
//   's' modifiers and \b, \B are written out with lookarounds over explicit sets.
// - Named groups become plain ICU capture groups, so group numbers stay those ECMAScript assigns.
//
// What ICU cannot express with the ECMAScript meaning is refused when the pattern is created:
// backreferences (ICU fails a reference to a group that has not matched, ECMAScript matches
// empty text), lookbehinds without a bounded length (an ICU limit), strings in classes (\q{ab}
// and properties of strings such as \p{RGI_Emoji}), repetition counts above ICU's 16777215 (a
// larger upper bound reads as unbounded, which no input can tell apart), capture groups inside a
// repetition or a lookaround (ECMAScript resets or drops them by rules ICU does not share), and
// a greedy repetition of an expression that would rather match empty text than more (ECMAScript
// rejects an empty iteration and backtracks into it, ICU accepts it and leaves the loop, so the
// two would choose different matches). The one difference left, ICU recording an empty capture
// for an optional group such as "(.*)?" that ECMAScript leaves unmatched, is undone after each
// match.
//
// Matching has an effort limit: a match that exceeds it counts as no match, so a pathological
// pattern can make a URL fail to match but cannot stall the caller.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::web::url_pattern_detail {

class IcuPattern;

// A compiled component expression. Copies share the immutable ICU pattern.
class ComponentRegexp {
 public:
  // `source` is ECMAScript syntax. Fails with a message saying what is wrong or unsupported.
  static std::expected<ComponentRegexp, std::string> compile(std::string_view source,
                                                             bool ignore_case);

  // Captures 1..n of a match starting at the start of `input` (nullopt for a group that did not
  // take part); nullopt when there is no match or matching exceeds the effort limit.
  std::optional<std::vector<std::optional<std::string>>> match(std::string_view input) const;

 private:
  ComponentRegexp(std::shared_ptr<const IcuPattern> pattern,
                  std::vector<bool> empty_capture_is_unmatched)
      : pattern_(std::move(pattern)),
        empty_capture_is_unmatched_(std::move(empty_capture_is_unmatched)) {}

  std::shared_ptr<const IcuPattern> pattern_;
  // Per capture group: an empty capture stands for "did not take part" (see above).
  std::vector<bool> empty_capture_is_unmatched_;
};

}  // namespace quorvane::web::url_pattern_detail
