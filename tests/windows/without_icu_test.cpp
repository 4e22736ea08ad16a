// A system without ICU (a Windows without icu.dll; Wine has none): the hosts and URL patterns
// that need it fail with a clear error, and every URL that does not still parses.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "web/host.hpp"
#include "web/icu_availability.hpp"
#include "web/url.hpp"
#include "web/url_pattern.hpp"

namespace quorvane::web {
namespace {

// A skip in SetUp also keeps the test body from running, so where ICU is present these tests are
// reported as skipped, not failed.
class WithoutIcuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (icu_available()) GTEST_SKIP() << "this system has ICU (icu.dll)";
  }
};

TEST_F(WithoutIcuTest, DomainsThatNeedIdnaFailWithTheReason) {
  // The second host is plain ASCII, but its xn-- label is Punycode that IDNA processing has to
  // decode and check. The third mixes ASCII with full-width letters, which need mapping to ASCII.
  for (const std::string_view input :
       {"https://bücher.example/", "https://xn--bcher-kva.example/", "https://EXAMPLE.ＣＯＭ/"}) {
    const auto url = parse_url(input);
    ASSERT_FALSE(url) << input;
    EXPECT_EQ(url.error().kind, UrlError::Kind::icu_unavailable) << input;
    EXPECT_EQ(url.error().message(), "ICU (icu.dll) is not available on this system");
  }
  // The same error kind must come from the host function when it is called without the URL parser.
  const auto domain = domain_to_ascii("bücher.example");
  ASSERT_FALSE(domain);
  EXPECT_EQ(domain.error().kind, UrlError::Kind::icu_unavailable);
}

TEST_F(WithoutIcuTest, AsciiUrlsStillParse) {
  struct Case {
    std::string_view input;
    std::string_view href;
  };
  // None of these hosts needs IDNA: ASCII letters are just lowercased, and in 127.1 the last
  // number fills the remaining three bytes, giving 127.0.0.1. The sc scheme is not a special one,
  // so its host is percent-encoded as UTF-8 (ü becomes %C3%BC) instead of being converted to
  // ASCII.
  for (const Case& url_case : {
           Case{"https://Quorvane.Chat/chat?room=1#top", "https://quorvane.chat/chat?room=1#top"},
           Case{"http://127.1:8080/", "http://127.0.0.1:8080/"},
           Case{"http://[::1]/x", "http://[::1]/x"},
           Case{"file:///C:/Users/", "file:///C:/Users/"},
           Case{"mailto:someone@example.org", "mailto:someone@example.org"},
           Case{"sc://bücher/path", "sc://b%C3%BCcher/path"},
       }) {
    const auto url = parse_url(url_case.input);
    ASSERT_TRUE(url) << url_case.input << ": " << url.error().message();
    EXPECT_EQ(url->href(), url_case.href);
  }
}

TEST_F(WithoutIcuTest, UrlPatternsFailWithTheReason) {
  // The last pattern has no wildcard or group, yet it fails too: creation needs ICU whatever the
  // pattern contains.
  for (const std::string_view input :
       {"https://quorvane.chat/:id(\\d+)", "https://*.quorvane.chat/*", "https://quorvane.chat/"}) {
    const auto pattern = UrlPattern::create(input);
    ASSERT_FALSE(pattern) << input;
    EXPECT_EQ(pattern.error(), "ICU (icu.dll) is not available on this system");
  }
  // Building from components, here with a pathname and no host, ends in the same error.
  const auto components = UrlPattern::create(UrlPatternInit{.pathname = "/:room"});
  ASSERT_FALSE(components);
  EXPECT_EQ(components.error(), "ICU (icu.dll) is not available on this system");
}

}  // namespace
}  // namespace quorvane::web
