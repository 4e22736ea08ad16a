/*
 * Checks that UTF-16 becomes UTF-8 without loss or is refused as a whole, with no replacement
 * character for an unpaired surrogate.
 */
#include "platform/win32/wide_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(WideText, IsConvertedExactlyOrNotAtAll) {
  struct Case {
    std::string name;
    std::wstring wide;
    // nullopt means refused; empty input succeeds with "". D83D DE00 joins to U+1F600, four UTF-8
    // bytes.
    std::optional<std::string> utf8;
  };
  for (const Case& c : std::vector<Case>{
           {"empty", L"", ""},
           {"beyond ASCII", L"Grüße ✓", "Grüße ✓"},
           {"a surrogate pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
           {"a lone surrogate", L"a\xD800z", std::nullopt},
           {"a trailing half pair", L"a\xDC00", std::nullopt},
       }) {
    EXPECT_EQ(platform::exact_utf8_from_wide(c.wide), c.utf8) << c.name;
  }
}

}  // namespace
}  // namespace quorvane
