#include "web/host.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "web/ascii.hpp"
#include "web/icu_availability.hpp"
#include "web/percent_encoding.hpp"
#include "web/utf16_buffer.hpp"

namespace quorvane::web {
namespace {

constexpr bool is_forbidden_host_code_point(char c) noexcept {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_code_point(char c) noexcept {
  return is_forbidden_host_code_point(c) || is_c0_control(c) || c == '%' || c == '\x7F';
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const noexcept { uidna_close(idna); }
};

// ICU documents a UTS #46 instance as safe for concurrent use once created, so one serves
// every thread for the life of the process.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) idna = nullptr;
    return std::unique_ptr<UIDNA, IdnaCloser>(idna);
  }();
  return instance.get();
}

// Errors that only the strict (DNS-length and hyphen) checks would raise; URL hosts allow them.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool starts_with_punycode_prefix(std::string_view label) noexcept {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// How the fast path treats each byte of a domain.
enum class DomainByte : std::uint8_t { keep, upper, forbidden, needs_idna };

constexpr std::array<DomainByte, 256> kDomainBytes = [] {
  std::array<DomainByte, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    if (!is_ascii(c) || c == '%') {
      table[byte] = DomainByte::needs_idna;
    } else if (is_forbidden_domain_code_point(c)) {
      table[byte] = DomainByte::forbidden;
    } else if (is_ascii_upper_alpha(c)) {
      table[byte] = DomainByte::upper;
    } else {
      table[byte] = DomainByte::keep;
    }
  }
  return table;
}();

enum class PlainDomain : std::uint8_t { appended, forbidden, needs_idna };

// Most hosts are ASCII without percent-escapes or "xn--" labels; IDNA would only lower-case
// them, so they are lower-cased here in one pass and ICU is left out. Nothing is appended
// unless the result is `appended`.
PlainDomain append_plain_domain(std::string& out, std::string_view input) {
  const std::size_t start = out.size();
  out.resize(start + input.size());
  char* const written = out.data() + start;
  bool label_start = true;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    switch (kDomainBytes[static_cast<unsigned char>(c)]) {
      case DomainByte::keep:
        written[i] = c;
        break;
      case DomainByte::upper:
        written[i] = ascii_lower(c);
        break;
      case DomainByte::forbidden:
        out.resize(start);
        // A combining mark further on may compose with it: '<' or '>' and U+0338 are U+226E
        // and U+226F under NFC, which IDNA allows. Only an all-ASCII host is refused here.
        return std::ranges::all_of(input.substr(i + 1), is_ascii<char>) ? PlainDomain::forbidden
                                                                        : PlainDomain::needs_idna;
      case DomainByte::needs_idna:
        out.resize(start);
        return PlainDomain::needs_idna;
    }
    if (label_start && starts_with_punycode_prefix(input.substr(i))) {
      out.resize(start);
      return PlainDomain::needs_idna;
    }
    label_start = c == '.';
  }
  return PlainDomain::appended;
}

// Converts valid UTF-8 to UTF-16 in `out`, which has room for utf8.size() + 1 units; returns
// the number of units written.
int32_t utf8_to_utf16(std::string_view utf8, UChar* out) noexcept {
  int32_t length = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t sequence_length = 1;
    char32_t code_point = lead;
    if (lead >= 0xF0) {
      sequence_length = 4;
      code_point = lead & 0x07U;
    } else if (lead >= 0xE0) {
      sequence_length = 3;
      code_point = lead & 0x0FU;
    } else if (lead >= 0xC0) {
      sequence_length = 2;
      code_point = lead & 0x1FU;
    }
    for (std::size_t k = 1; k < sequence_length && i + k < utf8.size(); ++k) {
      code_point = (code_point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3FU);
    }
    i += sequence_length;
    if (code_point < 0x10000) {
      out[length++] = static_cast<UChar>(code_point);
    } else {
      code_point -= 0x10000;
      out[length++] = static_cast<UChar>(0xD800 + (code_point >> 10));
      out[length++] = static_cast<UChar>(0xDC00 + (code_point & 0x3FF));
    }
  }
  return length;
}

using IdnaConversion = int32_t (*)(const UIDNA*, const UChar*, int32_t, UChar*, int32_t, UIDNAInfo*,
                                   UErrorCode*);

// One of ICU's UTS #46 name conversions into `out`, grown once if ICU asks for more room: the
// length written, or nothing when ICU fails or reports an error that URL hosts do not ignore.
std::optional<int32_t> convert_name(IdnaConversion conversion, const UIDNA* idna,
                                    std::u16string_view name, Utf16Buffer& out,
                                    std::uint32_t& errors) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const auto convert = [&] {
    return conversion(idna, name.data(), static_cast<int32_t>(name.size()), out.data(),
                      out.capacity(), &info, &status);
  };
  int32_t written = convert();
  if (status == U_BUFFER_OVERFLOW_ERROR && written > 0) {
    out.reserve(static_cast<std::size_t>(written));
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    written = convert();
  }
  errors = info.errors;
  if (U_FAILURE(status) || (errors & ~kIgnoredIdnaErrors) != 0 || written <= 0) {
    return std::nullopt;
  }
  return written;
}

// Since Unicode 15.1 UTS #46 refuses a label whose Punycode decodes to text that itself starts
// with "xn--" ("xn--xn--a--gua" decodes to "xn--a-" and U+00E4). ICU before 76 flags such text
// only for its hyphens in the third and fourth place, an error URL hosts ignore, so the labels
// of a result with that error are decoded again to look.
bool has_label_decoding_to_punycode_prefix(const UIDNA* idna, std::u16string_view ascii) {
  Utf16Buffer unicode(ascii.size());
  std::uint32_t errors = 0;
  const auto length = convert_name(uidna_nameToUnicode, idna, ascii, unicode, errors);
  // What ToASCII accepted decodes; should ICU disagree, the host is refused all the same.
  if (!length) return true;
  std::u16string_view name(unicode.data(), static_cast<std::size_t>(*length));
  while (true) {
    if (name.starts_with(u"xn--")) return true;
    const std::size_t dot = name.find(u'.');
    if (dot == std::u16string_view::npos) return false;
    name.remove_prefix(dot + 1);
  }
}

// UTS #46 §4.2 ToASCII through ICU's UTF-16 interface, which skips the internal string copies of
// its UTF-8 entry point, then the forbidden domain code point check. `domain` must be valid
// UTF-8.
//
// The mapping and validity data are ICU's: Unicode 15.0 in the ICU 72 this builds against on
// Debian 12 (U_UNICODE_VERSION), older than the UTS #46 the URL Standard and its IDNA test data
// follow, so code points assigned since then are refused as unassigned.
std::expected<void, UrlError> append_idna_to_ascii(std::string& out, std::string_view domain) {
  if (!icu_available()) return url_failure(UrlError::Kind::icu_unavailable);
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT32_MAX / 4)
    return url_failure(UrlError::Kind::invalid_domain);

  // UTF-16 never needs more units than UTF-8 has bytes (one more covers a cut-off sequence).
  Utf16Buffer source(domain.size() + 1);
  const int32_t source_length = utf8_to_utf16(domain, source.data());

  Utf16Buffer ascii(domain.size() * 2);
  std::uint32_t errors = 0;
  const auto length = convert_name(
      uidna_nameToASCII, idna,
      std::u16string_view(source.data(), static_cast<std::size_t>(source_length)), ascii, errors);
  if (!length) return url_failure(UrlError::Kind::invalid_domain);
  const std::u16string_view result(ascii.data(), static_cast<std::size_t>(*length));
  if ((errors & UIDNA_ERROR_HYPHEN_3_4) != 0 &&
      has_label_decoding_to_punycode_prefix(idna, result)) {
    return url_failure(UrlError::Kind::invalid_domain);
  }
  // ToASCII output without errors is ASCII; anything else is not a usable host.
  const std::size_t start = out.size();
  out.resize(start + result.size());
  for (std::size_t i = 0; i < result.size(); ++i) {
    const char16_t unit = result[i];
    if (unit >= 0x80 || is_forbidden_domain_code_point(static_cast<char>(unit))) {
      out.resize(start);
      return url_failure(unit >= 0x80 ? UrlError::Kind::invalid_domain
                                      : UrlError::Kind::invalid_host);
    }
    out[start + i] = static_cast<char>(unit);
  }
  return {};
}

// The few IDN hosts of a session come back on every navigation; remembering the last results
// per thread spares repeats the ICU call, which costs more than parsing the rest of a URL.
class IdnaCache {
 public:
  const std::string* find(std::string_view domain) const noexcept {
    for (const Entry& entry : entries_) {
      if (!entry.domain.empty() && entry.domain == domain) return &entry.ascii;
    }
    return nullptr;
  }

  void store(std::string_view domain, std::string_view ascii) {
    if (domain.size() > kMaxDomainLength) return;
    Entry& entry = entries_[next_];
    entry.domain.assign(domain);
    entry.ascii.assign(ascii);
    next_ = (next_ + 1) % entries_.size();
  }

 private:
  static constexpr std::size_t kMaxDomainLength = 255;
  struct Entry {
    std::string domain;
    std::string ascii;
  };
  std::array<Entry, 8> entries_;
  std::size_t next_ = 0;
};

// URL Standard §3.3 IDNA, domain to ASCII, of a valid UTF-8 domain, with forbidden domain code
// points rejected, appended to `out`.
std::expected<void, UrlError> append_domain_to_ascii(std::string& out, std::string_view domain) {
  switch (append_plain_domain(out, domain)) {
    case PlainDomain::appended:
      return {};
    case PlainDomain::forbidden:
      // No IDNA mapping turns an ASCII code point into an allowed one.
      return url_failure(UrlError::Kind::invalid_host);
    case PlainDomain::needs_idna:
      break;
  }
  thread_local IdnaCache cache;
  if (const std::string* cached = cache.find(domain)) {
    out += *cached;
    return {};
  }
  const std::size_t start = out.size();
  auto result = append_idna_to_ascii(out, domain);
  if (result) cache.store(domain, std::string_view(out).substr(start));
  return result;
}

// Result of parse_ipv4_number for a part that is no number.
constexpr std::uint64_t kNotANumber = ~std::uint64_t{0};

// URL Standard §3.5 Host parsing, IPv4 number parser: the value of one dotted part of an IPv4
// address in decimal, octal ("0" prefix) or hex ("0x"), or kNotANumber. Anything above 2^32 is
// reported as 2^32 since only "too big" matters.
std::uint64_t parse_ipv4_number(std::string_view input) noexcept {
  if (input.empty()) return kNotANumber;
  std::uint64_t radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kTooBig = std::uint64_t{1} << 32;
  std::uint64_t value = 0;
  for (const char c : input) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || static_cast<std::uint64_t>(digit) >= radix) return kNotANumber;
    value = value * radix + static_cast<std::uint64_t>(digit);
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

// URL Standard §3.5 Host parsing, ends in a number checker: a domain whose last label is a
// number is meant as an IPv4 address (or is an invalid one).
bool ends_in_a_number(std::string_view domain) noexcept {
  if (!domain.empty() && domain.back() == '.') {
    if (domain.size() == 1) return false;
    domain.remove_suffix(1);
  }
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (const char c : last) all_digits = all_digits && is_ascii_digit(c);
  return all_digits || parse_ipv4_number(last) != kNotANumber;
}

// URL Standard §3.5 Host parsing, opaque-host parser.
std::expected<HostKind, UrlError> append_opaque_host(std::string& out, std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_code_point(c)) return url_failure(UrlError::Kind::invalid_host);
  }
  append_percent_encoded(out, input, EncodeSet::c0_control);
  return input.empty() ? HostKind::empty : HostKind::opaque;
}

std::expected<HostKind, UrlError> append_special_host(std::string& out, std::string_view input) {
  const std::size_t start = out.size();
  if (input.find('%') == std::string_view::npos && is_valid_utf8(input)) {
    if (auto ascii = append_domain_to_ascii(out, input); !ascii)
      return std::unexpected(ascii.error());
  } else {
    const std::string domain = percent_decode_utf8_lossy(input);
    if (auto ascii = append_domain_to_ascii(out, domain); !ascii)
      return std::unexpected(ascii.error());
  }
  const std::string_view ascii_domain = std::string_view(out).substr(start);
  if (ascii_domain.empty()) return url_failure(UrlError::Kind::invalid_domain);
  if (!ends_in_a_number(ascii_domain)) return HostKind::domain;

  const auto address = parse_ipv4(ascii_domain);
  if (!address) return std::unexpected(address.error());
  out.resize(start);
  append_ipv4(out, *address);
  return HostKind::ipv4;
}

}  // namespace

std::string_view UrlError::message() const noexcept {
  switch (kind) {
    case Kind::missing_scheme:
      return "invalid URL: relative reference without a base URL";
    case Kind::missing_host:
      return "invalid URL: missing host";
    case Kind::invalid_host:
      return "invalid URL: forbidden character in host";
    case Kind::invalid_domain:
      return "invalid URL: domain name rejected by IDNA processing";
    case Kind::invalid_ipv4:
      return "invalid URL: malformed IPv4 address";
    case Kind::invalid_ipv6:
      return "invalid URL: malformed IPv6 address";
    case Kind::invalid_port:
      return "invalid URL: port is not a number from 0 to 65535";
    case Kind::too_long:
      return "invalid URL: too long";
    case Kind::icu_unavailable:
      return kIcuUnavailable;
  }
  return "invalid URL";
}

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  std::string out;
  const std::string repaired = is_valid_utf8(domain) ? std::string() : utf8_decode_lossy(domain);
  if (auto result = append_domain_to_ascii(out, repaired.empty() ? domain : repaired); !result) {
    return std::unexpected(result.error());
  }
  if (out.empty()) return url_failure(UrlError::Kind::invalid_domain);
  return out;
}

// URL Standard §3.5 Host parsing, IPv4 parser.
std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t part_start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i < input.size() && input[i] != '.') continue;
    if (count == numbers.size()) return url_failure(UrlError::Kind::invalid_ipv4);
    const std::uint64_t number = parse_ipv4_number(input.substr(part_start, i - part_start));
    if (number == kNotANumber) return url_failure(UrlError::Kind::invalid_ipv4);
    numbers[count++] = number;
    part_start = i + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return url_failure(UrlError::Kind::invalid_ipv4);
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count))))
    return url_failure(UrlError::Kind::invalid_ipv4);
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// URL Standard §3.5 Host parsing, IPv6 parser.
std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto invalid = [] { return url_failure(UrlError::Kind::invalid_ipv6); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid();
    p += 2;
    compress = ++piece;
  }
  while (p < input.size()) {
    if (piece == 8) return invalid();
    if (input[p] == ':') {
      if (compress) return invalid();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_digit_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // Embedded IPv4 in the last 32 bits.
      if (length == 0) return invalid();
      p -= length;
      if (piece > 6) return invalid();
      int numbers_seen = 0;
      while (p < input.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[p] != '.' || numbers_seen >= 4) return invalid();
          ++p;
        }
        if (!is_ascii_digit(at(p))) return invalid();
        while (is_ascii_digit(at(p))) {
          const auto digit = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = digit;
          } else if (*ipv4_piece == 0) {
            return invalid();
          } else {
            ipv4_piece = *ipv4_piece * 10 + digit;
          }
          if (*ipv4_piece > 255) return invalid();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid();
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p == input.size()) return invalid();
    } else if (p < input.size()) {
      return invalid();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid();
  }
  return address;
}

// URL Standard §3.6 Host serializing, IPv4 serializer.
void append_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    char digits[3];
    const auto end = std::to_chars(digits, digits + 3, (address >> shift) & 0xFF).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
    if (shift != 0) out += '.';
  }
}

// URL Standard §3.6 Host serializing, IPv6 serializer.
void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
  std::size_t compress = address.size();
  std::size_t longest = 1;
  for (std::size_t i = 0; i < address.size();) {
    std::size_t run = 0;
    while (i + run < address.size() && address[i + run] == 0) ++run;
    if (run > longest) {
      longest = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    char digits[4];
    const auto end = std::to_chars(digits, digits + 4, address[i], 16).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
    if (i != 7) out += ':';
  }
}

// URL Standard §3.5 Host parsing, host parser.
std::expected<HostKind, UrlError> append_host(std::string& out, std::string_view input,
                                              bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return url_failure(UrlError::Kind::invalid_ipv6);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    out += '[';
    append_ipv6(out, *address);
    out += ']';
    return HostKind::ipv6;
  }
  const std::size_t start = out.size();
  auto result = special ? append_special_host(out, input) : append_opaque_host(out, input);
  if (!result) out.resize(start);
  return result;
}

std::expected<Host, UrlError> parse_host(std::string_view input, bool special) {
  Host host{HostKind::none, {}};
  const auto kind = append_host(host.serialized, input, special);
  if (!kind) return std::unexpected(kind.error());
  host.kind = *kind;
  return host;
}

}  // namespace quorvane::web
