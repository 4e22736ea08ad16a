#include "window/web_view_host.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "support/fake_port.hpp"
#include "window/web_view_events.hpp"

namespace quorvane::window {
namespace {

TEST(BrowserArguments, AreBuiltFromAutoplayAndProxy) {
  struct Case {
    std::string name;
    WebViewSettings settings;
    std::optional<platform::ProxySetting> proxy;
    std::string expected;
  };
  using Kind = platform::ProxySetting::Kind;
  for (const Case& c : std::vector<Case>{
           {"main web view",
            {},
            std::nullopt,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required"},
           {"no autoplay",
            {.autoplay = false},
            std::nullopt,
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"},
           {"http proxy",
            {},
            platform::ProxySetting{Kind::http, "proxy.lan", "3128"},
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required --proxy-server=http://proxy.lan:3128"},
           {"socks5 proxy without a port",
            {},
            platform::ProxySetting{Kind::socks5, "tor", ""},
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--autoplay-policy=no-user-gesture-required --proxy-server=socks5://tor:"},
           {"given arguments replace everything",
            {.additional_browser_arguments = "--x"},
            platform::ProxySetting{Kind::http, "proxy.lan", "3128"},
            "--x"},
       }) {
    EXPECT_EQ(browser_arguments(c.settings, c.proxy), c.expected) << c.name;
  }
}

TEST(BrowserArguments, TheirMeaningReachesTheEngine) {
  const auto main = meaning_of_browser_arguments(browser_arguments({}, std::nullopt));
  EXPECT_TRUE(main.autoplay);
  EXPECT_FALSE(main.proxy);

  const auto proxied = meaning_of_browser_arguments(browser_arguments(
      {}, platform::ProxySetting{platform::ProxySetting::Kind::socks5, "h", "9"}));
  EXPECT_EQ(proxied.proxy,
            (platform::ProxySetting{platform::ProxySetting::Kind::socks5, "h", "9"}));

  const auto replaced = meaning_of_browser_arguments("--disable-gpu");
  EXPECT_FALSE(replaced.autoplay);
  EXPECT_FALSE(replaced.proxy);
}

TEST(ProxySetting, AcceptsHttpAndSocks5Only) {
  using Kind = platform::ProxySetting::Kind;
  EXPECT_EQ(proxy_setting("http://proxy.lan:3128"),
            (platform::ProxySetting{Kind::http, "proxy.lan", "3128"}));
  EXPECT_EQ(proxy_setting("http://proxy.lan"),
            (platform::ProxySetting{Kind::http, "proxy.lan", ""}));
  EXPECT_EQ(proxy_setting("socks5://127.0.0.1:1080"),
            (platform::ProxySetting{Kind::socks5, "127.0.0.1", "1080"}));
  for (std::string url : {"https://proxy.lan:3128", "socks4://h:1", "ftp://h", "not a url", ""}) {
    ASSERT_FALSE(proxy_setting(url)) << url;
    EXPECT_EQ(proxy_setting(url).error(), "Invalid proxy url") << url;
  }
}

TEST(LanguageTag, ComesFromTheLocale) {
  struct Case {
    std::string locale, tag;
  };
  for (const Case& c : std::vector<Case>{{"de_DE.UTF-8", "de-DE"},
                                         {"de_DE", "de-DE"},
                                         {"en_GB.UTF-8@euro", "en-GB"},
                                         {"pt_BR@latin", "pt-BR"},
                                         {"fr", "fr"},
                                         {"C", "en-US"},
                                         {"C.UTF-8", "en-US"},
                                         {"POSIX", "en-US"},
                                         {"", "en-US"}}) {
    EXPECT_EQ(language_tag_from_locale(c.locale), c.tag) << c.locale;
  }
}

TEST(HostProtocol, HasNoAssets) {
  const auto response = host_protocol_response("host://localhost/index.html?x=1");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.headers, (std::vector<platform::HttpHeader>{{"Content-Type", "text/plain"}}));
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()),
            "asset not found: /index.html");
}

// Reads the content rules the way the engine applies them to a top-level
// document: blocked by the first rule unless a later one lets it through.
bool blocked_by_rules(const std::string& rules_json, const std::string& url) {
  bool blocked = false;
  for (const auto& rule : nlohmann::json::parse(rules_json)) {
    const std::regex filter(rule["trigger"]["url-filter"].get<std::string>());
    if (!std::regex_search(url, filter)) continue;
    blocked = rule["action"]["type"] == "block";
  }
  return blocked;
}

TEST(TopLevelBlockRules, AgreeWithTheNavigationPolicy) {
  const std::string rules = top_level_block_rules("quorvane.chat");
  for (std::string input : {
           "https://quorvane.chat/chat",
           "http://quorvane.chat/",
           "https://quorvane.chat:8443/x",
           "https://user:pw@quorvane.chat/",
           "https://a.b.quorvane.chat/",
           "https://quorvane.chat./",
           "https://notquorvane.chat/",
           "https://quorvane.chat.evil.example/",
           "https://quorvane.chat@evil.example/",
           "https://quorvane.chat:1@evil.example/",
           "https://x:quorvane.chat@evil.example/",
           "https://evil.example/quorvane.chat/",
           "https://evil.example/?.quorvane.chat/",
           "https://evil.example/#@quorvane.chat/",
           "https://quorvane.chat%2Eevil.example/",
           "https://github.com/login",
           "https://github.com/login/oauth/authorize?x=1",
           "https://github.com/loginx",
           "https://github.com/session",
           "https://github.com/sessions/two-factor",
           "https://github.com:444/login",
           "https://github.com/",
           "https://github.com/Login",
           "https://github.com/explore/login",
           "https://github.com@evil.example/login",
           "https://evil.example/github.com/login",
           "https://challenges.cloudflare.com/x",
           "http://accounts.google.com/",
           "https://accounts.google.com.evil/",
           "https://127.0.0.1/",
           "https://[::1]/",
           "https://outside.example/from-chat",
       }) {
    auto url = web::parse_url(input);
    ASSERT_TRUE(url) << input;
    const bool allowed = allow_navigation(*url, "quorvane.chat", [](std::string_view) {});
    EXPECT_EQ(blocked_by_rules(rules, std::string(url->href())), !allowed) << url->href();
  }
}

TEST(TopLevelBlockRules, BlockOnlyTopLevelWebDocuments) {
  const auto rules = nlohmann::json::parse(top_level_block_rules("quorvane.chat"));
  ASSERT_FALSE(rules.empty());
  EXPECT_EQ(rules[0]["trigger"]["url-filter"], "^https?://");
  EXPECT_EQ(rules[0]["trigger"]["resource-type"], nlohmann::json::array({"document"}));
  EXPECT_EQ(rules[0]["trigger"]["load-context"], nlohmann::json::array({"top-frame"}));
  for (std::size_t i = 1; i < rules.size(); ++i) {
    EXPECT_EQ(rules[i]["action"]["type"], "ignore-previous-rules");
    EXPECT_EQ(rules[i]["trigger"]["url-filter-is-case-sensitive"], true);
  }
}

class NavigationDecisions : public ::testing::Test {
 protected:
  bool decide(std::string_view url, platform::NavigationFrame frame, bool gesture = false) {
    return decide_navigation(*application, "main", handler,
                             {.url = url, .frame = frame, .user_gesture = gesture});
  }

  testing::FakePort port;
  std::unique_ptr<app::Application> application = [this] {
    app::Feature refuses_ftp_pages{.name = "refuses"};
    refuses_ftp_pages.hooks.navigation = [](app::Application&, std::string_view,
                                            std::string_view url) {
      return !url.starts_with("https://quorvane.chat/refused-by-feature");
    };
    app::ApplicationBuilder builder;
    builder.feature(std::move(refuses_ftp_pages));
    return std::move(*builder.build(port, app::build_app_description()));
  }();
  NavigationHandler handler = [](const web::Url& url, const OpenExternally& open) {
    return allow_navigation(url, "quorvane.chat", open);
  };
};

TEST_F(NavigationDecisions, TopLevelGoesThroughThePolicyThenTheFeatures) {
  using enum platform::NavigationFrame;
  EXPECT_TRUE(decide("https://quorvane.chat/chat", top_level));
  EXPECT_FALSE(decide("https://quorvane.chat/refused-by-feature", top_level));
  EXPECT_FALSE(decide("https://outside.example/", top_level));
  EXPECT_FALSE(decide("tel:+1555", top_level));
  EXPECT_EQ(port.desktop_requests, std::vector<std::string>{"open_uri https://outside.example/"});
}

TEST_F(NavigationDecisions, AddressesThatDoNotParseProceed) {
  EXPECT_TRUE(decide("https://[::1", platform::NavigationFrame::top_level));
  EXPECT_TRUE(decide("", platform::NavigationFrame::unknown));
  EXPECT_TRUE(port.desktop_requests.empty());
}

TEST_F(NavigationDecisions, FramesKeepWebAddressesAndLaunchNothingWithoutAGesture) {
  using enum platform::NavigationFrame;
  EXPECT_TRUE(decide("https://outside.example/frame", unknown));
  EXPECT_TRUE(decide("http://outside.example/frame", unknown));
  EXPECT_FALSE(decide("mailto:a@outside.example", unknown));
  EXPECT_TRUE(port.desktop_requests.empty());
  EXPECT_FALSE(decide("mailto:a@outside.example", unknown, true));
  EXPECT_TRUE(decide("about:blank", unknown));
  EXPECT_EQ(port.desktop_requests, std::vector<std::string>{"open_uri mailto:a@outside.example"});
}

}  // namespace
}  // namespace quorvane::window
