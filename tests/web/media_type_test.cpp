/*
 * Parses content type strings and compares the result with its serialized form, which shows
 * normalisation, dropped parameters and quoting in a single string. The ParseCase tables all feed
 * the same fixture, so each row runs through two tests: one checks the exact output or the
 * failure, the other parses the output again and expects an equal value. The closing tests read
 * the parsed fields directly, serialize a hand-built value and try long names.
 */
#include "web/media_type.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::web {
namespace {

using namespace std::string_view_literals;

struct ParseCase {
  std::string_view input;
  std::optional<std::string_view> serialized;  // nullopt: the parse fails
};

void PrintTo(const ParseCase& test_case, std::ostream* out) {
  *out << '"' << test_case.input << '"';
}

// The tables below are attached to this one fixture, each with its own prefix. GoogleTest needs
// the prefixes to differ within a suite, and they show which group a failing row belongs to.
class MediaTypeParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MediaTypeParse, SerializesAsExpected) {
  const auto& [input, serialized] = GetParam();
  const auto parsed = parse_media_type(input);
  if (!serialized) {
    // The message after << is evaluated only when the assertion fails, which is when parsed holds
    // a value, so dereferencing it there is valid.
    ASSERT_FALSE(parsed.has_value()) << serialize_media_type(*parsed);
    EXPECT_EQ(parsed.error(), "unknown content type");
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(serialize_media_type(*parsed), *serialized);
}

TEST_P(MediaTypeParse, SerializationParsesToTheSameValue) {
  const auto parsed = parse_media_type(GetParam().input);
  // Rows that are meant to fail have nothing to reparse; the test above already checks that they
  // do fail.
  if (!parsed) return;
  const auto reparsed = parse_media_type(serialize_media_type(*parsed));
  ASSERT_TRUE(reparsed.has_value());
  // Comparing values rather than strings catches quoting that loses data. A value of gbk" is
  // written as "gbk\"" and has to come back with its quote and without the backslash.
  EXPECT_EQ(*reparsed, *parsed);
}

// Type, subtype and parameter names are lowercased, while parameter values keep their case:
// CHARSET=GBK becomes charset=GBK. The last row runs the punctuation allowed in a token through
// both halves of the type.
constexpr ParseCase basic_cases[] = {
    {"application/json", "application/json"},
    {"application/octet-stream", "application/octet-stream"},
    {"application/json; charset=utf-8", "application/json;charset=utf-8"},
    {"TEXT/HTML;CHARSET=GBK", "text/html;charset=GBK"},
    {"Application/JSON;Charset=UTF-8", "application/json;charset=UTF-8"},
    {"text/html;a=1;b=2;c=3", "text/html;a=1;b=2;c=3"},
    {"!#$%&'*+-.^_`|~09AZaz/!#$%&'*+-.^_`|~09AZaz", "!#$%&'*+-.^_`|~09azaz/!#$%&'*+-.^_`|~09azaz"},
};
INSTANTIATE_TEST_SUITE_P(Basics, MediaTypeParse, ::testing::ValuesIn(basic_cases));

// Space, tab, CR and LF are trimmed at both ends, but form feed and vertical tab are not and make
// the type invalid. Whitespace before a parameter name is skipped. Before '=' it becomes part of
// the name, which is then no token, so the parameter is dropped. After '=' it belongs to the value
// and forces quotes.
constexpr ParseCase whitespace_cases[] = {
    {" \t\r\napplication/json \t\r\n", "application/json"},
    {"text/html ;charset=gbk", "text/html;charset=gbk"},
    {"text/html; charset=gbk", "text/html;charset=gbk"},
    {"text/html;  \t charset=gbk", "text/html;charset=gbk"},
    {"text/html;charset=gbk  ", "text/html;charset=gbk"},
    {"text/html;charset=gbk \t;a=b", "text/html;charset=gbk;a=b"},
    {"text/html;charset =gbk", "text/html"},
    {"text/html;charset= gbk", "text/html;charset=\" gbk\""},
    {"text /html", std::nullopt},
    {"text/ html", std::nullopt},
    {"text/html\f", std::nullopt},
    {"\vtext/html", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Whitespace, MediaTypeParse, ::testing::ValuesIn(whitespace_cases));

// Both halves must be non-empty. "bogus/ " fails because its trailing space is trimmed and leaves
// an empty subtype.
constexpr ParseCase missing_parts_cases[] = {
    {"", std::nullopt},       {"\t", std::nullopt},      {"bogus", std::nullopt},
    {"bogus/", std::nullopt}, {"bogus/ ", std::nullopt}, {"bogus/;a=b", std::nullopt},
    {"/json", std::nullopt},  {"/", std::nullopt},       {";charset=utf-8", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(MissingParts, MediaTypeParse, ::testing::ValuesIn(missing_parts_cases));

// What a bad character does depends on where it stands. In the type or subtype it fails the whole
// parse, in a parameter name it drops that parameter alone, and in a value it is kept and the
// output is quoted. The single quote is a token character, so 'gbk' stays unquoted.
constexpr ParseCase invalid_token_characters_cases[] = {
    {"</>", std::nullopt},
    {"(/)", std::nullopt},
    {"{/}", std::nullopt},
    {"bogus/bogus/;", std::nullopt},
    {"text/html(;doesnot=matter", std::nullopt},
    {"text/ht ml", std::nullopt},
    {"te\"xt/html", std::nullopt},
    {"text/html;charset={gbk}", "text/html;charset=\"{gbk}\""},
    {"text/html;charset=gbk(", "text/html;charset=\"gbk(\""},
    {"text/html;x=(;charset=gbk", "text/html;x=\"(\";charset=gbk"},
    {"text/html;char set=gbk", "text/html"},
    {"text/html;charset='gbk'", "text/html;charset='gbk'"},
};
INSTANTIATE_TEST_SUITE_P(InvalidTokenCharacters, MediaTypeParse,
                         ::testing::ValuesIn(invalid_token_characters_cases));

// A missing closing quote is accepted, and text between the closing quote and the next ';' is
// ignored. A backslash stands for the character after it; at the very end of the input it is kept
// as itself and written back as an escaped backslash. A quote that does not open the value is an
// ordinary character.
constexpr ParseCase quoted_values_cases[] = {
    {"text/html;charset=\"gbk\"", "text/html;charset=gbk"},
    {"text/html;charset=\"gbk", "text/html;charset=gbk"},
    {"text/html;charset=gbk\"", "text/html;charset=\"gbk\\\"\""},
    {"text/html;charset=\" gbk\"", "text/html;charset=\" gbk\""},
    {"text/html;charset=\"\\ gbk\"", "text/html;charset=\" gbk\""},
    {"text/html;charset=\"\\g\\b\\k\"", "text/html;charset=gbk"},
    {"text/html;charset=\"gbk\"x", "text/html;charset=gbk"},
    {"text/html;charset=\"gbk\"x;a=b", "text/html;charset=gbk;a=b"},
    {"text/html;x=\"a;b\";y=c", "text/html;x=\"a;b\";y=c"},
    {"text/html;x=\"a\\\"b\"", "text/html;x=\"a\\\"b\""},
    {"text/html;x=\"\"", "text/html;x=\"\""},
    {"x/x;test=\"\\", "x/x;test=\"\\\\\""},
    {"text/html;x=\"a\tb\"", "text/html;x=\"a\tb\""},
};
INSTANTIATE_TEST_SUITE_P(QuotedValues, MediaTypeParse, ::testing::ValuesIn(quoted_values_cases));

// The first parameter of a name wins, compared after lowercasing. One that is dropped, for an
// empty unquoted value or a control character, does not claim the name, so the later charset=utf-8
// is used. An empty quoted value is a real value and does claim it.
constexpr ParseCase duplicate_parameters_cases[] = {
    {"text/html;charset=gbk;charset=windows-1255", "text/html;charset=gbk"},
    {"text/html;CHARSET=gbk;charset=utf-8", "text/html;charset=gbk"},
    {"text/html;charset=;charset=utf-8", "text/html;charset=utf-8"},
    {"text/html;charset=\x01;charset=utf-8", "text/html;charset=utf-8"},
    {"text/html;charset=\"\";charset=utf-8", "text/html;charset=\"\""},
};
INSTANTIATE_TEST_SUITE_P(DuplicateParameters, MediaTypeParse,
                         ::testing::ValuesIn(duplicate_parameters_cases));

// A quote in the name position does not open a quoted string, so the ';' after it still ends that
// parameter. In "test=   ;a=b" trimming leaves an empty unquoted value, which is dropped.
constexpr ParseCase empty_names_and_values_cases[] = {
    {"text/html;=gbk", "text/html"},
    {"text/html;test;charset=gbk", "text/html;charset=gbk"},
    {"text/html;test=;charset=gbk", "text/html;charset=gbk"},
    {"text/html;';charset=gbk", "text/html;charset=gbk"},
    {"text/html;\";charset=gbk", "text/html;charset=gbk"},
    {"text/html ; ; charset=gbk", "text/html;charset=gbk"},
    {"text/html;;;;charset=gbk", "text/html;charset=gbk"},
    {"text/html;", "text/html"},
    {"x/x;test", "x/x"},
    {"x/x;test=", "x/x"},
    {"x/x;test=   ;a=b", "x/x;a=b"},
};
INSTANTIATE_TEST_SUITE_P(EmptyNamesAndValues, MediaTypeParse,
                         ::testing::ValuesIn(empty_names_and_values_cases));

// Bytes from 0x80 up are kept in values, even a lone FF that is not valid UTF-8, but are refused
// in types, subtypes and names. DEL and NUL drop the parameter. The sv suffix on the rows with \0
// keeps their full length; a plain literal would be cut at the NUL.
constexpr ParseCase non_ascii_cases[] = {
    {"text/html;test=\xFF;charset=gbk", "text/html;test=\"\xFF\";charset=gbk"},
    {"text/plain;charset=\xC3\xA9t\xC3\xA9", "text/plain;charset=\"\xC3\xA9t\xC3\xA9\""},
    {"x/x;test=\xEF\xBF\xBD;x=x", "x/x;test=\"\xEF\xBF\xBD\";x=x"},
    {"t\xC3\xA9xt/html", std::nullopt},
    {"text/h\xC3\xA9", std::nullopt},
    {"\xC4\x80/\xC4\x80", std::nullopt},
    {"text/html;ch\xC3\xA9=x;a=b", "text/html;a=b"},
    {"text/html;x=a\x7F;a=b", "text/html;a=b"},
    {"text/html;x=\"a\0b\";a=b"sv, "text/html;a=b"},
    {"text/html\0;a=b"sv, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(NonAscii, MediaTypeParse, ::testing::ValuesIn(non_ascii_cases));

TEST(MediaType, ExposesItsParts) {
  const auto parsed = parse_media_type("Application/JSON; Charset=utf-8; q=\"a b\"");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->type, "application");
  EXPECT_EQ(parsed->subtype, "json");
  EXPECT_EQ(parsed->essence(), "application/json");
  EXPECT_EQ(parsed->parameter("charset"), "utf-8");
  EXPECT_EQ(parsed->parameter("q"), "a b");
  EXPECT_EQ(parsed->parameter("boundary"), std::nullopt);
  // Parameters keep their input order, and their values are stored without the surrounding quotes.
  const std::vector<MediaTypeParameter> expected{{"charset", "utf-8"}, {"q", "a b"}};
  EXPECT_EQ(parsed->parameters, expected);
}

TEST(MediaType, SerializationQuotesValuesThatAreNotTokens) {
  // Built by hand, so serialization is tested without the parser. The empty value must come out as
  // "" because a bare "empty=" would be dropped when parsed again.
  const MediaType media_type{
      "text", "plain", {{"empty", ""}, {"spaced", "a b"}, {"escaped", "q\"\\"}, {"plain", "x"}}};
  EXPECT_EQ(serialize_media_type(media_type),
            R"(text/plain;empty="";spaced="a b";escaped="q\"\\";plain=x)");
}

TEST(MediaType, AcceptsLongTypesAndParameterNames) {
  // 300 characters do not fit an 8-bit length, and the output must equal the input with nothing
  // cut.
  const std::string long_token(300, 'x');
  const auto input = long_token + '/' + long_token + ';' + long_token + '=' + long_token;
  const auto parsed = parse_media_type(input);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(serialize_media_type(*parsed), input);
}

}  // namespace
}  // namespace quorvane::web
