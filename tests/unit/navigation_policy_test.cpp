/*
 * Checks where a navigation ends up: in the window, in the user's own application, or nowhere.
 * Each row is parsed by web::parse_url and handed to allow_navigation with an opener that only
 * records, and check() works out the outcome from the returned bool and that record. Hosts are
 * judged after parsing, so rows with odd spellings show what the parser makes of them. The rules
 * for hosts come before those for schemes: an ftp address of an admitted host is allowed, while
 * one of another host is cancelled.
 */
#include "window/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "web/needs_icu.hpp"

namespace quorvane::window {
namespace {

constexpr std::string_view domain = "quorvane.chat";

// allow_navigation returns only true or false; a refusal splits in two by whether the opener was
// called.
enum class Outcome { allowed, opened, cancelled };

// Lets GoogleTest print the outcome in words when a comparison fails.
std::ostream& operator<<(std::ostream& out, Outcome outcome) {
  return out << (outcome == Outcome::allowed  ? "allowed"
                 : outcome == Outcome::opened ? "opened externally"
                                              : "cancelled");
}

struct Case {
  std::string input;
  Outcome expected;
  // What the opener receives, when it differs from the input.
  std::optional<std::string> opened_as = std::nullopt;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto url = web::parse_url(c.input);
    // Fatal, as the address is dereferenced next; the rows after it are then not run.
    ASSERT_TRUE(url) << c.input;
    std::vector<std::string> opened;
    const bool allowed =
        allow_navigation(*url, domain, [&](std::string_view href) { opened.emplace_back(href); });
    const Outcome outcome = allowed          ? Outcome::allowed
                            : opened.empty() ? Outcome::cancelled
                                             : Outcome::opened;
    EXPECT_EQ(outcome, c.expected) << c.input;
    if (c.expected == Outcome::opened) {
      // Comparing with a list of one also shows that the opener was called once and no more.
      EXPECT_EQ(opened, std::vector<std::string>{c.opened_as.value_or(c.input)}) << c.input;
    }
    // An address that loads in the window must not open outside it as well.
    if (allowed) {
      EXPECT_TRUE(opened.empty()) << c.input;
    }
  }
}

TEST(NavigationPolicy, ServiceAndItsSubdomainsStayInside) {
  // A host passes when it is the domain or ends in a dot and the domain, hence "app.quorvane.chat"
  // but not "notquorvane.chat". What stands before an "@", in the path, the query or the fragment
  // is not the host. A dot at the end makes it a different host, which is opened outside.
  check({
      {"https://quorvane.chat/chat", Outcome::allowed},
      {"http://quorvane.chat/chat", Outcome::allowed},
      {"https://quorvane.chat:8443/chat", Outcome::allowed},
      {"https://user:pw@quorvane.chat/x?y=1#z", Outcome::allowed},
      {"https://app.quorvane.chat/", Outcome::allowed},
      {"https://a.b.c.quorvane.chat/deep", Outcome::allowed},
      {"wss://quorvane.chat/socket", Outcome::allowed},
      // Letter case and IDNA are the parser's: the policy sees the host it connects to.
      {"HTTPS://QUORVANE.CHAT/Chat", Outcome::allowed},
      {"https://quorvane%2Echat/", Outcome::allowed},
      {"https://app%2equorvane.chat/", Outcome::allowed},
      {"https:\\\\quorvane.chat\\chat", Outcome::allowed},
      {"https://quor\tvane.chat/", Outcome::allowed},
      {"https://quorvane.chat./", Outcome::opened},
      {"https://notquorvane.chat/", Outcome::opened},
      {"https://quorvane.chat.evil.example/", Outcome::opened},
      {"https://quorvane.chat@evil.example/", Outcome::opened},
      {"https://evil.example/quorvane.chat", Outcome::opened},
      {"https://evil.example?.quorvane.chat", Outcome::opened,
       "https://evil.example/?.quorvane.chat"},
      {"https://evil.example#.quorvane.chat", Outcome::opened,
       "https://evil.example/#.quorvane.chat"},
  });
}

// IDNA is ICU's.
TEST(NavigationPolicy, InternationalHostsAreJudgedAsTheParserMapsThem) {
  QUORVANE_SKIP_WITHOUT_ICU();
  // The wide letters are mapped to plain ones, and "münchen" to its ASCII form, which still ends
  // in ".quorvane.chat".
  check({
      {"https://ｑｕｏｒｖａｎｅ.chat/", Outcome::allowed},
      {"https://münchen.quorvane.chat/", Outcome::allowed},
  });
}

TEST(NavigationPolicy, SignInAndChallengePages) {
  // On github.com the path decides, by its beginning: "/loginx" passes along with "/login". Letter
  // case and percent-encoding in a path survive parsing, so "/Login" and "/%6Cogin" do not match.
  // These hosts are compared whole, so "gist.github.com" gains nothing from the rule.
  check({
      {"https://github.com/login", Outcome::allowed},
      {"https://github.com/login/oauth/authorize?client_id=x&state=y", Outcome::allowed},
      {"https://github.com/loginx", Outcome::allowed},
      {"https://github.com/session", Outcome::allowed},
      {"https://github.com/sessions/two-factor", Outcome::allowed},
      {"http://github.com/login", Outcome::allowed},
      {"https://github.com/", Outcome::opened},
      {"https://github.com/explore", Outcome::opened},
      {"https://github.com/Login", Outcome::opened},
      {"https://github.com/settings", Outcome::opened},
      {"https://github.com/logout", Outcome::opened},
      {"https://github.com/%6Cogin", Outcome::opened},
      {"https://gist.github.com/login", Outcome::opened},
      {"https://challenges.cloudflare.com/cdn-cgi/challenge-platform/h/g/turnstile",
       Outcome::allowed},
      {"http://challenges.cloudflare.com/", Outcome::allowed},
      {"https://accounts.google.com/o/oauth2/v2/auth?x=1", Outcome::allowed},
      {"ftp://accounts.google.com/", Outcome::allowed},
      {"https://google.com/", Outcome::opened},
      {"https://cloudflare.com/", Outcome::opened},
  });
}

TEST(NavigationPolicy, SchemesWithoutAHostRule) {
  // The opener receives the parsed form. In "0x7f.1" the first part is 127 and the last fills the
  // remaining three bytes, which makes 127.0.0.1. Schemes that are neither shown inside nor handed
  // on are cancelled without a call to the opener.
  check({
      {"about:blank", Outcome::allowed},
      {"data:text/html,<p>hi</p>", Outcome::allowed},
      {"blob:https://quorvane.chat/5b1e7c9a-2f4d-4b8e-a6c3-9d0f1e2a3b4c", Outcome::allowed},
      {"mailto:support@quorvane.chat", Outcome::opened},
      {"MAILTO:someone@example.com", Outcome::opened, "mailto:someone@example.com"},
      {"https://example.com/page", Outcome::opened},
      {"http://example.com", Outcome::opened, "http://example.com/"},
      {"https://127.0.0.1/", Outcome::opened},
      {"https://0x7f.1/", Outcome::opened, "https://127.0.0.1/"},
      {"https://[::1]/", Outcome::opened},
      {"https://[2001:db8::1]:8080/x", Outcome::opened},
      {"tel:+15551234", Outcome::cancelled},
      {"file:///etc/passwd", Outcome::cancelled},
      {"ftp://example.com/file", Outcome::cancelled},
      {"javascript:alert(1)", Outcome::cancelled},
      {"ws://example.com/", Outcome::cancelled},
      {"quorvane:chat", Outcome::cancelled},
  });
}

}  // namespace
}  // namespace quorvane::window
