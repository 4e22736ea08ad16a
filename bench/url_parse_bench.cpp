// Parsing speed of parse_url next to GLib's g_uri_parse on the addresses a chat session sees.
// Each URL is measured alone (url_parse/<n>, g_uri_parse/<n>), and the whole set in one loop
// (…/all); items_per_second counts URLs. Build by hand:
//   g++ -std=c++23 -O2 -DNDEBUG -Isrc bench/url_parse_bench.cpp src/web/url.cpp src/web/host.cpp
//       src/web/percent_encoding.cpp -lbenchmark $(pkg-config --cflags --libs glib-2.0) -licuuc

#include <benchmark/benchmark.h>
#include <glib.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "web/url.hpp"

namespace {

constexpr std::array<std::string_view, 22> kUrls = {
    "https://quorvane.chat/chat",
    "https://quorvane.chat/chat/c/7f3a9b2e-4d1c-4e8a-9f2b-1c3d5e7f9a0b",
    "https://api.quorvane.chat/v1/conversations?limit=28&offset=0&order=updated",
    "https://cdn.quorvane.chat/assets/app-4f8e2a91.js",
    "https://quorvane.chat/chat?model=default#message-42",
    "wss://realtime.quorvane.chat/socket?token=c2VjcmV0LXRva2Vu&v=2",
    "https://auth.quorvane.chat/"
    "authorize?client_id=desktop&redirect_uri=https%3A%2F%2Fquorvane.chat"
    "%2Fapi%2Fauth%2Fcallback&response_type=code&scope=openid%20email%20profile&state=9c1e77d2a4",
    "https://github.com/login/oauth/authorize?client_id=Iv1.8a61f9b3a7aba766&redirect_uri=https%3A"
    "%2F%2Fauth.quorvane.chat%2Flogin%2Fcallback%2Fgithub&scope=read%3Auser%20user%3Aemail&state="
    "eyJhbGciOiJIUzI1NiJ9.eyJyZXR1cm5UbyI6Ii9jaGF0In0.3q2-7Wm0W1x8J2k&allow_signup=true",
    "https://github.com/login?client_id=Iv1.8a61f9b3a7aba766&return_to=%2Flogin%2Foauth%2Fauthorize"
    "%3Fclient_id%3DIv1.8a61f9b3a7aba766%26redirect_uri%3Dhttps%253A%252F%252Fauth.quorvane.chat",
    "https://accounts.google.com/o/oauth2/v2/auth?response_type=code&client_id=123456789012-"
    "abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com&redirect_uri=https%3A%2F%2Fauth."
    "quorvane.chat%2Flogin%2Fcallback%2Fgoogle&scope=openid%20email%20profile&state=a8f3c2&"
    "code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256",
    "https://accounts.google.com/signin/v2/"
    "identifier?flowName=GlifWebSignIn&flowEntry=ServiceLogin",
    "https://challenges.cloudflare.com/cdn-cgi/challenge-platform/h/g/turnstile/if/ov2/av0/rcv/"
    "0x4AAAAAAADnPIDROrmt1Wwj/light/fbE/new/normal/auto/",
    "https://quorvane.chat/cdn-cgi/challenge-platform/h/b/orchestrate/chl_page/v1?ray=8a1b2c3d4e5f",
    "mailto:support@quorvane.chat?subject=Desktop%20app%20feedback&body=Hello",
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA"
    "60e6kgAAAABJRU5ErkJggg==",
    "blob:https://quorvane.chat/5b1e7c9a-2f4d-4b8e-a6c3-9d0f1e2a3b4c",
    "https://m\xC3\xBCnchen.quorvane.chat/chat",
    "https://xn--mnchen-3ya.quorvane.chat/chat",
    "http://[2001:db8::42]:8080/health",
    "http://127.0.0.1:5173/",
    "https://user:secret@files.quorvane.chat/upload",
    "https://QUORVANE.chat:443/Chat/../chat/./settings",
};

void url_parse(benchmark::State& state, std::string_view url) {
  for (auto _ : state) {
    auto parsed = quorvane::web::parse_url(url);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations());
}

void g_uri_parse_one(benchmark::State& state, std::string url) {
  for (auto _ : state) {
    GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    benchmark::DoNotOptimize(parsed);
    if (parsed != nullptr) g_uri_unref(parsed);
  }
  state.SetItemsProcessed(state.iterations());
}

void url_parse_all(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string_view url : kUrls) {
      auto parsed = quorvane::web::parse_url(url);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kUrls.size()));
}

void g_uri_parse_all(benchmark::State& state) {
  std::array<std::string, kUrls.size()> urls;
  for (std::size_t i = 0; i < kUrls.size(); ++i) urls[i] = std::string(kUrls[i]);
  for (auto _ : state) {
    for (const std::string& url : urls) {
      GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
      benchmark::DoNotOptimize(parsed);
      if (parsed != nullptr) g_uri_unref(parsed);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kUrls.size()));
}

// IDN hosts that miss the per-thread IDNA cache every time: the cost of the ICU call itself.
void url_parse_idn_uncached(benchmark::State& state) {
  std::array<std::string, 16> urls;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    urls[i] = "https://m\xC3\xBCnchen" + std::to_string(i) + ".quorvane.chat/chat";
  }
  std::size_t next = 0;
  for (auto _ : state) {
    auto parsed = quorvane::web::parse_url(urls[next]);
    benchmark::DoNotOptimize(parsed);
    next = (next + 1) % urls.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// Reading the parts a navigation policy needs; must not allocate.
void url_read_components(benchmark::State& state) {
  const auto url = quorvane::web::parse_url(kUrls[2]);
  for (auto _ : state) {
    benchmark::DoNotOptimize(url->scheme());
    benchmark::DoNotOptimize(url->host());
    benchmark::DoNotOptimize(url->path());
    benchmark::DoNotOptimize(url->port());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  for (std::size_t i = 0; i < kUrls.size(); ++i) {
    const std::string label = "/" + std::to_string(i);
    benchmark::RegisterBenchmark(("url_parse" + label).c_str(), url_parse, kUrls[i]);
    benchmark::RegisterBenchmark(("g_uri_parse" + label).c_str(), g_uri_parse_one,
                                 std::string(kUrls[i]));
  }
  benchmark::RegisterBenchmark("url_parse/all", url_parse_all);
  benchmark::RegisterBenchmark("g_uri_parse/all", g_uri_parse_all);
  benchmark::RegisterBenchmark("url_parse/idn_uncached", url_parse_idn_uncached);
  benchmark::RegisterBenchmark("url_read_components", url_read_components);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (std::size_t i = 0; i < kUrls.size(); ++i) {
    const bool ours = quorvane::web::parse_url(kUrls[i]).has_value();
    GUri* theirs = g_uri_parse(std::string(kUrls[i]).c_str(), G_URI_FLAGS_NONE, nullptr);
    std::fprintf(stderr, "%2zu  parse_url %-4s g_uri_parse %-4s %.*s\n", i, ours ? "ok" : "FAIL",
                 theirs != nullptr ? "ok" : "FAIL",
                 static_cast<int>(std::min<std::size_t>(kUrls[i].size(), 60)), kUrls[i].data());
    if (theirs != nullptr) g_uri_unref(theirs);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
