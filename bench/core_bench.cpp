// The core's hot paths: the navigation decision (with the heap allocations
// each decision makes, counted by replacing the global allocator), a grant's
// URL pattern tested against the calling page, and the window-state file
// written and read back as at every exit and start.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "integration/window_state.hpp"
#include "platform/files.hpp"
#include "web/url.hpp"
#include "web/url_pattern.hpp"
#include "window/navigation_policy.hpp"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace {

using quorvane::window::allow_navigation;

struct Decision {
  const char* rule;
  const char* url;
};

// One address per rule of the policy, in rule order.
constexpr Decision decisions[] = {
    {"1_service", "https://quorvane.chat/chat/c/7f3a9b2e?model=default"},
    {"2_subdomain", "https://cdn.eu.quorvane.chat/assets/app-4f8e2a91.js"},
    {"3_github_sign_in", "https://github.com/login/oauth/authorize?client_id=Iv1.8a61f9b3"},
    {"4_cloudflare", "https://challenges.cloudflare.com/cdn-cgi/challenge-platform/h/g/"},
    {"5_google", "https://accounts.google.com/o/oauth2/v2/auth?response_type=code"},
    {"6_about", "about:blank"},
    {"7_data", "data:text/html,<p>hello</p>"},
    {"8_blob", "blob:https://quorvane.chat/5b1e7c9a-2f4d-4b8e-a6c3-9d0f1e2a3b4c"},
    {"9_outside_web", "https://outside.example/article?id=42"},
    {"10_other", "ftp://files.example/file.txt"},
};

void navigation_decision(benchmark::State& state, const char* text) {
  const auto url = quorvane::web::parse_url(text);
  if (!url) {
    state.SkipWithError("the address does not parse");
    return;
  }
  // The opener copies what it hands out; that copy is the only allocation.
  const quorvane::window::OpenExternally open = [](std::string_view href) {
    std::string copy(href);
    benchmark::DoNotOptimize(copy);
  };
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(allow_navigation(*url, "quorvane.chat", open));
  }
  state.counters["allocations_per_decision"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

struct PatternTest {
  const char* name;
  const char* pattern;
  const char* url;
  bool matches;
};

// Grant patterns as the access tables write them, against a page that matches and one that
// does not (the host fails, after the protocol, username and password have matched).
constexpr PatternTest pattern_tests[] = {
    {"wildcard_host", "https://*.quorvane.chat/*", "https://eu.quorvane.chat/chat/c/7f3a9b2e",
     true},
    {"wildcard_host_miss", "https://*.quorvane.chat/*", "https://outside.example/chat", false},
    {"named_groups", "https://quorvane.chat/chat/c/:id([0-9a-f]+)/:view?",
     "https://quorvane.chat/chat/c/7f3a9b2e/settings?model=default", true},
};

void url_pattern_test(benchmark::State& state, const PatternTest& test) {
  const auto pattern = quorvane::web::UrlPattern::create(test.pattern);
  const auto url = quorvane::web::parse_url(test.url);
  if (!pattern || !url) {
    state.SkipWithError("the pattern or the address does not parse");
    return;
  }
  if (pattern->test(*url) != test.matches) {
    state.SkipWithError("the pattern gives the other answer");
    return;
  }
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pattern->test(*url));
  }
  state.counters["allocations_per_test"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

quorvane::integration::Placements placements(int windows) {
  quorvane::integration::Placements table;
  for (int i = 0; i < windows; ++i) {
    table.emplace(i == 0 ? "main" : "window-" + std::to_string(i),
                  quorvane::integration::PlacementRecord{.width = 1920,
                                                         .height = 1230,
                                                         .x = 100 + i,
                                                         .y = 150,
                                                         .prev_x = 90,
                                                         .prev_y = 140,
                                                         .maximized = i % 2 == 1});
  }
  return table;
}

std::filesystem::path state_file() {
  return std::filesystem::temp_directory_path() /
         ("quorvane-bench-" + std::to_string(::getpid()) + ".json");
}

// What exit does: serialize and replace the file (write, flush, rename).
void window_state_save(benchmark::State& state) {
  const auto table = placements(static_cast<int>(state.range(0)));
  const auto file = state_file();
  for (auto _ : state) {
    auto saved =
        quorvane::platform::replace_file(file, quorvane::integration::serialize_placements(table));
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
  std::filesystem::remove(file);
}

// What start-up does: read the file and parse it strictly.
void window_state_load(benchmark::State& state) {
  const auto file = state_file();
  static_cast<void>(quorvane::platform::replace_file(
      file,
      quorvane::integration::serialize_placements(placements(static_cast<int>(state.range(0))))));
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = quorvane::integration::parse_placements(text.str());
    if (!parsed) state.SkipWithError(parsed.error().c_str());
    benchmark::DoNotOptimize(parsed);
  }
  std::filesystem::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Decision& decision : decisions) {
    benchmark::RegisterBenchmark((std::string("allow_navigation/") + decision.rule).c_str(),
                                 navigation_decision, decision.url);
  }
  for (const PatternTest& test : pattern_tests) {
    benchmark::RegisterBenchmark((std::string("url_pattern_test/") + test.name).c_str(),
                                 url_pattern_test, test);
  }
  benchmark::RegisterBenchmark("window_state/save", window_state_save)->Arg(1)->Arg(8);
  benchmark::RegisterBenchmark("window_state/load", window_state_load)->Arg(1)->Arg(8);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
