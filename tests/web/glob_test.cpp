/*
 * Compiles glob patterns and checks what they match under the option sets for URL scopes, path
 * scopes and labels, the path set both with and without its leading-dot rule. Each MatchCase table
 * feeds one parameterised suite, whose body passes the row and that suite's options to
 * expect_match, so one pattern syntax is judged under different rules. Another table pairs
 * malformed patterns with the exact message compile must give. The last tests cover borderline
 * valid patterns, copying, the option flags and running time.
 */
#include "web/glob.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::web {
namespace {

struct MatchCase {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MatchCase. Without it a failing row would be printed as raw object bytes instead of its pattern
// and text.
void PrintTo(const MatchCase& test_case, std::ostream* out) {
  *out << "pattern \"" << test_case.pattern << "\" on \"" << test_case.text << "\" -> "
       << (test_case.matches ? "match" : "no match");
}

void expect_match(const MatchCase& test_case, const GlobOptions& options) {
  const auto pattern = GlobPattern::compile(test_case.pattern);
  // A fatal assertion only returns from this helper, not from the calling test. That is enough
  // here: the pattern is not dereferenced when compile failed, and the callers do nothing after
  // the call.
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  EXPECT_EQ(pattern->matches(test_case.text, options), test_case.matches);
}

class UrlScopeGlob : public ::testing::TestWithParam<MatchCase> {};
TEST_P(UrlScopeGlob, Matches) {
  expect_match(GetParam(), url_scope_glob_options());
}

constexpr MatchCase url_scope_glob_cases[] = {
    {"https://quorvane.chat/*", "https://quorvane.chat/", true},
    {"https://quorvane.chat/*", "https://quorvane.chat/a/b?c=d", true},
    {"https://quorvane.chat/*", "https://quorvane.chat", false},
    {"https://*.quorvane.chat/*", "https://api.quorvane.chat/v1", true},
    {"https://*.quorvane.chat/*", "https://quorvane.chat/v1", false},
    {"HTTPS://quorvane.chat/*", "https://quorvane.chat/x", false},
    {"https://quorvane.chat/?", "https://quorvane.chat/\xC3\xA9", true},
    {"https://quorvane.chat/??", "https://quorvane.chat/\xC3\xA9", false},
    {"http://a/[a-c]", "http://a/b", true},
    {"http://a/[a-c]", "http://a/d", false},
    {"http://a/[a-c]", "http://a/B", false},
    {"http://a[/]b", "http://a/b", true},
    {"http://a?b", "http://a/b", true},
    {"http://a[!x]b", "http://a/b", true},
    {"http://a/b", "http://a\\b", false},
    {"a\\*", "a\\bc", true},
    {"a\\*", "a*", false},
    {"*", ".hidden", true},
    {"**", "any/thing/at/all", true},
    {"https://a/**/x", "https://a/x", true},
    {"https://a/**/x", "https://a/b/c/x", true},
    {"https://a/**/x", "https://a/bx", false},
    {"https://a/**", "https://a/", true},
    {"https://a/**", "https://a/b?c", true},
    {"https://a/**", "https://a", false},
    {"", "", true},
    {"", "a", false},
    {"*", "", true},
};
INSTANTIATE_TEST_SUITE_P(Cases, UrlScopeGlob, ::testing::ValuesIn(url_scope_glob_cases));

class PathScopeGlob : public ::testing::TestWithParam<MatchCase> {};
TEST_P(PathScopeGlob, Matches) {
  expect_match(GetParam(), path_scope_glob_options());
}

constexpr MatchCase path_scope_glob_cases[] = {
    {"/home/u/*", "/home/u/file.txt", true},
    {"/home/u/*", "/home/u/dir/file.txt", false},
    {"/home/u/*", "/home/u/dir\\file.txt", false},
    {"/home/u/?", "/home/u/\xC3\xA9", true},
    {"a?b", "a/b", false},
    {"a?b", "a\\b", false},
    {"a*b", "a/b", false},
    {"a[/]b", "a/b", false},
    {"a[!x]b", "a/b", false},
    {"a[!x]b", "a\\b", false},
    {"C:\\Users\\*", "c:/users/me", true},
    {"a\\*", "a/b", true},
    {"a/b", "a\\b", true},
    {"/Home/U/*.TXT", "/home/u/NOTES.txt", true},
    {"/home/\xC3\xA9/*", "/home/\xC3\x89/x", false},
    {"[A-C]", "b", true},
    {"[a-c]", "B", true},
    {"[!a-c]", "B", false},
    {"[!a-c]", "d", true},
    {"*", ".hidden", true},
    {"**", "", true},
    {"**", "a/b/c", true},
    {"**", ".git/config", true},
    {"/data/**", "/data/a/b/c.txt", true},
    {"/data/**", "/data/", true},
    {"/data/**", "/data", false},
    {"/data/**", "/database/x", false},
    {"**/*.txt", "notes.txt", true},
    {"**/*.txt", "a/b/notes.txt", true},
    {"**/*.txt", "a/b/notes.md", false},
    {"/a/**/b", "/a/b", true},
    {"/a/**/b", "/a/x/y/b", true},
    {"/a/**/b", "/a/xb", false},
    {"/a/**/b", "\\a\\x\\b", true},
    {"\\a\\**\\b", "/a/x/b", true},
    {"/a/**/**/b", "/a/b", true},
    {"/a/**/**/b", "/a/x/y/z/b", true},
    {"/a/**/b/*.txt", "/a/x/b/c.txt", true},
    {"/a/**/b/*.txt", "/a/x/b/y/c.txt", false},
    {"?", "\xFF", true},
    {"??", "\xC3", false},
    {"a*b",
     "a\xFF\xFE"
     "b",
     true},
    {"[!a]", "\xED\xA0\x80", false},
    {"???", "\xED\xA0\x80", true},
};
INSTANTIATE_TEST_SUITE_P(Cases, PathScopeGlob, ::testing::ValuesIn(path_scope_glob_cases));

class PathScopeHiddenFilesGlob : public ::testing::TestWithParam<MatchCase> {};
TEST_P(PathScopeHiddenFilesGlob, Matches) {
  expect_match(GetParam(), path_scope_glob_options(/*require_literal_leading_dot=*/true));
}

// A dot at the start of a path component must be matched by a literal dot in the pattern; '*',
// '?', '**' and even the set [.] do not count. "*.txt" matches ".txt" because the star takes
// nothing and the literal dot takes the dot. In "a/b.git/config" the dot is not at the start of a
// component, so '**' may cross it.
constexpr MatchCase path_scope_hidden_files_glob_cases[] = {
    {"*", ".hidden", false},
    {".*", ".hidden", true},
    {"?hidden", ".hidden", false},
    {"[.]hidden", ".hidden", false},
    {"[!a]hidden", ".hidden", false},
    {"*.txt", ".txt", true},
    {"a*", "a.b", true},
    {"*", "visible", true},
    {"/home/*/x", "/home/.cache/x", false},
    {"/home/*/x", "\\home\\.cache\\x", false},
    {"/home/.cache/*", "/home/.cache/x", true},
    {"**", "a/.git/config", false},
    {"**", "a/b.git/config", true},
    {"**/config", ".git/config", false},
    {"**/config", "git/config", true},
    {"/a/**/c", "/a/.b/c", false},
    {"/a/**/c", "/a/b/c", true},
    {"/a/**/.b/c", "/a/x/.b/c", true},
    {"/a/**", "/a/b/.c", false},
};
INSTANTIATE_TEST_SUITE_P(Cases, PathScopeHiddenFilesGlob,
                         ::testing::ValuesIn(path_scope_hidden_files_glob_cases));

class LabelGlob : public ::testing::TestWithParam<MatchCase> {};
TEST_P(LabelGlob, Matches) {
  expect_match(GetParam(), label_glob_options());
}

// These rows pin down set syntax. A ']' placed first is a member, and a '-' placed first or last
// is one too. [a-c-e] reads as the range a-c followed by '-' and 'e', so '-' matches and 'd' does
// not. Ranges compare code points: U+00FC lies within U+00E4 to U+00FC. Some literals are split in
// two because 'b' is a hex digit and would otherwise be read as part of the \xBC escape.
constexpr MatchCase label_glob_cases[] = {
    {"main", "main", true},
    {"main", "Main", false},
    {"main", "main2", false},
    {"panel-*", "panel-1", true},
    {"panel-*", "panel-", true},
    {"panel-*", "xpanel-1", false},
    {"panel-?", "panel-12", false},
    {"win[0-9]", "win7", true},
    {"win[!0-9]", "win7", false},
    {"win[!0-9]", "winx", true},
    {"*", "", true},
    {"a/*", "a/b/c", true},
    {"[]]", "]", true},
    {"[]a]", "a", true},
    {"[!]]", "]", false},
    {"[!]]", "x", true},
    {"[-a]", "-", true},
    {"[a-]", "-", true},
    {"[a-c-e]", "-", true},
    {"[a-c-e]", "d", false},
    {"[*?]", "?", true},
    {"[*?]", "x", false},
    {"\xC3\xBC*",
     "\xC3\xBC"
     "ber",
     true},
    {"?ber",
     "\xC3\xBC"
     "ber",
     true},
    {"[\xC3\xA4-\xC3\xBC]ber",
     "\xC3\xBC"
     "ber",
     true},
    {"\xF0\x9F\x98\x80?", "\xF0\x9F\x98\x80x", true},
    {"?", "\xF0\x9F\x98\x80", true},
};
INSTANTIATE_TEST_SUITE_P(Cases, LabelGlob, ::testing::ValuesIn(label_glob_cases));

struct InvalidCase {
  std::string_view pattern;
  std::string_view error;
};

void PrintTo(const InvalidCase& test_case, std::ostream* out) {
  *out << "pattern \"" << test_case.pattern << '"';
}

class InvalidGlob : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidGlob, IsRejectedWithAMessage) {
  // The assertion below ends the test if compile accepts the pattern, so error() is read only from
  // a failed result.
  const auto pattern = GlobPattern::compile(GetParam().pattern);
  ASSERT_FALSE(pattern.has_value());
  EXPECT_EQ(pattern.error(), GetParam().error);
}

// Offsets count bytes from zero and point at the start of the faulty construct. In "x[z-a]" the
// range begins at byte 2, after 'x' and '['. "[]" is reported as an empty set, while "[]a" is
// unclosed, because there the first ']' counts as a member and nothing closes the set.
constexpr InvalidCase invalid_glob_cases[] = {
    {"[abc", "unclosed '[' at offset 0"},
    {"a[", "unclosed '[' at offset 1"},
    {"[!", "unclosed '[' at offset 0"},
    {"[]a", "unclosed '[' at offset 0"},
    {"[]", "empty character set at offset 0"},
    {"x[!]", "empty character set at offset 1"},
    {"x[z-a]", "reversed range 'z-a' at offset 2"},
    {"[\xC3\xA9-a]", "reversed range '\xC3\xA9-a' at offset 1"},
    {"***", "more than two '*' in a row at offset 0"},
    {"a/***/b", "more than two '*' in a row at offset 2"},
    {"a**", "'**' must be a whole path component, as in 'a/**/b' at offset 1"},
    {"**b", "'**' must be a whole path component, as in 'a/**/b' at offset 0"},
    {"a/**b", "'**' must be a whole path component, as in 'a/**/b' at offset 2"},
    {"a**/b", "'**' must be a whole path component, as in 'a/**/b' at offset 1"},
    {"[a]**", "'**' must be a whole path component, as in 'a/**/b' at offset 3"},
    {"\xFF", "pattern is not valid UTF-8 at offset 0"},
    {"ab\xC3", "pattern is not valid UTF-8 at offset 2"},
    {"\xED\xA0\x80", "pattern is not valid UTF-8 at offset 0"},
    {"a\xC0\xAF", "pattern is not valid UTF-8 at offset 1"},
    {"\xF4\x90\x80\x80", "pattern is not valid UTF-8 at offset 0"},
};
INSTANTIATE_TEST_SUITE_P(Cases, InvalidGlob, ::testing::ValuesIn(invalid_glob_cases));

TEST(GlobPattern, CompilesEdgeCasePatterns) {
  // Close relatives of the rejected patterns. "[**]" is accepted because stars inside a set are
  // plain members, and "a\**\b" because a backslash bounds a component just as '/' does.
  for (const std::string_view pattern : {"", "**", "**/", "/**", "a/**/b", "a\\**\\b", "**/**/**",
                                         "[]]", "[!]]", "[a-]", "[**]", "?*?", "[a-a]"}) {
    EXPECT_TRUE(GlobPattern::compile(pattern).has_value()) << pattern;
  }
}

TEST(GlobPattern, IsCompiledOnceAndMatchedManyTimes) {
  const auto compiled = GlobPattern::compile("/srv/**/*.log");
  ASSERT_TRUE(compiled.has_value());
  // The copy is what is tested.
  GlobPattern copy = *compiled;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.source(), "/srv/**/*.log");
  const auto options = path_scope_glob_options();
  EXPECT_TRUE(copy.matches("/srv/a.log", options));
  EXPECT_TRUE(copy.matches("/srv/x/y/b.LOG", options));
  EXPECT_FALSE(copy.matches("/srv/x/y/b.txt", options));
  // Options are passed to matches, not to compile, so one compiled pattern gives different
  // answers: the case-sensitive URL options refuse .LOG where the path options accepted it above.
  EXPECT_FALSE(copy.matches("/srv/b.LOG", url_scope_glob_options()));
}

TEST(GlobOptions, NamedSetsDifferOnlyWhereIntended) {
  EXPECT_TRUE(url_scope_glob_options().case_sensitive);
  EXPECT_FALSE(url_scope_glob_options().path_separators);
  EXPECT_FALSE(path_scope_glob_options().case_sensitive);
  EXPECT_TRUE(path_scope_glob_options().path_separators);
  // Called without an argument, the path options leave the leading-dot rule off; callers have to
  // ask for it.
  EXPECT_FALSE(path_scope_glob_options().require_literal_leading_dot);
  EXPECT_TRUE(path_scope_glob_options(true).require_literal_leading_dot);
  EXPECT_TRUE(label_glob_options().case_sensitive);
  EXPECT_FALSE(label_glob_options().path_separators);
}

// The text is an owning string because it is built at run time, unlike the literals that MatchCase
// only views.
struct PathologicalCase {
  std::string_view pattern;
  std::string text;
  bool matches;
};

// A backtracking matcher takes exponential time on these; ours must not.
TEST(GlobPattern, PathologicalPatternsStayFast) {
  const std::string many_a(10'000, 'a');
  std::string deep_path;
  // 5,000 repeats of "a/" give 10,000 bytes, as long as many_a. The trailing slash makes the
  // letter appended below a component of its own.
  for (int i = 0; i < 5'000; ++i) deep_path += "a/";
  const std::vector<PathologicalCase> cases{
      {"*a*a*a*a*a*b", many_a, false},
      {"*a*a*a*a*a*a", many_a, true},
      {"*?*?*?*?*?*?*?*?*?*?b", many_a, false},
      {"**/**/**/**/**/**/x", deep_path + "y", false},
      {"**/**/**/**/**/**/x", deep_path + "x", true},
      {"**/a/**/a/**/a/**/b", deep_path + "c", false},
  };
  // One time limit covers the compiling and matching of all six patterns under three option sets,
  // 18 matches in total. The steady clock keeps changes to the system time from affecting the
  // result.
  const auto start = std::chrono::steady_clock::now();
  for (const auto& test_case : cases) {
    const auto pattern = GlobPattern::compile(test_case.pattern);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    // One expected result serves all three option sets because the texts contain no upper-case
    // letters and no dots, and the rows with single stars run on text without separators.
    for (const auto& options :
         {url_scope_glob_options(), path_scope_glob_options(), path_scope_glob_options(true)}) {
      EXPECT_EQ(pattern->matches(test_case.text, options), test_case.matches) << test_case.pattern;
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace quorvane::web
