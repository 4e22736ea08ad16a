/*
 * Turns URL text into a Url, which is one normalized string plus offsets marking its components.
 * parse_url repairs and trims the text, then a single-use UrlParser reads it with the cursor p_,
 * appends to out_ and records offsets into out_ as it goes. Its step functions hand over to one
 * another in component order, from scheme through authority and path to query and fragment, so a
 * component is complete before the next begins. finish turns that state into a Url, and the
 * accessors at the end slice components back out by offset.
 */
#include "web/url.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "web/ascii.hpp"
#include "web/percent_encoding.hpp"

namespace quorvane::web {
namespace {

// Component offsets are 32-bit; percent-encoding can triple the input, so stay well below.
constexpr std::size_t kMaxInputLength = std::size_t{1} << 30;

// "C:" or "C|"
bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The drive must be a whole segment, so the byte after it has to be a delimiter or the end: "C|/x"
// and "C:?q" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char next = s[2];
  return next == '/' || next == '\\' || next == '?' || next == '#';
}

// "/C:" or "/C:/..." as the start of a serialized path.
bool starts_with_normalized_drive_letter_segment(std::string_view path) noexcept {
  // Testing ':' alone is enough here because path() has already rewritten "C|" to "C:" in the
  // first segment of a file URL.
  return path.size() >= 3 && path[0] == '/' && is_ascii_alpha(path[1]) && path[2] == ':' &&
         (path.size() == 3 || path[3] == '/');
}

// 1 for ".", 2 for "..", with "%2e" standing for a dot; 0 for any other segment.
int dot_segment_length(std::string_view segment) noexcept {
  int dots = 0;
  std::size_t i = 0;
  while (i < segment.size()) {
    if (segment[i] == '.') {
      ++i;
    } else if (segment.size() - i >= 3 && segment[i] == '%' && segment[i + 1] == '2' &&
               ascii_lower(segment[i + 2]) == 'e') {
      i += 3;
    } else {
      return 0;
    }
    // A third dot makes it an ordinary name: ".%2E" gives 2, "..." gives 0. An empty segment skips
    // the loop and also gives 0, so it is kept in the path.
    if (++dots > 2) return 0;
  }
  return dots;
}

// What append_path_segment does with an input byte: take it as is, write it as %XX, or stop in
// front of it.
enum class PathByte : std::uint8_t { copy, encode, end_segment };
using PathBytes = std::array<PathByte, 256>;

constexpr PathBytes make_path_bytes(bool special) {
  PathBytes bytes{};
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // The delimiters must be tested before the encode set, because '?' and '#' are in that set too
    // and would otherwise be encoded instead of ending the segment. A backslash separates segments
    // for special schemes and is copied for others.
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
      bytes[byte] = PathByte::end_segment;
    } else if (in_encode_set(EncodeSet::path, static_cast<unsigned char>(byte))) {
      bytes[byte] = PathByte::encode;
    } else {
      bytes[byte] = PathByte::copy;
    }
  }
  return bytes;
}

// Both tables are computed at compile time, so the path loop needs one lookup per byte. '%' is not
// in the path set, so escapes already in the input pass through unchanged.
constexpr PathBytes kSpecialPathBytes = make_path_bytes(true);
constexpr PathBytes kOtherPathBytes = make_path_bytes(false);

struct InputTraits {
  bool non_ascii = false;
  bool tab_or_newline = false;
};

// One pass to learn whether the input needs UTF-8 checking or tab/newline removal, which
// typical URLs need neither of.
InputTraits scan_input(std::string_view input) noexcept {
  InputTraits traits;
  const auto note = [&traits](char c) {
    traits.non_ascii |= !is_ascii(c);
    traits.tab_or_newline |= is_ascii_tab_or_newline(c);
  };
  // The test subtracts 0x0E from eight bytes at once. A tab, 0x09, wraps to 0xFB and so shows a
  // high bit, while a byte from 0x0E to 0x7F stays below 0x80. A borrow may also flag the
  // neighbour of a low byte, which does no harm because note() checks each byte of a flagged word
  // exactly.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= input.size(); i += 8) {
    std::uint64_t word;
    // memcpy reads the word without needing alignment. Byte order does not matter, as the test
    // asks just whether some byte in the word matches.
    std::memcpy(&word, input.data() + i, sizeof(word));
    // A high bit, or a byte below 0x0E (where tab, LF and CR are), somewhere in these eight.
    if (((word | ((word - kOnes * 0x0E) & ~word)) & kHighBits) == 0) continue;
    for (std::size_t j = i; j < i + 8; ++j) note(input[j]);
    // With both flags set, the rest of the input can't change the result.
    if (traits.non_ascii && traits.tab_or_newline) return traits;
  }
  for (; i < input.size(); ++i) note(input[i]);
  return traits;
}

}  // namespace

// URL Standard §4.4 URL parsing, the basic URL parser (without a state override). It builds
// the serialization (§4.5 URL serializing) front to back while it reads the input once, keeping
// the component offsets as it goes; relative references copy the needed components from the
// base's string.
class UrlParser {
 public:
  // The input is held as a view and the base as a pointer, so both must outlive run(). finish()
  // moves out_ away, so a parser is good for one run.
  UrlParser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  std::expected<Url, UrlError> run();

 private:
  using Status = std::expected<void, UrlError>;
  using SchemeType = Url::SchemeType;
  static constexpr std::size_t npos = std::string_view::npos;

  static SchemeType classify_scheme(std::string_view scheme) noexcept;
  static std::optional<std::uint16_t> default_port(SchemeType type) noexcept;

  bool special() const noexcept { return type_ != SchemeType::other; }
  bool at_end() const noexcept { return p_ >= in_.size(); }
  bool at(char c) const noexcept { return p_ < in_.size() && in_[p_] == c; }
  bool at_any_slash() const noexcept { return at('/') || at('\\'); }

  std::size_t scheme_length() const noexcept;
  Status scheme(std::size_t length);
  Status no_scheme();
  Status relative();
  Status authority();
  Status port(std::string_view digits);
  Status file();
  Status file_host();
  Status path_start();
  Status path();
  // Copies the path segment at p_ percent-encoded; returns where the segment ends.
  std::size_t append_path_segment(const PathBytes& bytes);
  Status opaque_path();
  Status query();
  Status fragment();

  // Called for special schemes, where a run of slashes and backslashes of any length introduces
  // the authority.
  void skip_slashes() noexcept {
    while (at_any_slash()) ++p_;
  }
  void set_null_host();
  // Call this once the authority, port included, is in out_. path_begin_ then serves as the floor
  // below which shorten_path and opaque_path do not cut.
  void begin_path() { authority_end_ = path_begin_ = out_.size(); }
  void copy_base_authority();
  void copy_base_path() { out_.append(base_->path()); }
  void copy_base_query();
  void shorten_path();
  std::expected<Url, UrlError> finish();

  std::string_view in_;
  // Index in in_ of the next unread byte. The offsets below index out_ instead, and the two drift
  // apart as soon as something is encoded, dropped or copied from the base.
  std::size_t p_ = 0;
  const Url* base_;

  std::string out_;
  SchemeType type_ = SchemeType::other;
  std::size_t scheme_end_ = 0;
  std::size_t username_end_ = 0;
  std::size_t host_begin_ = 0;
  std::size_t host_end_ = 0;
  std::size_t authority_end_ = 0;
  std::size_t path_begin_ = 0;
  // npos means absent. A component that is present but empty still has an offset, because its '?'
  // or '#' is written.
  std::size_t query_begin_ = npos;
  std::size_t fragment_begin_ = npos;
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::none;
  bool opaque_path_ = false;
};

// Compares exactly, so the caller must pass the scheme in lower case.
Url::SchemeType UrlParser::classify_scheme(std::string_view scheme) noexcept {
  using enum SchemeType;
  if (scheme == "http") return http;
  if (scheme == "https") return https;
  if (scheme == "ws") return ws;
  if (scheme == "wss") return wss;
  if (scheme == "ftp") return ftp;
  if (scheme == "file") return file;
  return other;
}

std::optional<std::uint16_t> UrlParser::default_port(SchemeType type) noexcept {
  using enum SchemeType;
  switch (type) {
    case http:
    case ws:
      return 80;
    case https:
    case wss:
      return 443;
    case ftp:
      return 21;
    case file:
    case other:
      break;
  }
  return std::nullopt;
}

std::expected<Url, UrlError> UrlParser::run() {
  out_.reserve(in_.size() + (base_ != nullptr ? base_->href().size() : 0) + 8);
  const std::size_t length = scheme_length();
  const Status status = length > 0 ? scheme(length) : no_scheme();
  if (!status) return std::unexpected(status.error());
  return finish();
}

// Returns the index of the ':' that ends the scheme, or 0 for none, which is unambiguous because a
// scheme has at least one letter. "a/b:c" gives 0 at the '/', but "localhost:80" gives 9 and is
// read as scheme "localhost".
std::size_t UrlParser::scheme_length() const noexcept {
  if (in_.empty() || !is_ascii_alpha(in_[0])) return 0;
  for (std::size_t i = 1; i < in_.size(); ++i) {
    const char c = in_[i];
    if (c == ':') return i;
    if (!is_ascii_alphanumeric(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

UrlParser::Status UrlParser::scheme(std::size_t length) {
  // Lower-casing comes first because both the classification and the comparison with the base's
  // scheme below read the scheme back from out_.
  for (const char c : in_.substr(0, length)) out_ += ascii_lower(c);
  scheme_end_ = length;
  out_ += ':';
  type_ = classify_scheme(std::string_view(out_).substr(0, length));
  p_ = length + 1;

  if (type_ == SchemeType::file) return file();
  if (special()) {
    // A special scheme equal to the base's, without "//", is a relative reference: "http:x"
    // against an http base resolves as "x". With another base or none, the same text names the
    // host "x".
    if (base_ != nullptr && base_->scheme() == std::string_view(out_).substr(0, length)) {
      if (in_.substr(p_).starts_with("//")) {
        skip_slashes();
        return authority();
      }
      return relative();
    }
    skip_slashes();
    return authority();
  }
  if (at('/')) {
    ++p_;
    if (at('/')) {
      ++p_;
      return authority();
    }
    set_null_host();
    return path();
  }
  set_null_host();
  return opaque_path();
}

UrlParser::Status UrlParser::no_scheme() {
  if (base_ == nullptr) return url_failure(UrlError::Kind::missing_scheme);
  out_.append(base_->protocol());
  scheme_end_ = base_->scheme_end_;
  type_ = base_->scheme_type_;
  if (base_->has_opaque_path()) {
    // An opaque path has no segments to resolve against, so just a fragment can be applied to such
    // a base. Even an empty input fails.
    if (!at('#')) return url_failure(UrlError::Kind::missing_scheme);
    // The host offsets have to be set before the base path is appended, since they record the
    // current end of out_.
    set_null_host();
    opaque_path_ = true;
    copy_base_path();
    copy_base_query();
    return fragment();
  }
  if (type_ == SchemeType::file) return file();
  return relative();
}

UrlParser::Status UrlParser::relative() {
  if (at('/') || (special() && at('\\'))) {
    ++p_;
    if (special() && at_any_slash()) {
      skip_slashes();
      return authority();
    }
    if (at('/')) {
      ++p_;
      return authority();
    }
    // An absolute path keeps the base's authority and drops its path and query.
    copy_base_authority();
    return path();
  }
  copy_base_authority();
  copy_base_path();
  // An empty reference, like one that starts with '#', keeps the base's query. The base's fragment
  // is not carried over.
  if (at_end()) {
    copy_base_query();
    return {};
  }
  if (at('?')) return query();
  if (at('#')) {
    copy_base_query();
    return fragment();
  }
  // Drops the base's last segment so that path() can append in its place: "b" against "/a/x" goes
  // through "/a" to "/a/b".
  shorten_path();
  return path();
}

UrlParser::Status UrlParser::authority() {
  out_ += "//";
  const std::size_t username_begin = out_.size();
  std::size_t end = p_;
  std::size_t at_sign = npos;
  for (; end < in_.size(); ++end) {
    const char c = in_[end];
    if (c == '@') {
      // Overwritten at each '@', so the last one wins: "u@v@h" has the user "u%40v" and the host
      // "h".
      at_sign = end - p_;
    } else if (c == '/' || c == '?' || c == '#' || (c == '\\' && special())) {
      break;
    }
  }
  const std::string_view authority_text = in_.substr(p_, end - p_);
  std::string_view host_and_port = authority_text;

  // Everything up to the last '@' is userinfo; earlier '@'s belong to it, percent-encoded.
  if (at_sign != npos) {
    const std::string_view userinfo = authority_text.substr(0, at_sign);
    const std::size_t colon = userinfo.find(':');
    append_percent_encoded(out_, userinfo.substr(0, colon), EncodeSet::userinfo);
    username_end_ = out_.size();
    // An empty password loses its ':', so "u:@h" becomes "u@h". If the user name is empty as well,
    // nothing was written and the '@' below is left out too.
    if (colon != npos && colon + 1 < userinfo.size()) {
      out_ += ':';
      append_percent_encoded(out_, userinfo.substr(colon + 1), EncodeSet::userinfo);
    }
    if (out_.size() != username_begin) out_ += '@';
    host_and_port = authority_text.substr(at_sign + 1);
    if (host_and_port.empty()) return url_failure(UrlError::Kind::missing_host);
  } else {
    username_end_ = out_.size();
  }
  host_begin_ = out_.size();

  // The port starts at the first ':' outside an IPv6 literal's brackets.
  std::size_t colon = npos;
  // Without this flag the colons inside "[::1]:8080" would be taken for the port separator. With
  // it the colon is found at index 5.
  bool in_brackets = false;
  for (std::size_t i = 0; i < host_and_port.size(); ++i) {
    const char c = host_and_port[i];
    if (c == ':' && !in_brackets) {
      colon = i;
      break;
    }
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
  }
  const std::string_view host_text = host_and_port.substr(0, colon);
  if (host_text.empty() && (colon != npos || special()))
    return url_failure(UrlError::Kind::missing_host);

  const auto kind = append_host(out_, host_text, special());
  if (!kind) return std::unexpected(kind.error());
  host_kind_ = *kind;
  // Must be taken before port() appends ":port", while begin_path() must come after it so that
  // authority_end_ covers the port.
  host_end_ = out_.size();
  if (colon != npos) {
    if (Status status = port(host_and_port.substr(colon + 1)); !status) return status;
  }
  begin_path();
  p_ = end;
  return path_start();
}

UrlParser::Status UrlParser::port(std::string_view digits) {
  if (digits.empty()) return {};
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (!is_ascii_digit(c)) return url_failure(UrlError::Kind::invalid_port);
    // Capping at 65536 keeps a long run of digits from wrapping around to a valid port, and leaves
    // the value recognizably out of range. Leading zeros are harmless: "00080" gives 80.
    value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
  }
  if (value > 65535) return url_failure(UrlError::Kind::invalid_port);
  if (default_port(type_) == value) return {};
  port_ = static_cast<std::uint16_t>(value);
  out_ += ':';
  char text[5];
  const char* const text_end = std::to_chars(text, text + sizeof(text), value).ptr;
  out_.append(text, static_cast<std::size_t>(text_end - text));
  return {};
}

UrlParser::Status UrlParser::file() {
  const bool base_is_file = base_ != nullptr && base_->scheme_type_ == SchemeType::file;
  bool after_one_slash = false;
  if (at_any_slash()) {
    ++p_;
    if (at_any_slash()) {
      ++p_;
      return file_host();
    }
    after_one_slash = true;
  }
  out_ += "//";
  username_end_ = host_begin_ = out_.size();
  if (base_is_file) {
    out_.append(base_->host());
    host_kind_ = base_->host_kind_;
  } else {
    host_kind_ = HostKind::empty;
  }
  host_end_ = out_.size();
  begin_path();
  if (!base_is_file) return path();

  const std::string_view rest = in_.substr(p_);
  if (after_one_slash) {
    // "file:/x" against a base on a drive stays on that drive.
    if (!starts_with_windows_drive_letter(rest) &&
        starts_with_normalized_drive_letter_segment(base_->path())) {
      // Takes just "/C:" from the base. Since out_ is then past path_begin_, path() does not treat
      // the next segment as the first one, where a drive letter would be normalized.
      out_.append(base_->path().substr(0, 3));
    }
    return path();
  }
  copy_base_path();
  if (at_end()) {
    copy_base_query();
    return {};
  }
  if (at('?')) return query();
  if (at('#')) {
    copy_base_query();
    return fragment();
  }
  if (starts_with_windows_drive_letter(rest)) {
    // A reference with its own drive replaces the whole base path, but the base's host stays.
    out_.resize(path_begin_);
  } else {
    shorten_path();
  }
  return path();
}

UrlParser::Status UrlParser::file_host() {
  std::size_t end = p_;
  while (end < in_.size()) {
    const char c = in_[end];
    if (c == '/' || c == '\\' || c == '?' || c == '#') break;
    ++end;
  }
  const std::string_view buffer = in_.substr(p_, end - p_);
  out_ += "//";
  username_end_ = host_begin_ = out_.size();
  host_kind_ = HostKind::empty;
  if (is_windows_drive_letter(buffer)) {
    // "file://C:/x": the drive letter is the first path segment, not a host.
    host_end_ = out_.size();
    // p_ still points at the drive letter, so path() reads it again as the first segment and turns
    // "C|" into "C:".
    begin_path();
    return path();
  }
  if (!buffer.empty()) {
    const auto kind = append_host(out_, buffer, true);
    if (!kind) return std::unexpected(kind.error());
    host_kind_ = *kind;
    if (std::string_view(out_).substr(host_begin_) == "localhost") {
      out_.resize(host_begin_);
      host_kind_ = HostKind::empty;
    }
  }
  host_end_ = out_.size();
  begin_path();
  p_ = end;
  return path_start();
}

UrlParser::Status UrlParser::path_start() {
  if (special()) {
    if (at_any_slash()) ++p_;
    return path();
  }
  if (at('?')) return query();
  if (at('#')) return fragment();
  if (at('/')) {
    ++p_;
    return path();
  }
  return {};
}

// Expects p_ just past any leading slash. Each segment is written first and rolled back to
// segment_out if it proves to be a dot segment.
UrlParser::Status UrlParser::path() {
  const PathBytes& bytes = special() ? kSpecialPathBytes : kOtherPathBytes;
  for (;;) {
    const std::size_t segment_out = out_.size();
    const bool first_segment = segment_out == path_begin_;
    out_ += '/';
    const std::size_t end = append_path_segment(bytes);
    const std::string_view segment = in_.substr(p_, end - p_);
    const bool more = end < in_.size() && (in_[end] == '/' || in_[end] == '\\');
    if (const int dots = dot_segment_length(segment); dots > 0) {
      out_.resize(segment_out);
      // For "a/../b", "/.." is cut off, shorten_path removes "/a", and "/b" follows. If the dots
      // come last, the '/' added below keeps the path a directory: "a/." gives "/a/" and "a/.."
      // gives "/".
      if (dots == 2) shorten_path();
      if (!more) out_ += '/';
    } else if (type_ == SchemeType::file && first_segment && is_windows_drive_letter(segment)) {
      // The segment was copied as '/', letter, separator, so index 2 is the ':' or '|'.
      out_[segment_out + 2] = ':';
    }
    p_ = end;
    if (!more) break;
    ++p_;
  }
  if (at('?')) return query();
  if (at('#')) return fragment();
  return {};
}

std::size_t UrlParser::append_path_segment(const PathBytes& bytes) {
  const char* const input = in_.data();
  const char* const stop = input + in_.size();
  // Bytes to be copied gather in a run that is appended in one go when a byte needs encoding or
  // the segment ends.
  const char* run = input + p_;
  const char* c = run;
  for (; c != stop; ++c) {
    const PathByte kind = bytes[static_cast<unsigned char>(*c)];
    if (kind == PathByte::copy) continue;
    if (kind == PathByte::end_segment) break;
    out_.append(run, static_cast<std::size_t>(c - run));
    append_percent_encoded_byte(out_, static_cast<unsigned char>(*c));
    run = c + 1;
  }
  out_.append(run, static_cast<std::size_t>(c - run));
  return static_cast<std::size_t>(c - input);
}

UrlParser::Status UrlParser::opaque_path() {
  opaque_path_ = true;
  std::size_t end = p_;
  while (end < in_.size() && in_[end] != '?' && in_[end] != '#') ++end;
  // This set leaves spaces alone, which is why the loop below has some to remove: "foo:x  ?q"
  // becomes "foo:x?q".
  append_percent_encoded(out_, in_.substr(p_, end - p_), EncodeSet::c0_control);
  // Spaces before a query or fragment are not kept in an opaque path.
  while (out_.size() > path_begin_ && out_.back() == ' ') out_.pop_back();
  p_ = end;
  if (at('?')) return query();
  if (at('#')) return fragment();
  return {};
}

UrlParser::Status UrlParser::query() {
  query_begin_ = out_.size();
  out_ += '?';
  ++p_;
  // Just '#' ends a query, so further '?' bytes belong to it.
  std::size_t end = in_.find('#', p_);
  if (end == npos) end = in_.size();
  append_percent_encoded(out_, in_.substr(p_, end - p_),
                         special() ? EncodeSet::special_query : EncodeSet::query);
  p_ = end;
  if (at('#')) return fragment();
  return {};
}

UrlParser::Status UrlParser::fragment() {
  fragment_begin_ = out_.size();
  out_ += '#';
  ++p_;
  append_percent_encoded(out_, in_.substr(std::min(p_, in_.size())), EncodeSet::fragment);
  p_ = in_.size();
  return {};
}

void UrlParser::set_null_host() {
  username_end_ = host_begin_ = host_end_ = out_.size();
  host_kind_ = HostKind::none;
  begin_path();
}

void UrlParser::copy_base_authority() {
  if (!base_->has_host()) {
    set_null_host();
    return;
  }
  const std::size_t base_authority = base_->scheme_end_ + 1u;
  // The base's offsets are moved by the distance between the two insertion points. out_ must hold
  // nothing but the scheme and its ':' here.
  const std::size_t shift = out_.size() - base_authority;
  out_.append(base_->href_, base_authority, base_->authority_end_ - base_authority);
  username_end_ = base_->username_end_ + shift;
  host_begin_ = base_->host_begin_ + shift;
  host_end_ = base_->host_end_ + shift;
  host_kind_ = base_->host_kind_;
  // No default-port check is needed: the base has the same scheme, and port() already dropped a
  // default there.
  port_ = base_->port_;
  begin_path();
}

void UrlParser::copy_base_query() {
  if (const auto base_query = base_->query()) {
    query_begin_ = out_.size();
    out_ += '?';
    // The base's query is already encoded and is copied as it stands. An empty one still brings
    // its '?'.
    out_.append(*base_query);
  }
}

void UrlParser::shorten_path() {
  const std::string_view current = std::string_view(out_).substr(path_begin_);
  // A lone drive such as "/C:" is kept, so ".." cannot climb above it.
  if (type_ == SchemeType::file && current.size() == 3 &&
      starts_with_normalized_drive_letter_segment(current)) {
    return;
  }
  if (current.empty()) return;
  // Cuts at the last '/' and removes it too: "/a/b" becomes "/a", and so does "/a/". A non-empty
  // path here starts with '/', so rfind finds one.
  out_.resize(path_begin_ + current.rfind('/'));
}

std::expected<Url, UrlError> UrlParser::finish() {
  std::size_t path_end = query_begin_ != npos      ? query_begin_
                         : fragment_begin_ != npos ? fragment_begin_
                                                   : out_.size();
  // A host-less path starting with "//" would read back as a host; "/." keeps it a path (URL
  // Standard §4.5 URL serializing).
  if (host_kind_ == HostKind::none && !opaque_path_ && path_end - path_begin_ >= 2 &&
      out_.compare(path_begin_, 2, "//") == 0) {
    // "foo:/..//x" reduces to the path "//x" and is written "foo:/.//x". path_begin_ moves past
    // the inserted "/.", so path() still returns "//x", and the later offsets move by the same 2.
    out_.insert(path_begin_, "/.");
    path_begin_ += 2;
    path_end += 2;
    if (fragment_begin_ != npos) fragment_begin_ += 2;
  }
  // The cap in parse_url covers the input alone; text copied from the base adds to it, so the
  // total is checked before the offsets are narrowed to 32 bits.
  if (out_.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return url_failure(UrlError::Kind::too_long);
  }
  Url url;
  url.scheme_end_ = static_cast<std::uint32_t>(scheme_end_);
  url.username_end_ = static_cast<std::uint32_t>(username_end_);
  url.host_begin_ = static_cast<std::uint32_t>(host_begin_);
  url.host_end_ = static_cast<std::uint32_t>(host_end_);
  url.authority_end_ = static_cast<std::uint32_t>(authority_end_);
  url.path_begin_ = static_cast<std::uint32_t>(path_begin_);
  url.path_end_ = static_cast<std::uint32_t>(path_end);
  url.query_end_ =
      static_cast<std::uint32_t>(fragment_begin_ != npos ? fragment_begin_ : out_.size());
  url.port_ = port_;
  url.host_kind_ = host_kind_;
  url.scheme_type_ = type_;
  url.opaque_path_ = opaque_path_;
  // Moved last, because query_end_ above still reads out_.size().
  url.href_ = std::move(out_);
  return url;
}

std::optional<std::string_view> Url::query() const noexcept {
  // Equal offsets mean that there is no '?'. A lone '?' takes one byte, so it yields an empty view
  // rather than nullopt.
  if (query_end_ == path_end_) return std::nullopt;
  return slice(path_end_ + 1, query_end_);
}

std::optional<std::string_view> Url::fragment() const noexcept {
  if (query_end_ == href_.size()) return std::nullopt;
  return std::string_view(href_).substr(query_end_ + 1);
}

bool Url::has_credentials() const noexcept {
  // The 3 skips "://". Without credentials the host starts right there.
  return host_kind_ != HostKind::none && host_begin_ > scheme_end_ + 3;
}

std::string_view Url::username() const noexcept {
  if (!has_credentials()) return {};
  return slice(scheme_end_ + 3, username_end_);
}

std::string_view Url::password() const noexcept {
  // For "u@h", username_end_ is the '@' directly before the host, so there is no password. For
  // "u:p@h" it is the ':', and the slice runs from there to the '@'.
  if (!has_credentials() || username_end_ + 1 >= host_begin_) return {};
  return slice(username_end_ + 1, host_begin_ - 1);
}

std::string_view Url::port_text() const noexcept {
  if (!port_) return {};
  return slice(host_end_ + 1, authority_end_);
}

std::string_view Url::search() const noexcept {
  // Covers both no query and a lone '?', which query() tells apart but this accessor does not.
  if (query_end_ - path_end_ <= 1) return {};
  return slice(path_end_, query_end_);
}

std::string_view Url::hash() const noexcept {
  if (href_.size() - query_end_ <= 1) return {};
  return std::string_view(href_).substr(query_end_);
}

// URL Standard §4.7 Origin, a URL's origin, serialized.
std::string Url::origin() const {
  switch (scheme_type_) {
    case SchemeType::http:
    case SchemeType::https:
    case SchemeType::ws:
    case SchemeType::wss:
    case SchemeType::ftp: {
      // Takes the scheme with "://" and then jumps to the host, which leaves any credentials out.
      std::string serialized(href_, 0, scheme_end_ + 3);
      serialized.append(host_and_port());
      return serialized;
    }
    case SchemeType::file:
      break;
    case SchemeType::other:
      // A blob: URL belongs to the origin of the page that made it, named in its path.
      if (scheme() == "blob") {
        const auto inner = parse_url(path());
        if (inner &&
            (inner->scheme_type_ == SchemeType::http || inner->scheme_type_ == SchemeType::https)) {
          return inner->origin();
        }
      }
      break;
  }
  return "null";
}

// URL Standard §4.4 URL parsing: the basic URL parser's first steps (C0 controls and spaces
// trimmed, tabs and newlines removed), then UrlParser.
std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base) {
  const InputTraits traits = scan_input(input);
  // input is later pointed at this buffer and at without_tabs, so both are declared at function
  // scope to live until run() returns. The Url owns its string and needs neither afterwards.
  std::string repaired;
  if (traits.non_ascii && !is_valid_utf8(input)) {
    repaired = utf8_decode_lossy(input);
    input = repaired;
  }
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);

  std::string without_tabs;
  if (traits.tab_or_newline) {
    without_tabs.reserve(input.size());
    for (const char c : input) {
      if (!is_ascii_tab_or_newline(c)) without_tabs += c;
    }
    input = without_tabs;
  }
  // At this limit, tripling by percent-encoding gives 3221225472 bytes, which still fits in a
  // 32-bit offset.
  if (input.size() > kMaxInputLength) return url_failure(UrlError::Kind::too_long);
  return UrlParser(input, base).run();
}

}  // namespace quorvane::web
