/*
 * Percent-encodes and percent-decodes byte strings, and checks or repairs UTF-8. Encoding looks
 * each byte up in a table built at compile time and copies unescaped stretches whole. Validation
 * and lossy decoding share one loop shape: skip an ASCII prefix, then classify the sequence that
 * follows by its signed length. Percent-decoding yields raw bytes that may not be UTF-8, so the
 * combined decoder runs the repair step after it.
 */
#include "web/percent_encoding.hpp"

#include <array>
#include <cstring>

#include "web/ascii.hpp"

namespace quorvane::web {
namespace {

// Holds only while form_urlencoded is the last enumerator and values run up from 0; a set numbered
// above it would index past the table.
constexpr int kEncodeSetCount = static_cast<int>(EncodeSet::form_urlencoded) + 1;

// in_encode_set as one lookup per byte.
constexpr std::array<std::array<bool, 256>, kEncodeSetCount> kEncodeTable = [] {
  std::array<std::array<bool, 256>, kEncodeSetCount> table{};
  for (int set = 0; set < kEncodeSetCount; ++set) {
    for (int byte = 0; byte < 256; ++byte) {
      table[set][byte] =
          in_encode_set(static_cast<EncodeSet>(set), static_cast<unsigned char>(byte));
    }
  }
  return table;
}();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or the length of its
// maximal ill-formed subpart negated (always at least 1 byte is consumed).
int utf8_sequence_length(std::string_view bytes) noexcept {
  // Reads the first byte unconditionally, so `bytes` must not be empty.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  int needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // These four leads narrow the range of the second byte: E0 and F0 to refuse overlong forms, ED
    // to refuse surrogates, F4 to stay within U+10FFFF.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return -1;
  }
  // A bad or absent byte is not counted, so the caller looks at it afresh: E2 82 41 gives -2, and
  // 41 is then read as 'A'.
  for (int seen = 1; seen <= needed; ++seen) {
    if (static_cast<std::size_t>(seen) >= bytes.size()) return -seen;
    const auto next = static_cast<unsigned char>(bytes[seen]);
    if (next < lower || next > upper) return -seen;
    // Only the second byte has a narrowed range; later ones may be anything from 80 to BF.
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

std::size_t ascii_prefix_length(std::string_view bytes) noexcept {
  std::size_t i = 0;
  // Eight bytes at a time: most URLs are ASCII from end to end.
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof(word));
    // A set top bit marks a non-ASCII byte somewhere in the word, whatever the byte order; the
    // loop below finds which one, and also handles a tail shorter than eight bytes.
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < bytes.size() && is_ascii(bytes[i])) ++i;
  return i;
}

}  // namespace

void append_percent_encoded_byte(std::string& out, unsigned char byte) {
  const char escaped[3] = {'%', ascii_upper_hex_digit(byte >> 4U), ascii_upper_hex_digit(byte)};
  out.append(escaped, 3);
}

// URL Standard §1.3 Percent-encoded bytes, percent-encode after encoding (the input is UTF-8
// already).
void append_percent_encoded(std::string& out, std::string_view input, EncodeSet set) {
  // `input` must not view `out`, since appending may reallocate the buffer that `run` and `end`
  // point into.
  const std::array<bool, 256>& encoded = kEncodeTable[static_cast<int>(set)];
  const char* run = input.data();
  const char* const end = input.data() + input.size();
  for (const char* c = run; c != end; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (!encoded[byte]) continue;
    out.append(run, static_cast<std::size_t>(c - run));
    append_percent_encoded_byte(out, byte);
    run = c + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  append_percent_encoded(out, input, set);
  return out;
}

// URL Standard §1.3 Percent-encoded bytes, percent-encode after encoding with the
// application/x-www-form-urlencoded set and spaceAsPlus.
std::string form_urlencode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  std::size_t run_start = 0;
  // Runs one step past the end so that the text after the last space is flushed too; that step
  // adds no '+'. "a b" becomes "a", '+', "b".
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i < input.size() && input[i] != ' ') continue;
    append_percent_encoded(out, input.substr(run_start, i - run_start), EncodeSet::form_urlencoded);
    if (i < input.size()) out += '+';
    run_start = i + 1;
  }
  return out;
}

// URL Standard §1.3 Percent-encoded bytes, percent-decode.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // An incomplete or non-hex escape stays as written, and only its '%' is consumed, so "%%41"
    // gives "%A". Decoded output is not scanned again: "%2541" gives "%41".
    if (input[i] == '%' && i + 2 < input.size()) {
      const int high = hex_digit_value(input[i + 1]);
      const int low = hex_digit_value(input[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>((high << 4) | low);
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    i += ascii_prefix_length(bytes.substr(i));
    // Needed before the call below, which cannot take an empty view.
    if (i == bytes.size()) return true;
    const int length = utf8_sequence_length(bytes.substr(i));
    if (length < 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

// Encoding Standard §8.1.1 UTF-8 decoder, with the replacement error mode.
void append_utf8_lossy(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t ascii = ascii_prefix_length(bytes.substr(i));
    out.append(bytes.data() + i, ascii);
    i += ascii;
    if (i == bytes.size()) break;
    const int length = utf8_sequence_length(bytes.substr(i));
    if (length > 0) {
      out.append(bytes.data() + i, static_cast<std::size_t>(length));
      i += static_cast<std::size_t>(length);
    } else {
      // One replacement stands for the whole ill-formed part, not for each of its bytes.
      out += kReplacement;
      i += static_cast<std::size_t>(-length);
    }
  }
}

std::string utf8_decode_lossy(std::string_view bytes) {
  std::string out;
  // A starting size only: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

std::string percent_decode_utf8_lossy(std::string_view input) {
  // Escapes are undone first because one character may span several: "%C3%A9" must become C3 A9
  // before it can be read as U+00E9.
  return utf8_decode_lossy(percent_decode(input));
}

}  // namespace quorvane::web
