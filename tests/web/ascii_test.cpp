#include "web/ascii.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace quorvane::web {
namespace {

// A byte from 0x80 up is negative in a signed char; it must not pass for a control, a digit or a
// letter, nor change case.
TEST(AsciiTest, BytesFrom0x80UpAreInNoClassAndKeepTheirCase) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const auto c = static_cast<char>(byte);
    EXPECT_FALSE(is_ascii(c) || is_c0_control(c) || is_c0_control_or_space(c) ||
                 is_ascii_tab_or_newline(c) || is_ascii_alphanumeric(c) || is_ascii_hex_digit(c))
        << byte;
    EXPECT_EQ(hex_digit_value(c), -1) << byte;
    EXPECT_EQ(ascii_lower(c), c) << byte;
    EXPECT_EQ(ascii_upper(c), c) << byte;
  }
}

// Code points that fold to ASCII letters elsewhere (Kelvin sign, long s, dotted capital I) and the
// letters of other scripts are not ASCII letters here.
TEST(AsciiTest, CodePointsBeyondAsciiAreNoLetters) {
  for (const char32_t c : {U'\u212A', U'\u017F', U'\u0130', U'\uFF21', U'\U0001D400'}) {
    EXPECT_FALSE(is_ascii(c) || is_ascii_alpha(c) || is_ascii_hex_digit(c))
        << static_cast<std::uint32_t>(c);
    EXPECT_EQ(ascii_lower(c), c);
    EXPECT_EQ(ascii_upper(c), c);
  }
}

TEST(AsciiTest, CaseAndHexDigits) {
  struct Case {
    char c;
    char lower;
    char upper;
    int hex;
  };
  for (const auto& [c, lower, upper, hex] :
       {Case{'A', 'a', 'A', 10}, Case{'f', 'f', 'F', 15}, Case{'G', 'g', 'G', -1},
        Case{'9', '9', '9', 9}, Case{'@', '@', '@', -1}, Case{'[', '[', '[', -1},
        Case{'`', '`', '`', -1}, Case{'{', '{', '{', -1}}) {
    EXPECT_EQ(ascii_lower(c), lower) << c;
    EXPECT_EQ(ascii_upper(c), upper) << c;
    EXPECT_EQ(hex_digit_value(c), hex) << c;
  }
  EXPECT_EQ(ascii_lowercase("Text/HTML;Charset=\xC3\x9C"), "text/html;charset=\xC3\x9C");
  EXPECT_TRUE(equals_ignoring_ascii_case("COM1", "com1"));
  EXPECT_FALSE(equals_ignoring_ascii_case("COM1", "com"));
}

}  // namespace
}  // namespace quorvane::web
