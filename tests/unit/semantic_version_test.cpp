/*
 * Runs two tables through the version parser: accepted texts must give the listed parts and come
 * back unchanged from to_string, and the others must be refused.
 */
#include "app/semantic_version.hpp"

#include <gtest/gtest.h>

namespace quorvane::app {
namespace {

TEST(SemanticVersion, ParsesValidVersions) {
  struct Case {
    std::string text;
    SemanticVersion expected;
  };
  // Numbers reach 18446744073709551615, the largest 64-bit value; one more is refused in the next
  // test. Leading zeros are kept in build parts such as 007 but refused in a pre-release part such
  // as 01.
  for (const Case& c : std::vector<Case>{
           {"1.0.0", {1, 0, 0, {}, {}}},
           {"0.0.0", {0, 0, 0, {}, {}}},
           {"10.20.30", {10, 20, 30, {}, {}}},
           {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
           {"1.0.0-x-y.0", {1, 0, 0, {"x-y", "0"}, {}}},
           {"1.0.0+build.007", {1, 0, 0, {}, {"build", "007"}}},
           {"1.2.3-rc.1+sha.5114f85", {1, 2, 3, {"rc", "1"}, {"sha", "5114f85"}}},
           {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, {}, {}}},
       }) {
    auto parsed = parse_semantic_version(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
    EXPECT_EQ(parsed->to_string(), c.text);
  }
}

TEST(SemanticVersion, RefusesInvalidVersions) {
  for (std::string text :
       {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.-1", "a.b.c", "1.0.0-", "1.0.0-01",
        "1.0.0-a..b", "1.0.0+", "1.0.0+a_b", " 1.0.0", "18446744073709551616.0.0", "1.0.0-é"}) {
    EXPECT_FALSE(parse_semantic_version(text)) << text;
  }
}

}  // namespace
}  // namespace quorvane::app
