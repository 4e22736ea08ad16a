#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "web/host.hpp"

namespace quorvane::web {

// A parsed URL; parse_url makes them. The serialization is held in one string and every
// accessor returns a view into it, so reading components never allocates.
class Url {
 public:
  // Full serialization, e.g. "https://user@example.com:8443/a/b?q=1#top".
  std::string_view href() const noexcept { return href_; }

  // Lower-case scheme without the colon: "https".
  std::string_view scheme() const noexcept {
    return std::string_view(href_).substr(0, scheme_end_);
  }
  // http, https, ws, wss, ftp or file.
  bool is_special() const noexcept { return scheme_type_ != SchemeType::other; }

  bool has_host() const noexcept { return host_kind_ != HostKind::none; }
  HostKind host_kind() const noexcept { return host_kind_; }
  // Serialized host: ASCII domain, dotted IPv4, bracketed IPv6, opaque host; empty for an
  // empty or missing host.
  std::string_view host() const noexcept { return slice(host_begin_, host_end_); }
  // Explicit port; nullopt when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const noexcept { return port_; }

  // Serialized path: "/a/b" for hierarchical URLs, the opaque text for "mailto:x" style URLs.
  std::string_view path() const noexcept { return slice(path_begin_, path_end_); }
  bool has_opaque_path() const noexcept { return opaque_path_; }

  // Without the leading '?' / '#'; nullopt when absent (as opposed to present but empty).
  std::optional<std::string_view> query() const noexcept;
  std::optional<std::string_view> fragment() const noexcept;

  bool has_credentials() const noexcept;
  std::string_view username() const noexcept;
  std::string_view password() const noexcept;

  // ASCII serialization of the origin: "https://example.com:8443", or "null" when opaque.
  std::string origin() const;

  // The attribute values of the browser URL object, as web-platform-tests compare them:
  // protocol ("https:"), hostname, host_and_port (the object's "host": hostname plus ":port"),
  // port_text (its "port": "" when none), pathname, search ("?q" or "") and hash ("#f" or "").
  // href, username, password and origin are the accessors above.
  std::string_view protocol() const noexcept {
    return std::string_view(href_).substr(0, scheme_end_ + 1);
  }
  std::string_view hostname() const noexcept { return host(); }
  std::string_view host_and_port() const noexcept { return slice(host_begin_, authority_end_); }
  std::string_view port_text() const noexcept;
  std::string_view pathname() const noexcept { return path(); }
  std::string_view search() const noexcept;
  std::string_view hash() const noexcept;

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  friend class UrlParser;

  enum class SchemeType : std::uint8_t { other, http, https, ws, wss, ftp, file };

  Url() = default;

  std::string_view slice(std::uint32_t begin, std::uint32_t end) const noexcept {
    return std::string_view(href_).substr(begin, end - begin);
  }

  // scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" query]
  // ["#" fragment]. Without a host, every authority offset equals scheme_end_ + 1. "/." only
  // appears for a host-less path starting with "//", which would otherwise read as a host.
  std::string href_;
  std::uint32_t scheme_end_ = 0;    // the ':'
  std::uint32_t username_end_ = 0;  // ':' before the password, '@', or host_begin_
  std::uint32_t host_begin_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t authority_end_ = 0;  // after the port
  std::uint32_t path_begin_ = 0;
  std::uint32_t path_end_ = 0;   // '?' or query_end_
  std::uint32_t query_end_ = 0;  // '#' or end
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::none;
  SchemeType scheme_type_ = SchemeType::other;
  bool opaque_path_ = false;
};

// Parses `input` the way browsers do (WHATWG URL parsing), optionally against `base`.
// `input` is read as UTF-8; invalid sequences are taken as U+FFFD, as a browser's decoder
// would have delivered them.
std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace quorvane::web
