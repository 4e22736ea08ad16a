// Runs every entry of the web-platform-tests URL data (tests/data/wpt/urltestdata.json) through
// parse_url and compares each URL attribute the entry gives. ("searchParams" expectations are
// for a query-parameter object this program does not have.)

#include <gtest/gtest.h>

#include <cstdio>
#include <expected>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "web/icu_availability.hpp"
#include "web/url.hpp"

namespace quorvane::web {
namespace {

// Entries this build cannot pass, with the reason. The test fails if a listed entry starts
// passing, so the list cannot go stale.
struct KnownException {
  std::string_view input;
  std::string_view base;  // "(none)" for entries without one
  std::string_view reason;
};
constexpr std::span<const KnownException> kKnownExceptions{};

constexpr const char* kUrlTestDataPath = QUORVANE_TEST_DATA_DIR "/wpt/urltestdata.json";

// Printable form of an input for failure messages: controls and non-ASCII bytes as \xNN.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

std::string attribute(const Url& url, std::string_view name) {
  if (name == "href") return std::string(url.href());
  if (name == "protocol") return std::string(url.protocol());
  if (name == "username") return std::string(url.username());
  if (name == "password") return std::string(url.password());
  if (name == "host") return std::string(url.host_and_port());
  if (name == "hostname") return std::string(url.hostname());
  if (name == "port") return std::string(url.port_text());
  if (name == "pathname") return std::string(url.pathname());
  if (name == "search") return std::string(url.search());
  if (name == "hash") return std::string(url.hash());
  if (name == "origin") return url.origin();
  return "<unknown attribute>";
}

// What check_url_entry says of an entry with a host that needs IDNA, on a system without ICU.
constexpr std::string_view kNeedsIcu = "needs ICU";

bool needs_icu(const std::expected<Url, UrlError>& result) {
  return !result && result.error().kind == UrlError::Kind::icu_unavailable;
}

// Empty when the entry passes, otherwise what went wrong (or kNeedsIcu).
std::string check_url_entry(const nlohmann::json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  std::optional<Url> base;
  if (entry.at("base").is_string()) {
    auto parsed_base = parse_url(entry.at("base").get<std::string>());
    if (needs_icu(parsed_base)) return std::string(kNeedsIcu);
    if (!parsed_base) return "base does not parse";
    base = std::move(*parsed_base);
  }
  const auto result = parse_url(input, base ? &*base : nullptr);
  if (needs_icu(result)) return std::string(kNeedsIcu);

  if (entry.value("failure", false)) {
    // "relativeTo" only tells runners that always supply a base to skip the entry.
    if (result) return "parsed as <" + printable(result->href()) + "> but must fail";
    return {};
  }

  if (!result) return "fails (" + std::string(result.error().message()) + ") but must parse";
  std::string problem;
  for (const char* name : {"href", "protocol", "username", "password", "host", "hostname", "port",
                           "pathname", "search", "hash", "origin"}) {
    if (!entry.contains(name)) continue;
    const std::string expected = entry.at(name).get<std::string>();
    const std::string actual = attribute(*result, name);
    if (actual != expected) {
      problem += std::string(name) + " is <" + printable(actual) + ">, expected <" +
                 printable(expected) + ">; ";
    }
  }
  return problem;
}

const KnownException* find_known_exception(std::string_view input, std::string_view base) {
  for (const KnownException& known : kKnownExceptions) {
    if (known.input == input && known.base == base) return &known;
  }
  return nullptr;
}

TEST(UrlConformanceTest, EveryUrlTestDataEntryMatches) {
  std::ifstream file(kUrlTestDataPath);
  ASSERT_TRUE(file.is_open()) << kUrlTestDataPath;
  const nlohmann::json data = nlohmann::json::parse(file);
  ASSERT_TRUE(data.is_array());
  int entries = 0;
  int passed = 0;
  int unchecked = 0;
  for (std::size_t index = 0; index < data.size(); ++index) {
    const nlohmann::json& entry = data[index];
    if (!entry.is_object()) continue;  // plain strings are comments
    ++entries;
    const std::string input = entry.at("input").get<std::string>();
    const std::string base =
        entry.at("base").is_string() ? entry.at("base").get<std::string>() : std::string("(none)");
    const std::string problem = check_url_entry(entry);
    if (problem == kNeedsIcu) {
      ++unchecked;
      continue;
    }
    if (const KnownException* known = find_known_exception(input, base)) {
      EXPECT_FALSE(problem.empty())
          << "entry " << index << " <" << printable(input)
          << "> passes now; drop it from the known exceptions (" << known->reason << ")";
      continue;
    }
    if (problem.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "entry " << index << " input <" << printable(input) << "> base <"
                    << printable(base) << ">: " << problem;
    }
  }
  EXPECT_GT(entries, 800);
  std::printf("URL test data: %d of %d entries pass, %zu known exceptions\n", passed, entries,
              kKnownExceptions.size());
  if (unchecked > 0) {
    GTEST_SKIP() << entries - unchecked << " of " << entries << " entries checked; " << unchecked
                 << " have a host that needs ICU: " << kIcuUnavailable;
  }
}

}  // namespace
}  // namespace quorvane::web
