/*
 * Checks decoding of percent escapes into raw bytes and into UTF-8 with replacement characters,
 * then encoding by character set. The lossy decoding table builds its expected strings with
 * replacements(), so each row states how many replacement characters a malformed input yields. The
 * set tests first fix the exact membership of each EncodeSet, and the encoding tests after them
 * show the resulting text, including the form variant with its own rule for spaces.
 */
#include "web/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvane::web {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string replacements(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kFffd;
  return out;
}

// The expected text owns its storage because many rows are joined at run time from replacements()
// and a literal.
struct DecodeCase {
  std::string_view input;
  std::string expected;
};

class PercentDecodeUtf8LossyTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecodeUtf8LossyTest, DecodesWithOneReplacementPerMaximalSubpart) {
  EXPECT_EQ(percent_decode_utf8_lossy(GetParam().input), GetParam().expected)
      << "input <" << GetParam().input << ">";
}

// Decoding is a single pass: in "%%41" the first '%' has no two hex digits after it and stays,
// then %41 becomes 'A', giving "%A", which is not decoded again. An escape takes exactly two
// digits, so "%C3A" is the byte C3 followed by a letter 'A'. C3 is then cut short and replaced,
// while the 'A' survives.
INSTANTIATE_TEST_SUITE_P(
    Cases, PercentDecodeUtf8LossyTest,
    testing::Values(
        // Plain escapes and the '%'s that are not escapes.
        DecodeCase{"%41%62c", "Abc"}, DecodeCase{"100%", "100%"}, DecodeCase{"%4", "%4"},
        DecodeCase{"%zz%4g", "%zz%4g"}, DecodeCase{"%%41", "%A"}, DecodeCase{"%2f%2F", "//"},
        // Well-formed UTF-8, escaped and raw.
        DecodeCase{"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
        DecodeCase{"a%E2%82%ACb",
                   "a\xE2\x82\xAC"
                   "b"},
        DecodeCase{"%F0%9F%98%80", "\xF0\x9F\x98\x80"}, DecodeCase{"\xC3\xA9", "\xC3\xA9"},
        // Invalid bytes: never a lead byte, or a lone continuation.
        DecodeCase{"%FF", replacements(1)}, DecodeCase{"%C0", replacements(1)},
        DecodeCase{"%F5%80", replacements(2)}, DecodeCase{"%80", replacements(1)},
        DecodeCase{"%80%80x", replacements(2) + "x"},
        // Truncated sequences: the whole valid prefix is one replacement.
        DecodeCase{"%C3", replacements(1)}, DecodeCase{"%C3A", replacements(1) + "A"},
        DecodeCase{"%E2%82", replacements(1)}, DecodeCase{"%E2%82A", replacements(1) + "A"},
        DecodeCase{"%F0%9F%98", replacements(1)}, DecodeCase{"%F0%9F%98!", replacements(1) + "!"},
        DecodeCase{"%E2%82%E2%82%AC", replacements(1) + "\xE2\x82\xAC"},
        // Overlong forms: the lead byte's second byte is out of range, so each byte counts.
        DecodeCase{"%C0%AF", replacements(2)}, DecodeCase{"%C1%BF", replacements(2)},
        DecodeCase{"%E0%80%AF", replacements(3)}, DecodeCase{"%F0%80%80%AF", replacements(4)},
        // UTF-16 surrogates and code points past U+10FFFF.
        DecodeCase{"%ED%A0%80", replacements(3)}, DecodeCase{"%ED%BF%BF", replacements(3)},
        DecodeCase{"%ED%9F%BF", "\xED\x9F\xBF"}, DecodeCase{"%F4%90%80%80", replacements(4)},
        DecodeCase{"%F4%8F%BF%BF", "\xF4\x8F\xBF\xBF"},
        // Raw invalid bytes are treated the same as escaped ones.
        DecodeCase{"\xE2\x82(", replacements(1) + "("}, DecodeCase{"\xFE\xFF", replacements(2)}));

TEST(PercentDecodeTest, DecodesToBytesWithoutUtf8Checks) {
  // The explicit length of 3 is needed because the string starts with a NUL, at which a plain
  // literal would end.
  EXPECT_EQ(percent_decode("%00%FF%c3"), std::string("\0\xFF\xC3", 3));
  // '+' stays as it is: turning it into a space belongs to form decoding, not to percent decoding.
  EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%a"), "%a");
}

TEST(Utf8Test, ValidityAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ASCII that is longer than eight bytes"));
  EXPECT_TRUE(is_valid_utf8("\xE2\x82\xAC and \xF0\x9F\x98\x80"));
  // The fault is a lead byte at the very end, after a long run of ASCII, so a check that skips
  // ahead over ASCII must still examine the tail.
  EXPECT_FALSE(is_valid_utf8("long ASCII prefix then \xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_EQ(utf8_decode_lossy("ok\xC3\xA9\xFFok"), "ok\xC3\xA9" + replacements(1) + "ok");
}

// The full ASCII contents of each set: the bytes listed, C0 controls, DEL, and (checked
// separately) every non-ASCII byte.
struct EncodeSetCase {
  EncodeSet set;
  std::string_view printable_members;
};

class EncodeSetTest : public testing::TestWithParam<EncodeSetCase> {};

TEST_P(EncodeSetTest, ContainsExactlyTheListedAsciiCharacters) {
  const auto [set, members] = GetParam();
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int byte = 0; byte < 256; ++byte) {
    const auto c = static_cast<unsigned char>(byte);
    // Control characters, DEL and bytes from 0x80 up belong to each set, so the rows list only the
    // printable members, space included.
    const bool expected = byte < 0x20 || byte >= 0x7F ||
                          members.find(static_cast<char>(byte)) != std::string_view::npos;
    EXPECT_EQ(in_encode_set(set, c), expected) << "byte 0x" << std::hex << byte;
  }
}

// From path onwards each set contains the one before it: userinfo adds /:;=@[\]| to path,
// component adds $%&+, and form_urlencoded adds !'()~. The fragment set does not fit this chain
// into query, since it has the backtick but lacks '#'. Only the last two sets contain '%'.
INSTANTIATE_TEST_SUITE_P(
    Sets, EncodeSetTest,
    testing::Values(EncodeSetCase{EncodeSet::c0_control, ""},
                    EncodeSetCase{EncodeSet::fragment, " \"<>`"},
                    EncodeSetCase{EncodeSet::query, " \"#<>"},
                    EncodeSetCase{EncodeSet::special_query, " \"#<>'"},
                    EncodeSetCase{EncodeSet::path, " \"#<>?^`{}"},
                    EncodeSetCase{EncodeSet::userinfo, " \"#<>?^`{}/:;=@[\\]|"},
                    EncodeSetCase{EncodeSet::component, " \"#<>?^`{}/:;=@[\\]|$%&+,"},
                    EncodeSetCase{EncodeSet::form_urlencoded, " \"#<>?^`{}/:;=@[\\]|$%&+,!'()~"}));

TEST(PercentEncodeTest, EncodesSetMembersAsUpperCaseHex) {
  // A space is not a control character, so this set leaves it alone.
  EXPECT_EQ(percent_encode("a b\x7F\xC3\xA9", EncodeSet::c0_control), "a b%7F%C3%A9");
  EXPECT_EQ(percent_encode("#x y`", EncodeSet::fragment), "#x%20y%60");
  EXPECT_EQ(percent_encode("a=1&b='2'#", EncodeSet::query), "a=1&b='2'%23");
  EXPECT_EQ(percent_encode("a=1&b='2'", EncodeSet::special_query), "a=1&b=%272%27");
  EXPECT_EQ(percent_encode("/a?b{c}|", EncodeSet::path), "/a%3Fb%7Bc%7D|");
  EXPECT_EQ(percent_encode("us:er@x", EncodeSet::userinfo), "us%3Aer%40x");
  // '%' is a member here, so encoding twice changes the text again: the %25 would become %2525.
  EXPECT_EQ(percent_encode("50% & $5", EncodeSet::component), "50%25%20%26%20%245");
  EXPECT_EQ(percent_encode("", EncodeSet::path), "");
  // '%' itself is left alone outside the component sets, so encoding is idempotent there.
  EXPECT_EQ(percent_encode("%41", EncodeSet::userinfo), "%41");
}

TEST(PercentEncodeTest, FormEncodingWritesSpaceAsPlus) {
  // Space is a member of the form set but is written as '+' instead of %20. A real '+' is also a
  // member and becomes %2B, so the two stay distinct.
  EXPECT_EQ(form_urlencode("a b&c=d~*"), "a+b%26c%3Dd%7E*");
  EXPECT_EQ(form_urlencode("  "), "++");
  EXPECT_EQ(form_urlencode("\xE2\x82\xAC"), "%E2%82%AC");
}

}  // namespace
}  // namespace quorvane::web
