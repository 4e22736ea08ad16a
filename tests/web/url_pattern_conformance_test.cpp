// Runs every entry of the web-platform-tests URL pattern data
// (tests/data/wpt/urlpatterntestdata.json) the way the browsers' test harness does: construct the
// pattern from the entry's arguments, compare each component's pattern string, then call test()
// and exec() with the entry's inputs and compare the results.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "needs_icu.hpp"
#include "web/url.hpp"
#include "web/url_pattern.hpp"

namespace quorvane::web {
namespace {

// Entries this build cannot pass, keyed by their "pattern" and "inputs" JSON, with the reason.
// The test fails if a listed entry starts passing, so the list cannot go stale.
struct KnownFailure {
  // Must equal the text entry_key builds, character for character: the compact dump of "pattern",
  // one space, then the dump of "inputs", or [] when the entry has none. An entry whose pattern is
  // [{"pathname":"/a"}] and that gives no inputs has the key [{"pathname":"/a"}] [].
  std::string_view pattern_and_inputs;
  std::string_view reason;
};
// While this span is empty, find_known_failure returns nullptr for every key, so each entry has to
// pass.
constexpr std::span<const KnownFailure> kKnownFailures{};

// The literals are joined by the compiler, so the build has to define the macro as a quoted
// string.
constexpr const char* kPatternTestDataPath = QUORVANE_TEST_DATA_DIR "/wpt/urlpatterntestdata.json";

// These spellings are both the JSON keys and the selectors for the accessor functions below. A new
// name also needs a branch in each of those, since they fall back to the hash, and a row in
// kEarlierComponents, whose at() throws for an unknown key.
constexpr std::string_view kComponentNames[] = {"protocol", "username", "password", "hostname",
                                                "port",     "pathname", "search",   "hash"};

// The JavaScript API throws a TypeError for a dictionary together with a separate base URL, and
// for options given before the base URL. The C++ API has no such overloads, so those calls are
// refused when compiling; the entries expecting the error count as passing because of these.
template <typename... Arguments>
concept CanCreate = requires(Arguments... arguments) { UrlPattern::create(arguments...); };
// The calls in the requires block are only checked for validity and never run. Both test() and
// exec() must accept the argument list for the concept to hold.
template <typename... Arguments>
concept CanMatch = requires(const UrlPattern& pattern, Arguments... arguments) {
  pattern.test(arguments...);
  pattern.exec(arguments...);
};
static_assert(CanCreate<std::string_view, std::string_view, UrlPatternOptions>);
static_assert(CanCreate<UrlPatternInit, UrlPatternOptions>);
// The negated assertions back the nullopt returns of construct and run_inputs. If an overload made
// one of these calls valid, the build would stop here, and the matching nullopt branch would have
// to make the call instead.
static_assert(!CanCreate<UrlPatternInit, std::string_view>);
static_assert(!CanCreate<UrlPatternInit, std::string_view, UrlPatternOptions>);
static_assert(!CanCreate<std::string_view, UrlPatternOptions, std::string_view>);
static_assert(CanMatch<std::string_view, std::string_view>);
static_assert(CanMatch<UrlPatternInit>);
static_assert(!CanMatch<UrlPatternInit, std::string_view>);

// The data holds lone surrogates as \uD8xx escapes. A browser turns each into U+FFFD when the
// string reaches the API (a USVString), and nlohmann-json refuses them, so they are replaced
// before parsing.
std::string replace_lone_surrogate_escapes(std::string_view json) {
  // Classifies the six characters at offset: 1 for a lead surrogate escape, 2 for a trail, 0 for
  // anything else. The length check comes first, so asking about an offset at or past the end of
  // the text gives 0.
  const auto surrogate_at = [&json](std::size_t offset) -> int {
    if (offset + 6 > json.size() || json[offset] != '\\' || json[offset + 1] != 'u') return 0;
    const unsigned value = std::stoul(std::string(json.substr(offset + 2, 4)), nullptr, 16);
    if (value >= 0xD800 && value <= 0xDBFF) return 1;  // lead
    if (value >= 0xDC00 && value <= 0xDFFF) return 2;  // trail
    return 0;
  };
  std::string out;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\') {
      out += json[i];
      continue;
    }
    const int kind = surrogate_at(i);
    // A lead directly followed by a trail is a valid pair and is copied whole. Its twelve
    // characters are consumed by adding 11 here and 1 in the loop header.
    if (kind == 1 && surrogate_at(i + 6) == 2) {
      out += json.substr(i, 12);
      i += 11;
    } else if (kind != 0) {
      // This appends the six characters of the escape, not the encoded code point; the JSON parser
      // decodes it later. It replaces six characters, hence the step of 5 plus the loop's own 1.
      out += "\\uFFFD";
      i += 5;
    } else {
      out += json.substr(i, 2);  // any other escape, including "\\"
      ++i;
    }
  }
  return out;
}

// A missing key and a value that is not a string both give nullopt, while an empty string is kept
// as a present value.
std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Members absent from the JSON stay nullopt, so "not given" remains distinct from "given as
// empty". Note that base_url is read from the key "baseURL".
UrlPatternInit init_from_json(const nlohmann::json& object) {
  return {.protocol = string_member(object, "protocol"),
          .username = string_member(object, "username"),
          .password = string_member(object, "password"),
          .hostname = string_member(object, "hostname"),
          .port = string_member(object, "port"),
          .pathname = string_member(object, "pathname"),
          .search = string_member(object, "search"),
          .hash = string_member(object, "hash"),
          .base_url = string_member(object, "baseURL")};
}

// Returns a reference into init, which must outlive the use of the result. A name that matches no
// branch yields the hash.
const std::optional<std::string>& init_component(const UrlPatternInit& init,
                                                 std::string_view name) {
  if (name == "protocol") return init.protocol;
  if (name == "username") return init.username;
  if (name == "password") return init.password;
  if (name == "hostname") return init.hostname;
  if (name == "port") return init.port;
  if (name == "pathname") return init.pathname;
  if (name == "search") return init.search;
  return init.hash;
}

const std::string& pattern_component(const UrlPattern& pattern, std::string_view name) {
  if (name == "protocol") return pattern.protocol();
  if (name == "username") return pattern.username();
  if (name == "password") return pattern.password();
  if (name == "hostname") return pattern.hostname();
  if (name == "port") return pattern.port();
  if (name == "pathname") return pattern.pathname();
  if (name == "search") return pattern.search();
  return pattern.hash();
}

const UrlPatternComponentResult& result_component(const UrlPatternResult& result,
                                                  std::string_view name) {
  if (name == "protocol") return result.protocol;
  if (name == "username") return result.username;
  if (name == "password") return result.password;
  if (name == "hostname") return result.hostname;
  if (name == "port") return result.port;
  if (name == "pathname") return result.pathname;
  if (name == "search") return result.search;
  return result.hash;
}

// Gives the component in the form a pattern string uses, without the delimiter: a search of "?q=1"
// becomes "q=1". The empty check is needed because substr(1) on an empty view throws. There is no
// branch for username or password, so the caller must not ask for them.
std::string url_component(const Url& url, std::string_view name) {
  if (name == "protocol") return std::string(url.scheme());
  if (name == "hostname") return std::string(url.hostname());
  if (name == "port") return std::string(url.port_text());
  if (name == "pathname") return std::string(url.pathname());
  if (name == "search") return std::string(url.search().substr(url.search().empty() ? 0 : 1));
  return std::string(url.hash().substr(url.hash().empty() ? 0 : 1));
}

// The constructor call the entry's arguments make, or nullopt for argument lists the C++ API
// refuses at compile time (see CanCreate).
std::optional<std::expected<UrlPattern, std::string>> construct(const nlohmann::json& arguments) {
  // Options without "ignoreCase" count as case-sensitive.
  const auto options_from = [](const nlohmann::json& object) {
    return UrlPatternOptions{.ignore_case = object.value("ignoreCase", false)};
  };
  // An entry with no arguments stands for a pattern built from an empty dictionary.
  if (arguments.empty()) return UrlPattern::create(UrlPatternInit{});
  const nlohmann::json& input = arguments[0];
  if (input.is_object()) {
    if (arguments.size() == 1) return UrlPattern::create(init_from_json(input));
    // After a dictionary, the second argument may only be an options object. Anything else, such
    // as a base URL string, ends in the nullopt below.
    if (arguments[1].is_object())
      return UrlPattern::create(init_from_json(input), options_from(arguments[1]));
    return std::nullopt;
  }
  const std::string pattern = input.get<std::string>();
  if (arguments.size() == 1) return UrlPattern::create(pattern);
  if (arguments[1].is_object()) {
    // Options in second place must be the last argument; a base URL after them is one of the
    // refused calls.
    if (arguments.size() > 2) return std::nullopt;
    // The explicit nullopt fills the base URL position so that the options land in the third
    // parameter.
    return UrlPattern::create(pattern, std::nullopt, options_from(arguments[1]));
  }
  const std::string base = arguments[1].get<std::string>();
  if (arguments.size() == 2) return UrlPattern::create(pattern, base);
  return UrlPattern::create(pattern, base, options_from(arguments[2]));
}

// Keeps both answers for the same inputs, so that each can be compared with the expected match
// separately. An empty exec means no match.
struct MatchOutcome {
  bool test;
  std::optional<UrlPatternResult> exec;
};

// test() and exec() with the entry's inputs, or nullopt for argument lists refused at compile
// time (see CanMatch).
std::optional<MatchOutcome> run_inputs(const UrlPattern& pattern, const nlohmann::json& inputs) {
  // An entry without inputs is matched against an empty dictionary.
  if (inputs.empty()) {
    return MatchOutcome{pattern.test(UrlPatternInit{}), pattern.exec(UrlPatternInit{})};
  }
  if (inputs[0].is_object()) {
    // A dictionary together with a base URL is the call that CanMatch shows to be refused.
    if (inputs.size() > 1) return std::nullopt;
    const UrlPatternInit init = init_from_json(inputs[0]);
    return MatchOutcome{pattern.test(init), pattern.exec(init)};
  }
  const std::string url = inputs[0].get<std::string>();
  // Stays nullopt when the entry gives only a URL, so one call covers both the one-argument and
  // the two-argument form.
  std::optional<std::string> base;
  if (inputs.size() > 1) base = inputs[1].get<std::string>();
  return MatchOutcome{pattern.test(url, base), pattern.exec(url, base)};
}

// An empty array gives false, which is what callers get when the entry has no
// "exactly_empty_components".
bool lists(const nlohmann::json& names, std::string_view name) {
  return std::ranges::any_of(names,
                             [name](const nlohmann::json& listed) { return listed == name; });
}

// The pattern string the harness expects for a component the entry does not list.
std::string default_expected_component(const nlohmann::json& entry, std::string_view name) {
  // The rules below are tried in order and the first that applies wins: listed as exactly empty,
  // given in the dictionary, wildcard because of an earlier component, taken from the base URL,
  // and finally "*".
  const nlohmann::json& arguments = entry.at("pattern");
  // Null when the pattern was given as a string or without arguments; the dictionary rules are
  // then skipped.
  const nlohmann::json* first =
      !arguments.empty() && arguments[0].is_object() ? &arguments[0] : nullptr;
  const auto empty_components = entry.value("exactly_empty_components", nlohmann::json::array());
  if (lists(empty_components, name)) return "";
  if (first != nullptr) {
    // An empty value does not decide the result here and falls through to the later rules.
    if (const auto value = string_member(*first, name); value && !value->empty()) return *value;
  }
  // A component given earlier in URL order makes the missing later ones wildcards.
  static const std::map<std::string_view, std::vector<std::string_view>> kEarlierComponents = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  if (first != nullptr &&
      std::ranges::any_of(kEarlierComponents.at(name),
                          [first](std::string_view earlier) { return first->contains(earlier); })) {
    return "*";
  }
  // The base URL comes from the dictionary's "baseURL" or, for a string pattern, from the second
  // argument if that is a string; an options object there is ignored.
  std::optional<std::string> base_text;
  if (first != nullptr) {
    if (const auto value = string_member(*first, "baseURL"); value && !value->empty())
      base_text = value;
  } else if (arguments.size() > 1 && arguments[1].is_string()) {
    base_text = arguments[1].get<std::string>();
  }
  // Username and password are never inherited from the base, so they end as "*". The same happens
  // to the other components when the base does not parse.
  if (base_text && name != "username" && name != "password") {
    if (const auto base = parse_url(*base_text)) return url_component(*base, name);
  }
  return "*";
}

// Shows a group without a value as undefined and an empty one as "", since the comparison treats
// them as different.
std::string describe_groups(const UrlPatternComponentResult& result) {
  std::string text = "{";
  for (const auto& [name, value] : result.groups) {
    text += name + ": " + (value ? "\"" + *value + "\"" : std::string("undefined")) + ", ";
  }
  return text + "}";
}

std::string check_component_result(const UrlPatternComponentResult& actual,
                                   const nlohmann::json& expected, std::string_view name) {
  std::string problem;
  const std::string expected_input = expected.at("input").get<std::string>();
  if (actual.input != expected_input) {
    problem +=
        std::string(name) + " input is <" + actual.input + ">, expected <" + expected_input + ">; ";
  }
  const nlohmann::json& groups = expected.at("groups");
  // Equal sizes are checked as well as each actual name, because the loop walks only the actual
  // groups and would not notice an expected group that is absent from them.
  bool groups_match = groups.size() == actual.groups.size();
  for (const auto& [group_name, value] : actual.groups) {
    const auto found = groups.find(group_name);
    if (found == groups.end()) {
      groups_match = false;
      continue;
    }
    // A null in the data stands for a group that took no part in the match, which differs from one
    // that matched the empty string.
    const std::optional<std::string> expected_value =
        found->is_null() ? std::nullopt : std::optional<std::string>(found->get<std::string>());
    groups_match = groups_match && expected_value == value;
  }
  if (!groups_match) {
    problem += std::string(name) + " groups are " + describe_groups(actual) + ", expected " +
               groups.dump() + "; ";
  }
  return problem;
}

std::string check_inputs(const UrlPatternResult& result, const nlohmann::json& expected_inputs) {
  // Comparing the sizes first keeps expected_inputs[i] in range in the loop.
  if (result.inputs.size() != expected_inputs.size()) return "exec() inputs differ in number; ";
  for (std::size_t i = 0; i < result.inputs.size(); ++i) {
    const nlohmann::json& expected = expected_inputs[i];
    // Each input is held either as a string or as a dictionary, and the expected value must be of
    // the same form.
    if (const auto* text = std::get_if<std::string>(&result.inputs[i])) {
      if (!expected.is_string() || *text != expected.get<std::string>()) {
        return "exec() inputs[" + std::to_string(i) + "] differs; ";
      }
      continue;
    }
    const auto& init = std::get<UrlPatternInit>(result.inputs[i]);
    for (const std::string_view name : kComponentNames) {
      // Compares presence as well as text: a component that is nullopt on one side and empty on
      // the other differs. Only the eight components are compared, not the base URL.
      if (init_component(init, name) != string_member(expected, name)) {
        return "exec() inputs[" + std::to_string(i) + "]." + std::string(name) + " differs; ";
      }
    }
  }
  return "";
}

// Empty when the entry passes, otherwise what went wrong.
std::string check_pattern_entry(const nlohmann::json& entry) {
  // Two layers: the outer optional is empty when C++ has no such call, and the inner expected
  // holds an error string when create() refused the pattern.
  const auto constructed = construct(entry.at("pattern"));
  const nlohmann::json expected_obj = entry.value("expected_obj", nlohmann::json::object());
  // "expected_obj" is either the string "error" or an object of component strings. For "error",
  // both an empty optional and a failed construction pass.
  if (expected_obj == "error") {
    if (constructed && *constructed) return "constructs but must fail";
    return "";
  }
  if (!constructed) return "the arguments have no C++ equivalent but construction must succeed";
  if (!*constructed) return "construction fails (" + constructed->error() + ") but must succeed";
  const UrlPattern& pattern = **constructed;

  std::string problem;
  for (const std::string_view name : kComponentNames) {
    // A string listed in "expected_obj" takes precedence; the defaults are worked out only for
    // components it leaves out.
    const std::string expected = expected_obj.contains(name)
                                     ? expected_obj.at(name).get<std::string>()
                                     : default_expected_component(entry, name);
    if (pattern_component(pattern, name) != expected) {
      problem += "pattern " + std::string(name) + " is <" + pattern_component(pattern, name) +
                 ">, expected <" + expected + ">; ";
    }
  }

  const nlohmann::json inputs = entry.value("inputs", nlohmann::json::array());
  // An entry without "expected_match" gets null here, which is handled below as "must not match".
  const nlohmann::json expected_match = entry.value("expected_match", nlohmann::json());
  const auto outcome = run_inputs(pattern, inputs);
  // This passes only when run_inputs returned nullopt, that is, when the argument list is refused
  // at compile time.
  if (expected_match == "error") {
    if (outcome) problem += "test()/exec() accept the inputs but must fail; ";
    return problem;
  }
  if (!outcome) return problem + "the inputs have no C++ equivalent but must be accepted; ";
  // test() must be true exactly when a match is expected, whatever exec() returned.
  if (outcome->test != !expected_match.is_null()) {
    problem += std::string("test() is ") + (outcome->test ? "true" : "false") + "; ";
  }
  if (expected_match.is_null()) {
    if (outcome->exec) problem += "exec() matches but must not; ";
    return problem;
  }
  if (!outcome->exec) return problem + "exec() does not match; ";
  // Unless the expected match lists its own "inputs", the result must report the inputs the entry
  // passed in.
  problem += check_inputs(*outcome->exec, expected_match.value("inputs", inputs));
  const auto empty_components = entry.value("exactly_empty_components", nlohmann::json::array());
  for (const std::string_view name : kComponentNames) {
    nlohmann::json expected = expected_match.value(name, nlohmann::json());
    if (expected.is_null()) {
      // A component the entry leaves out matched empty input, with the wildcard's group unless
      // the pattern is exactly empty.
      expected = {{"input", ""}, {"groups", nlohmann::json::object()}};
      if (!lists(empty_components, name)) {
        expected["groups"]["0"] = "";
      }
    }
    problem += check_component_result(result_component(*outcome->exec, name), expected, name);
  }
  return problem;
}

// The parsed objects keep their keys sorted, so the key does not depend on the order of members in
// the data file.
std::string entry_key(const nlohmann::json& entry) {
  return entry.at("pattern").dump() + " " + entry.value("inputs", nlohmann::json::array()).dump();
}

// Returns a pointer into the static table, or nullptr when the key is not listed.
const KnownFailure* find_known_failure(std::string_view key) {
  for (const KnownFailure& known : kKnownFailures) {
    if (known.pattern_and_inputs == key) return &known;
  }
  return nullptr;
}

// Covers, in order, a pair that is kept, a lone lead, a lone trail, an escaped backslash before
// text that looks like a surrogate, and an ordinary escape.
TEST(UrlPatternConformanceTest, ReplacesOnlyLoneSurrogateEscapes) {
  EXPECT_EQ(replace_lone_surrogate_escapes(R"("\uD83D\uDEB2 \uD83D \uDEB2 \\uD83D \u0041")"),
            R"("\uD83D\uDEB2 \uFFFD \uFFFD \\uD83D \u0041")");
}

TEST(UrlPatternConformanceTest, EveryUrlPatternTestDataEntryMatches) {
  // Has to stand in the test body itself, because GTEST_SKIP works by returning from the current
  // function.
  QUORVANE_SKIP_WITHOUT_ICU();
  std::ifstream file(kPatternTestDataPath);
  ASSERT_TRUE(file.is_open()) << kPatternTestDataPath;
  // The parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const nlohmann::json data = nlohmann::json::parse(replace_lone_surrogate_escapes(text));
  ASSERT_TRUE(data.is_array());
  int entries = 0;
  int passed = 0;
  for (std::size_t index = 0; index < data.size(); ++index) {
    const nlohmann::json& entry = data[index];
    ++entries;
    // Each element must be an object with a "pattern" member; at() throws for anything else, which
    // ends the test.
    const std::string key = entry_key(entry);
    const std::string problem = check_pattern_entry(entry);
    // The entry is checked before the lookup, so a listed one still runs and is reported once it
    // passes. While it keeps failing, it counts neither as passed nor as a test failure.
    if (const KnownFailure* known = find_known_failure(key)) {
      EXPECT_FALSE(problem.empty())
          << "entry " << index << " " << key << " passes now; drop it from the known failures ("
          << known->reason << ")";
      continue;
    }
    if (problem.empty()) {
      ++passed;
    } else {
      // A non-fatal failure, so the loop goes on and one run reports every mismatching entry.
      ADD_FAILURE() << "entry " << index << " " << key << ": " << problem;
    }
  }
  // Guards against a truncated or nearly empty data file, with which the loop would otherwise
  // succeed after checking very little.
  EXPECT_GT(entries, 350);
  std::printf("URL pattern test data: %d of %d entries pass, %zu known failures\n", passed, entries,
              kKnownFailures.size());
}

}  // namespace
}  // namespace quorvane::web
