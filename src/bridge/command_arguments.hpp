// A command's arguments: the members of the JSON object a page passes. A
// missing or mistyped argument refuses the call before the command runs.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_command.hpp"

namespace quorvane::bridge {

// The error value is the refusal text the page receives.
template <class T>
using Argument = std::expected<T, nlohmann::json>;

class CommandArguments {
 public:
  // Reads the call's payload, which must outlive the arguments.
  explicit CommandArguments(const app::CommandInvocation& call);

  Argument<std::string> text(std::string_view key) const;
  Argument<std::optional<std::string>> optional_text(std::string_view key) const;
  Argument<std::uint32_t> number(std::string_view key) const;
  // Absent and null both mean nothing.
  Argument<std::optional<std::uint64_t>> optional_number(std::string_view key) const;
  Argument<std::vector<std::string>> texts(std::string_view key) const;
  // The call's own value, not a copy: valid while the call is.
  Argument<const nlohmann::json*> value(std::string_view key) const;
  // Absent: null.
  const nlohmann::json& optional_value(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  nlohmann::json invalid(std::string_view key, std::string_view reason) const;

  std::string command_;
  // The call's payload when it is an object; the arguments are read in
  // place, as a page's value is never copied.
  const nlohmann::json* arguments_ = nullptr;
};

}  // namespace quorvane::bridge
