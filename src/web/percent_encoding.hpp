#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::web {

// The byte sets URL components percent-encode (URL Standard §1.3 Percent-encoded bytes): each is
// the set its comment starts with plus the bytes listed. Every byte >= 0x80 is in every set, so
// UTF-8 sequences are encoded whole.
enum class EncodeSet : std::uint8_t {
  c0_control,       // C0 controls and bytes > 0x7E
  fragment,         // c0_control + space " < > `
  query,            // c0_control + space " # < >
  special_query,    // query + '
  path,             // query + ? ^ ` { }
  userinfo,         // path + / : ; = @ [ \ ] |
  component,        // userinfo + $ % & + ,
  form_urlencoded,  // component + ! ' ( ) ~
};

// True when `byte` must be written as %XX in the given set.
constexpr bool in_encode_set(EncodeSet set, unsigned char byte) noexcept {
  if (byte < 0x20 || byte > 0x7E) return true;
  const auto one_of = [byte](std::string_view chars) {
    return chars.find(static_cast<char>(byte)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return one_of(" \"<>`");
    case EncodeSet::query:
      return one_of(" \"#<>");
    case EncodeSet::special_query:
      return one_of(" \"#<>'");
    case EncodeSet::path:
      return one_of(" \"#<>?^`{}");
    case EncodeSet::userinfo:
      return one_of(" \"#<>?^`{}/:;=@[\\]|");
    case EncodeSet::component:
      return one_of(" \"#<>?^`{}/:;=@[\\]|$%&+,");
    case EncodeSet::form_urlencoded:
      return one_of(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");
  }
  return true;
}

// Appends "%XX" for `byte` (upper-case hex).
void append_percent_encoded_byte(std::string& out, unsigned char byte);

// Appends `input` to `out`, writing each byte of `set` as %XX (upper-case hex).
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set);

std::string percent_encode(std::string_view input, EncodeSet set);

// application/x-www-form-urlencoded serialization of one name or value: the form set,
// with space written as '+'.
std::string form_urlencode(std::string_view input);

// Replaces each "%XX" (two hex digits) by its byte; any other '%' stays as it is.
std::string percent_decode(std::string_view input);

bool is_valid_utf8(std::string_view bytes) noexcept;

// UTF-8 decode with replacement as browsers do it: each maximal subpart of an ill-formed
// sequence becomes one U+FFFD. Valid input is returned unchanged.
void append_utf8_lossy(std::string& out, std::string_view bytes);
std::string utf8_decode_lossy(std::string_view bytes);

// percent_decode, then utf8_decode_lossy.
std::string percent_decode_utf8_lossy(std::string_view input);

}  // namespace quorvane::web
