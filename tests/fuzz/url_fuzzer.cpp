// libFuzzer target: parse_url must not crash, hang or read out of bounds on any bytes, and
// every URL it produces must serialize to a string that parses back to the same URL.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/url.hpp"

namespace {

using quorvane::web::parse_url;
using quorvane::web::Url;

const Url& base_url(std::string_view text) {
  static const Url hierarchical = *parse_url("https://user:pass@quorvane.chat:8443/chat/a/b?q=1#f");
  static const Url file = *parse_url("file:///C:/dir/file.txt?x");
  return text.starts_with("file:") ? file : hierarchical;
}

void check(const Url& url) {
  const auto reparsed = parse_url(url.href());
  if (!reparsed || reparsed->href() != url.href() || reparsed->host_kind() != url.host_kind() ||
      reparsed->port() != url.port() || reparsed->path() != url.path() ||
      reparsed->query() != url.query() || reparsed->fragment() != url.fragment() ||
      reparsed->username() != url.username() || reparsed->password() != url.password()) {
    std::abort();
  }
  // Every view must lie inside the serialization.
  const std::string_view href = url.href();
  for (const std::string_view part :
       {url.scheme(), url.host(), url.path(), url.username(), url.password(), url.protocol(),
        url.host_and_port(), url.port_text(), url.search(), url.hash()}) {
    if (!part.empty() &&
        (part.data() < href.data() || part.data() + part.size() > href.data() + href.size())) {
      std::abort();
    }
  }
  if (url.origin().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto url = parse_url(input)) check(*url);
  if (const auto url = parse_url(input, &base_url("https:"))) check(*url);
  if (const auto url = parse_url(input, &base_url("file:"))) check(*url);
  return 0;
}
