/*
 * Compiles URL patterns and single component expressions, then checks which inputs they accept,
 * what groups they report and which sources they refuse. Most tests run a pattern through
 * UrlPattern::create and then test or exec, so the input is split and canonicalized before any
 * expression sees it. The UrlPatternRegexpTest cases go one layer down and call
 * ComponentRegexp::compile and match on raw text. Both suites use one fixture, whose SetUp comes
 * before each body. Patterns are local to their tests; where one is matched repeatedly or copied
 * across threads, that reuse is the thing being checked.
 */
#include "web/url_pattern.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "needs_icu.hpp"
#include "web/url.hpp"
#include "web/url_pattern_regexp.hpp"

namespace quorvane::web {
namespace {

using url_pattern_detail::ComponentRegexp;

// Every URL pattern and component expression is compiled by ICU.
class UrlPatternTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps GoogleTest from running the test body, so the tests need no check
  // of their own. The alias below gives the expression tests their own suite name with the same
  // precondition.
  void SetUp() override { QUORVANE_SKIP_WITHOUT_ICU(); }
};
using UrlPatternRegexpTest = UrlPatternTest;

// For patterns that must compile, since the result is unwrapped here. Tests that expect a refusal
// call UrlPattern::create themselves and read error().
UrlPattern pattern_of(std::string_view input, std::optional<std::string_view> base = std::nullopt,
                      UrlPatternOptions options = {}) {
  auto pattern = UrlPattern::create(input, base, options);
  // The streamed operands are evaluated when the check fails and not otherwise, so error() is not
  // asked of a result that holds a pattern.
  EXPECT_TRUE(pattern.has_value()) << input << ": " << pattern.error();
  return std::move(*pattern);
}

struct GrantCase {
  std::string_view url;
  bool matches;
};

// Uses EXPECT rather than ASSERT so that one wrong verdict does not hide the rows after it. The
// URL is streamed because a failure is reported at this line, not at the row of the calling test.
void expect_grant(const UrlPattern& pattern, std::initializer_list<GrantCase> cases) {
  for (const GrantCase& grant_case : cases) {
    EXPECT_EQ(pattern.test(grant_case.url), grant_case.matches) << grant_case.url;
  }
}

TEST_F(UrlPatternTest, ServiceOriginGrantMatchesEveryPathOnThatOriginOnly) {
  const UrlPattern pattern = pattern_of("https://quorvane.chat/*");
  EXPECT_EQ(pattern.protocol(), "https");
  EXPECT_EQ(pattern.hostname(), "quorvane.chat");
  // An empty port stands for the default port of the scheme. The row with :443 passes because an
  // https URL drops that port when parsed, while :8443 stays and differs.
  EXPECT_EQ(pattern.port(), "");
  EXPECT_EQ(pattern.pathname(), "/*");
  // The pattern string ends with the pathname, so query and fragment are left open, and so is the
  // userinfo. Matching goes component by component: the granted origin inside another URL's path
  // counts for nothing. Text that is not a URL gives false, not an error.
  expect_grant(pattern, {
                            {"https://quorvane.chat/", true},
                            {"https://quorvane.chat/rooms/42?tab=files#m1", true},
                            {"https://QUORVANE.chat:443/a", true},
                            {"https://user:pw@quorvane.chat/a", true},
                            {"http://quorvane.chat/", false},
                            {"https://quorvane.chat:8443/", false},
                            {"https://api.quorvane.chat/", false},
                            {"https://quorvane.chat.evil.example/", false},
                            {"https://evil.example/https://quorvane.chat/", false},
                            {"not a url", false},
                        });
}

TEST_F(UrlPatternTest, SubdomainGrantNeedsAtLeastOneLabelBeforeTheDomain) {
  const UrlPattern pattern = pattern_of("https://*.quorvane.chat/*");
  // The dot after the star is literal text. "quorvane.chat" has no dot in front of it and
  // "evilquorvane.chat" has other text there, so both fail. The star itself may span dots, which
  // is why "a.b.quorvane.chat" passes.
  EXPECT_EQ(pattern.hostname(), "*.quorvane.chat");
  expect_grant(pattern, {
                            {"https://api.quorvane.chat/v1", true},
                            {"https://a.b.quorvane.chat/", true},
                            {"https://quorvane.chat/", false},
                            {"https://evilquorvane.chat/", false},
                            {"https://api.quorvane.chat.evil.example/", false},
                            {"wss://api.quorvane.chat/", false},
                        });
}

TEST_F(UrlPatternTest, RelativePatternTakesOriginFromItsBase) {
  // The leading slash replaces the whole base path, so "/app/index.html" leaves no trace and the
  // base supplies scheme and host. A named group stops at the next slash: ":section" takes
  // "privacy" but cannot take "privacy/more".
  const UrlPattern pattern =
      pattern_of("/settings/:section", "https://quorvane.chat/app/index.html");
  EXPECT_EQ(pattern.hostname(), "quorvane.chat");
  EXPECT_EQ(pattern.pathname(), "/settings/:section");
  EXPECT_TRUE(pattern.test("https://quorvane.chat/settings/privacy"));
  EXPECT_FALSE(pattern.test("https://quorvane.chat/settings/privacy/more"));
  EXPECT_FALSE(pattern.test("https://other.example/settings/privacy"));
  // Matching accepts a relative URL with a base as well.
  EXPECT_TRUE(pattern.test("../settings/audio", "https://quorvane.chat/app/x"));
}

TEST_F(UrlPatternTest, ExecReportsGroupsAndUnmatchedOptionalGroups) {
  // The slash before ":file" belongs to the group, so "?" makes both optional together. That is
  // why "/rooms/r1" matches without a trailing slash.
  const UrlPattern pattern = pattern_of("https://quorvane.chat/rooms/:room/:file?");
  const auto with_file = pattern.exec("https://quorvane.chat/rooms/r1/notes.txt");
  ASSERT_TRUE(with_file.has_value());
  EXPECT_EQ(with_file->pathname.input, "/rooms/r1/notes.txt");
  // Groups are compared as an ordered list, so this also pins that they come in the order in which
  // the pattern names them.
  const std::vector<std::pair<std::string, std::optional<std::string>>> both = {
      {"room", "r1"}, {"file", "notes.txt"}};
  EXPECT_EQ(with_file->pathname.groups, both);

  const auto without_file = pattern.exec("https://quorvane.chat/rooms/r1");
  ASSERT_TRUE(without_file.has_value());
  // A group that took no part keeps its place with nullopt. A caller can thus tell "not there"
  // from "matched an empty string", and positions do not shift between matches.
  const std::vector<std::pair<std::string, std::optional<std::string>>> room_only = {
      {"room", "r1"}, {"file", std::nullopt}};
  EXPECT_EQ(without_file->pathname.groups, room_only);
  // The result echoes the arguments of the call: one entry here, as no base was passed. The size
  // is asserted first because the next line indexes into the list.
  ASSERT_EQ(without_file->inputs.size(), 1U);
  EXPECT_EQ(std::get<std::string>(without_file->inputs[0]), "https://quorvane.chat/rooms/r1");
}

TEST_F(UrlPatternTest, MatchesParsedUrlsAndComponents) {
  const UrlPattern pattern = pattern_of("https://quorvane.chat/*");
  const auto url = parse_url("https://quorvane.chat/a");
  ASSERT_TRUE(url.has_value());
  EXPECT_TRUE(pattern.test(*url));
  // A dictionary need not describe a whole URL. Parts it leaves out count as empty, which suits
  // the empty port of this pattern as well as its open query and fragment.
  EXPECT_TRUE(pattern.test(
      UrlPatternInit{.protocol = "https", .hostname = "quorvane.chat", .pathname = "/b"}));
  // A host with a space cannot be canonicalized; test() has no way to return an error, so such
  // input is simply no match.
  EXPECT_FALSE(pattern.test(UrlPatternInit{.protocol = "https", .hostname = "bad host"}));
}

TEST_F(UrlPatternTest, DictionaryPatternLeavesMissingComponentsAsWildcards) {
  // Unlike a pattern string, a dictionary implies nothing about the parts it omits, port included,
  // so :8080 and wss pass here. "{*.}?" makes the subdomain and its dot optional as a unit. The
  // expression has to cover the whole hostname, so a further ".example" is refused.
  auto pattern = UrlPattern::create(UrlPatternInit{.hostname = "{*.}?quorvane.chat"});
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  EXPECT_EQ(pattern->protocol(), "*");
  EXPECT_EQ(pattern->pathname(), "*");
  EXPECT_TRUE(pattern->test("http://quorvane.chat:8080/x"));
  EXPECT_TRUE(pattern->test("wss://live.quorvane.chat/socket"));
  EXPECT_FALSE(pattern->test("https://quorvane.chat.example/"));
}

// Text that canonicalizes to nothing leaves no trace: the written pattern
// reads back as the same pattern, even where the text separated two parts.
TEST_F(UrlPatternTest, PatternStringsReadBackWhenTextCanonicalizesToNothing) {
  struct Case {
    std::string pathname;
    std::string written;
  };
  for (const auto& [pathname, written] :
       {Case{"/a/*\n*?", "/a/*(.*)?"}, Case{"/a/**\n*?", "/a/***?"},
        Case{"/a/:id\n(x)", "/a{/:id}(x)"}, Case{"/a/\n*", "/a/{*}"}, Case{"/{\n}*.", "/"},
        Case{"p/\n{\n}*.*+quorvane.c%at\n\n/app%*\nz/ap", "p/{*}+quorvane.c%at/app%*z/ap"}}) {
    auto pattern = UrlPattern::create(UrlPatternInit{.pathname = pathname});
    ASSERT_TRUE(pattern.has_value()) << pathname << ": " << pattern.error();
    EXPECT_EQ(pattern->pathname(), written) << pathname;
    // The second round feeds the written form back in. It must come out unchanged, so writing a
    // pattern is a fixed point after one pass.
    auto again = UrlPattern::create(UrlPatternInit{.pathname = pattern->pathname()});
    ASSERT_TRUE(again.has_value()) << written << ": " << again.error();
    EXPECT_EQ(again->pathname(), written);
  }
}

// Path text after a group is canonicalized as a relative piece; a ".." in it
// may climb out of that piece, which must not take the pattern down with it.
TEST_F(UrlPatternTest, DotSegmentsClimbingOutOfPathTextAfterAGroup) {
  struct Case {
    std::string pathname;
    std::string written;
  };
  for (const auto& [pathname, written] :
       {Case{"/*x/..", "/*"}, Case{"/:id/x/../..", "/:id/"}, Case{"/*x/y/..", "/*x/"}}) {
    auto pattern = UrlPattern::create(UrlPatternInit{.protocol = "https", .pathname = pathname});
    ASSERT_TRUE(pattern.has_value()) << pathname << ": " << pattern.error();
    EXPECT_EQ(pattern->pathname(), written) << pathname;
  }
}

TEST_F(UrlPatternTest, IgnoreCaseAppliesToPathSearchAndHash) {
  // The question mark is escaped because a bare one after ":id" would be read as the modifier that
  // makes the group optional. Escaped, it starts the search part of the pattern.
  const UrlPattern pattern = pattern_of("https://quorvane.chat/Rooms/:id\\?Tab=files", std::nullopt,
                                        {.ignore_case = true});
  EXPECT_TRUE(pattern.test("https://quorvane.chat/ROOMS/7?tab=FILES"));
  EXPECT_TRUE(pattern.test("https://quorvane.chat/rooms/7?TAB=files"));
  // The control without the option: scheme and host are lower-cased by canonicalization anyway,
  // but the path is not, so "Rooms" differs from "rooms".
  EXPECT_FALSE(pattern_of("https://quorvane.chat/Rooms/*").test("https://quorvane.chat/rooms/7"));
}

TEST_F(UrlPatternTest, RegexpGroupsAreReported) {
  const UrlPattern pattern = pattern_of("https://quorvane.chat/rooms/:id(\\d+)");
  EXPECT_TRUE(pattern.has_regexp_groups());
  // A plain ":id" is compiled to an expression too, yet it does not count: the flag reports
  // expressions written out in the pattern.
  EXPECT_FALSE(pattern_of("https://quorvane.chat/rooms/:id").has_regexp_groups());
  EXPECT_TRUE(pattern.test("https://quorvane.chat/rooms/123"));
  EXPECT_FALSE(pattern.test("https://quorvane.chat/rooms/12a"));
}

// A pattern that must be refused and a fragment its message must contain. The fragment is searched
// for, so the rest of the wording may change.
struct ErrorCase {
  std::string_view pattern;
  std::string_view message_part;
};

TEST_F(UrlPatternTest, BadPatternsFailWithAMessageNamingTheProblem) {
  // The "\\m" pattern stands twice because a row checks a single fragment: the message has to name
  // both the component and the cause.
  for (const ErrorCase& error_case : {
           ErrorCase{"/rooms/*", "needs a base URL"},
           ErrorCase{"https://quorvane.chat/:id(\\m)", "pathname: the regular expression"},
           ErrorCase{"https://quorvane.chat/:id(\\m)", "invalid escape"},
           ErrorCase{"https://quorvane.chat/(a(b))", "does not start with '(?'"},
           ErrorCase{"https://quorvane.chat/:id/:id", "the group name 'id' is used twice"},
           ErrorCase{"https://quorvane.chat/{a", "expected '}'"},
           ErrorCase{"https://bad host.chat/", "hostname: 'bad host.chat' is not a valid hostname"},
           ErrorCase{"https://quorvane.chat:99999/", "port: '99999' is not a valid port"},
           ErrorCase{"https://quorvane.chat/(\\1)", "backreferences are not supported"},
       }) {
    const auto pattern = UrlPattern::create(error_case.pattern);
    ASSERT_FALSE(pattern.has_value()) << error_case.pattern;
    EXPECT_NE(pattern.error().find(error_case.message_part), std::string::npos)
        << error_case.pattern << ": " << pattern.error();
  }
  // A base that does not parse is reported as such and quoted, apart from the "needs a base URL"
  // case where none was given.
  const auto bad_base = UrlPattern::create("/rooms/*", "not a base");
  ASSERT_FALSE(bad_base.has_value());
  EXPECT_NE(bad_base.error().find("the base URL 'not a base' is invalid"), std::string::npos)
      << bad_base.error();
}

// Seconds spent in `work`, for the checks that pathological patterns give up quickly. The bound
// is loose so that slow builds (sanitizers) pass; without the effort limit these take hours.
template <typename Work>
double seconds_for(Work work) {
  // steady_clock does not jump when the system time is adjusted, so the measured span cannot be
  // skewed that way.
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(UrlPatternTest, CatastrophicBacktrackingGivesUpQuicklyAsNoMatch) {
  // The nested repetition can split a run of letters in many ways: "aaa" as aaa, a+aa, aa+a or
  // a+a+a, and each further letter doubles the count. With no "b" at the end, plain backtracking
  // would try them all before failing.
  const UrlPattern pattern = pattern_of("https://quorvane.chat/:x((?:a+)+)b");
  const std::string url = "https://quorvane.chat/" + std::string(10'000, 'a');
  // Starts as true so that the later EXPECT_FALSE proves the call returned and stored its own
  // verdict.
  bool matched = true;
  EXPECT_LT(seconds_for([&] { matched = pattern.test(url); }), 5.0);
  EXPECT_FALSE(matched);
  // Giving up must not spoil the pattern: an ordinary input still matches after the exhausted one.
  EXPECT_TRUE(pattern.test("https://quorvane.chat/aaab"));
}

// Matchers are kept for later matches: a kept one must still carry the effort limit.
TEST_F(UrlPatternTest, EffortLimitHoldsOnEveryMatchOfAPattern) {
  const UrlPattern pattern = pattern_of("https://quorvane.chat/:x((?:a+)+)b");
  const std::string url = "https://quorvane.chat/" + std::string(10'000, 'a');
  // Each round alternates a successful match with an exhausting one, so a matcher kept from either
  // outcome gets used again in the next round.
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(pattern.test("https://quorvane.chat/aaab"));
    bool matched = true;
    EXPECT_LT(seconds_for([&] { matched = pattern.test(url); }), 5.0);
    EXPECT_FALSE(matched);
  }
}

TEST_F(UrlPatternTest, NestedOptionalGroupsStayFast) {
  // "(?:(?:...(?:a)?...)?)?", eight levels deep, sixteen times over.
  std::string optional_nest = "(?:a)";
  // insert() returns the string itself, so the closing ")?" lands after the new prefix. The first
  // pass turns "(?:a)" into "(?:(?:a))?".
  for (int depth = 0; depth < 8; ++depth) optional_nest.insert(0, "(?:").append(")?");
  std::string path;
  for (int repeat = 0; repeat < 16; ++repeat) path.append("(").append(optional_nest).append(")");
  // Each of the sixteen groups can take one "a" or be skipped at any of eight levels, up to nine
  // ways in all. Together that is up to 9^16 combinations to rule out when the "b" is missing.
  const auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/" + path + "b"});
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  bool matched = true;
  const double seconds = seconds_for(
      [&] { matched = pattern->test(UrlPatternInit{.pathname = "/" + std::string(10'000, 'a')}); });
  EXPECT_LT(seconds, 5.0);
  EXPECT_FALSE(matched);
  // Three groups take one letter each and the other thirteen match nothing, so the limit does not
  // cost a genuine match.
  EXPECT_TRUE(pattern->test(UrlPatternInit{.pathname = "/aaab"}));
  // Capturing groups nested inside a regexp group are refused by the tokenizer outright.
  EXPECT_FALSE(UrlPattern::create(UrlPatternInit{.pathname = "/((((a)?)?)?)?"}).has_value());
}

// Copies share one compiled pattern; matches on it from many threads at once each see their own
// input and groups (ThreadSanitizer checks the sharing).
TEST_F(UrlPatternTest, CopiesMatchFromManyThreadsAtOnce) {
  const UrlPattern pattern = pattern_of("https://quorvane.chat/rooms/:room/:file?");
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  // One int per thread, each written by its own thread, so no lock is needed. A vector<bool> would
  // pack neighbouring flags into shared bytes and break that.
  std::vector<int> wrong(kThreads, 0);
  for (int thread = 0; thread < kThreads; ++thread) {
    // The copy is captured by value and is const inside the lambda, so this also requires exec to
    // be a const operation. `wrong` may be captured by reference because the threads are joined
    // before it goes out of scope.
    threads.emplace_back([copy = pattern, thread, &wrong] {
      const std::string room = "r" + std::to_string(thread);
      for (int round = 0; round < kRounds; ++round) {
        // Rounds alternate between with and without a file, and the room carries the thread
        // number. A group left over from the previous match, or taken from another thread, would
        // therefore differ from what is expected.
        const bool with_file = round % 2 == 0;
        const auto result =
            copy.exec("https://quorvane.chat/rooms/" + room + (with_file ? "/notes.txt" : ""));
        const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
            {"room", room},
            {"file", with_file ? std::optional<std::string>("notes.txt") : std::nullopt}};
        if (!result || result->pathname.groups != expected) ++wrong[thread];
      }
    });
  }
  // Joining comes before `wrong` is read: it makes the counts of the threads visible here and
  // leaves a single check on the main thread.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

TEST_F(UrlPatternTest, DeeplyNestedExpressionsAreRefusedNotOverflowed) {
  // Builds 5000 groups inside one another around a single letter. A parser that recurses per level
  // could run out of stack on this, so the depth must be caught and returned as an error.
  std::string deep = "a";
  for (int depth = 0; depth < 5000; ++depth) deep.insert(0, "(?:").append(")");
  const auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/(" + deep + ")"});
  ASSERT_FALSE(pattern.has_value());
  EXPECT_NE(pattern.error().find("nested too deeply"), std::string::npos) << pattern.error();
}

// The translation to ICU, checked directly: these code points never reach a matcher through a
// canonical URL, but the expressions must still mean what ECMAScript says.
struct RegexpCase {
  // ignore_case comes last and has a default, so rows name it just where folding matters.
  std::string_view source;
  std::string_view input;
  bool matches;
  bool ignore_case = false;
};

TEST_F(UrlPatternRegexpTest, KeepsEcmascriptMeaningsWhereIcuDiffers) {
  // Rows with ignore_case compare one code point with one: U+00DF and U+1E9E fold alike and match,
  // while "ss" is two characters and does not. U+212A folds to the letter k, a word character, so
  // \W must refuse it. Anchors are part of the source because match() does not demand the whole
  // input: "^a\\b" accepts "a-".
  for (const RegexpCase& regexp_case : {
           RegexpCase{"^\\d$", "7", true},
           RegexpCase{"^\\d$", "\u0663", false},  // ICU's \d is any decimal digit
           RegexpCase{"^\\w$", "\u00e9", false},  // ICU's \w is Unicode-aware
           RegexpCase{"^\\s$", "\ufeff", true},
           RegexpCase{"^\\s$", "\u0085", false},  // ICU counts NEL as white space
           RegexpCase{"^.$", "\n", false},
           RegexpCase{"^.$", "\U0001F600", true},  // one code point, not two units
           RegexpCase{"^a$", "a\n", false},        // ICU's $ allows a final line break
           RegexpCase{"^(?m:a$)", "a\n", true},
           RegexpCase{"^(?s:.)$", "\n", true},
           RegexpCase{"^\\u{1F600}$", "\U0001F600", true},
           RegexpCase{"^\\uD83D\\uDE00$", "\U0001F600", true},
           RegexpCase{"^[[a-z]--[aeiou]]$", "b", true},
           RegexpCase{"^[[a-z]--[aeiou]]$", "e", false},
           RegexpCase{"^[\\w&&\\d]$", "5", true},
           RegexpCase{"^[\\w&&\\d]$", "x", false},
           RegexpCase{"^\\p{Lu}$", "\u00c9", true},
           RegexpCase{"^\\p{Script=Greek}$", "\u03b1", true},
           RegexpCase{"^\\p{sc=Grek}$", "\u03b1", true},
           RegexpCase{"^\\p{scx=Hira}$", "\u3041", true},
           RegexpCase{"^\\p{Letter}$", "x", true},
           RegexpCase{"^\\p{gc=Decimal_Number}$", "\u0663", true},
           RegexpCase{"^\\p{digit}$", "7", true},
           RegexpCase{"^\\p{punct}$", "!", true},
           RegexpCase{"^\\p{AHex}$", "f", true},
           RegexpCase{"^\\p{Any}$", "\U0010FFFF", true},
           RegexpCase{"^\\p{Assigned}$", "\U0010FFFF", false},
           RegexpCase{"^\\P{ASCII}$", "a", false},
           RegexpCase{"^a\\b", "a-", true},
           RegexpCase{"^a\\b", "ab", false},
           RegexpCase{"^[\\q{x|y}]$", "y", true},
           RegexpCase{"^\\u00DF$", "ss", false, true},  // ICU folds fully: "ss" would match
           RegexpCase{"^\\u00DF$", "\u1E9E", true, true},
           RegexpCase{"^[^a]$", "A", false, true},  // complement taken after folding
           RegexpCase{"^\\W$", "\u212A", false, true},
           RegexpCase{"^(?i:a)b$", "Ab", true},
           RegexpCase{"^(?i:a)b$", "aB", false},
           RegexpCase{"^(?<x>a)(?<y>b)$", "ab", true},
       }) {
    const auto regexp = ComponentRegexp::compile(regexp_case.source, regexp_case.ignore_case);
    ASSERT_TRUE(regexp.has_value()) << regexp_case.source << ": " << regexp.error();
    EXPECT_EQ(regexp->match(regexp_case.input).has_value(), regexp_case.matches)
        << regexp_case.source << " on " << regexp_case.input;
  }
}

TEST_F(UrlPatternRegexpTest, OptionalGroupThatMatchedNothingIsUnmatched) {
  // The first group takes "abc", so the second could match just the empty string. ECMAScript
  // discards an optional round that consumes nothing, which leaves the group unmatched instead of
  // empty.
  const auto regexp = ComponentRegexp::compile("^(.*)(.*)?$", false);
  ASSERT_TRUE(regexp.has_value()) << regexp.error();
  const auto captures = regexp->match("abc");
  ASSERT_TRUE(captures.has_value());
  // Two entries for two groups: the list leaves out the overall match, so index 0 is the first
  // group.
  ASSERT_EQ(captures->size(), 2U);
  EXPECT_EQ((*captures)[0], "abc");
  EXPECT_EQ((*captures)[1], std::nullopt);
}

TEST_F(UrlPatternRegexpTest, RefusesWhatIcuCannotMatchTheSameWay) {
  // These are refused at compile time because a match with a different meaning would go unnoticed.
  // Take "^(?:(?<n>a)|b)+$" on "ab": ECMAScript clears n when the second round starts, while ICU
  // would keep the "a" of the first.
  for (const std::string_view source : {
           "^(a)\\1$",         // backreference
           "^(?<n>a)\\k<n>$",  // named backreference
           "^(?<=a+)b$",       // unbounded lookbehind
           "^[\\q{ab}]$",      // string in a class
           "^\\p{RGI_Emoji}$",
           "^(?:|a)*$",         // greedy loop preferring the empty match
           "^(?:(?<n>a)|b)+$",  // capture inside a repetition
           "^a{16777216}$",
       }) {
    const auto regexp = ComponentRegexp::compile(source, false);
    EXPECT_FALSE(regexp.has_value()) << source;
  }
}

TEST_F(UrlPatternRegexpTest, RefusesInvalidEcmascriptSyntax) {
  // Class syntax follows the stricter set notation: "(" must be escaped, and "ab" is not a single
  // operand for "&&". Property names are exact, so "letter" fails although "Letter" is accepted
  // above, even though ICU itself compares such names loosely. "\\q" has a meaning inside a class
  // and none outside.
  for (const std::string_view source : {
           "^\\m$",
           "^a{2,1}$",
           "^a{$",
           "^]$",
           "^(?=a)*$",
           "^[a-]$",
           "^[a&&&b]$",
           "^[ab&&c]$",
           "^[(]$",
           "^\\p{letter}$",
           "^\\p{Script=Latf}$",
           "^(?<a>x)(?<a>y)$",
           "^(?i-i:a)$",
           "^\\00$",
           "^(a$",
           "^\\q{x}$",
       }) {
    const auto regexp = ComponentRegexp::compile(source, false);
    EXPECT_FALSE(regexp.has_value()) << source;
  }
  // The same name may appear in different alternatives.
  EXPECT_TRUE(ComponentRegexp::compile("^(?:(?<a>x)|(?<a>y))$", false).has_value());
}

}  // namespace
}  // namespace quorvane::web
