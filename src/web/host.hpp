#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::web {

// Why a URL or host did not parse. Cheap to copy; the message is static text.
struct UrlError {
  enum class Kind : std::uint8_t {
    missing_scheme,   // relative reference without a usable base
    missing_host,     // special URL or credentials/port without a host
    invalid_host,     // forbidden code point in a host
    invalid_domain,   // IDNA processing rejected the domain
    invalid_ipv4,     // host ends in a number but is no IPv4 address
    invalid_ipv6,     // bracketed host is no IPv6 address
    invalid_port,     // port is not a number up to 65535
    too_long,         // input beyond what the 32-bit component offsets hold
    icu_unavailable,  // the domain needs IDNA processing, and this system has no ICU
  };

  Kind kind;

  std::string_view message() const noexcept;
  friend bool operator==(const UrlError&, const UrlError&) = default;
};

// A failure of this kind, as the parsers return it.
inline std::unexpected<UrlError> url_failure(UrlError::Kind kind) {
  return std::unexpected(UrlError{kind});
}

enum class HostKind : std::uint8_t {
  none,    // no host at all ("mailto:x", "sc:/path")
  empty,   // present but empty ("file:///x", "sc:///x")
  domain,  // ASCII domain after IDNA processing
  ipv4,
  ipv6,
  opaque,  // host of a non-special URL, percent-encoded but otherwise as written
};

struct Host {
  HostKind kind;
  std::string serialized;  // IPv6 in brackets
};

// Parses `input` as the host of a special URL (`special`: http, https, ws, wss, ftp, file) or
// of any other URL, and appends its serialization to `out`. On failure `out` is unchanged.
// `input` is not percent-decoded by the caller; invalid UTF-8 in it is read as U+FFFD.
std::expected<HostKind, UrlError> append_host(std::string& out, std::string_view input,
                                              bool special);

std::expected<Host, UrlError> parse_host(std::string_view input, bool special);

// IDNA "domain to ASCII" (UTS #46, non-transitional, CheckBidi and CheckJoiners, no STD3
// rules, no hyphen or DNS length checks) of a UTF-8 domain, then rejection of code points no
// domain may hold (forbidden host code points, C0 controls, '%', DEL). All-ASCII domains
// without an "xn--" label are only lower-cased; ICU handles the rest, which fails with
// icu_unavailable on a system without ICU.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input);
std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view input);

void append_ipv4(std::string& out, std::uint32_t address);
// Compressed form without brackets: lower-case hex, the first longest run of two or more
// zero pieces as "::".
void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address);

}  // namespace quorvane::web
