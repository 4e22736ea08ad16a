#pragma once

// ASCII code point classes and case mapping with the names the Infra Standard gives them, for the
// byte-wise parsers here and beyond. Each works on a byte of UTF-8 text (char) and on a decoded
// code point (char32_t) alike: a byte from 0x80 up is in no class and has no case, whatever the
// signedness of char.

#include <algorithm>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvane::web {

template <typename Char>
concept AsciiUnit = std::same_as<Char, char> || std::same_as<Char, char32_t>;

namespace ascii_detail {

template <AsciiUnit Char>
constexpr char32_t value_of(Char c) noexcept {
  return static_cast<std::make_unsigned_t<Char>>(c);
}

template <AsciiUnit Char>
constexpr bool in_range(Char c, char32_t first, char32_t last) noexcept {
  return value_of(c) >= first && value_of(c) <= last;
}

}  // namespace ascii_detail

template <AsciiUnit Char>
constexpr bool is_ascii(Char c) noexcept {
  return ascii_detail::value_of(c) < 0x80;
}

// U+0000 to U+001F.
template <AsciiUnit Char>
constexpr bool is_c0_control(Char c) noexcept {
  return ascii_detail::value_of(c) <= 0x1F;
}

// A C0 control or U+0020 SPACE.
template <AsciiUnit Char>
constexpr bool is_c0_control_or_space(Char c) noexcept {
  return ascii_detail::value_of(c) <= 0x20;
}

// U+0009 TAB, U+000A LF or U+000D CR.
template <AsciiUnit Char>
constexpr bool is_ascii_tab_or_newline(Char c) noexcept {
  const char32_t value = ascii_detail::value_of(c);
  return value == U'\t' || value == U'\n' || value == U'\r';
}

template <AsciiUnit Char>
constexpr bool is_ascii_digit(Char c) noexcept {
  return ascii_detail::in_range(c, U'0', U'9');
}

template <AsciiUnit Char>
constexpr bool is_ascii_upper_alpha(Char c) noexcept {
  return ascii_detail::in_range(c, U'A', U'Z');
}

template <AsciiUnit Char>
constexpr bool is_ascii_lower_alpha(Char c) noexcept {
  return ascii_detail::in_range(c, U'a', U'z');
}

template <AsciiUnit Char>
constexpr bool is_ascii_alpha(Char c) noexcept {
  return is_ascii_upper_alpha(c) || is_ascii_lower_alpha(c);
}

template <AsciiUnit Char>
constexpr bool is_ascii_alphanumeric(Char c) noexcept {
  return is_ascii_digit(c) || is_ascii_alpha(c);
}

// The value of an ASCII hex digit in either case, or -1 for any other unit.
template <AsciiUnit Char>
constexpr int hex_digit_value(Char c) noexcept {
  const auto value = static_cast<int>(ascii_detail::value_of(c));
  if (is_ascii_digit(c)) return value - '0';
  if (ascii_detail::in_range(c, U'a', U'f')) return value - 'a' + 10;
  if (ascii_detail::in_range(c, U'A', U'F')) return value - 'A' + 10;
  return -1;
}

template <AsciiUnit Char>
constexpr bool is_ascii_hex_digit(Char c) noexcept {
  return hex_digit_value(c) >= 0;
}

// The ASCII upper hex digit for the low four bits of `value`.
constexpr char ascii_upper_hex_digit(unsigned value) noexcept {
  return "0123456789ABCDEF"[value & 0xF];
}

template <AsciiUnit Char>
constexpr Char ascii_lower(Char c) noexcept {
  return is_ascii_upper_alpha(c) ? static_cast<Char>(c + ('a' - 'A')) : c;
}

template <AsciiUnit Char>
constexpr Char ascii_upper(Char c) noexcept {
  return is_ascii_lower_alpha(c) ? static_cast<Char>(c - ('a' - 'A')) : c;
}

// `text` with A-Z mapped to a-z and every other byte as it is.
constexpr std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

// Whether `a` and `b` are equal once A-Z are mapped to a-z.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace quorvane::web
