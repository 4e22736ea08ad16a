/*
 * Reads typed arguments out of a command's JSON payload without copying the payload. The
 * constructor keeps a pointer to the object, find looks keys up in it, and the typed readers add
 * their checks on top, either through value for required keys or through find directly for
 * optional ones. A failed check comes back as an error text naming the key and the command.
 */
#include "bridge/command_arguments.hpp"

#include <limits>

namespace quorvane::bridge {
namespace {

// A whole number that is not negative, however the reader stored it.
std::optional<std::uint64_t> unsigned_value(const nlohmann::json& value) {
  // The JSON parser stores non-negative whole numbers as unsigned, but a value built in C++ from
  // an int is stored as signed, so both forms are accepted. A float such as 1.0 is refused even
  // though it is whole.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

CommandArguments::CommandArguments(const app::CommandInvocation& call) : command_(call.command) {
  // Raw bytes, or JSON that is not an object, leave the pointer null. Each key then reads as
  // absent: required ones are refused, optional ones give nothing.
  if (const auto* json = std::get_if<nlohmann::json>(&call.payload); json && json->is_object()) {
    arguments_ = json;
  }
}

const nlohmann::json* CommandArguments::find(std::string_view key) const {
  if (arguments_ == nullptr) return nullptr;
  const auto found = arguments_->find(key);
  return found == arguments_->end() ? nullptr : &*found;
}

nlohmann::json CommandArguments::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ +
         "`: " + std::string(reason);
}

Argument<const nlohmann::json*> CommandArguments::value(std::string_view key) const {
  const auto* found = find(key);
  // Only an absent key fails here. A key set to null is found, and is left to the caller's type
  // check.
  if (found == nullptr) {
    return std::unexpected(
        invalid(key, "command " + command_ + " missing required key " + std::string(key)));
  }
  return found;
}

const nlohmann::json& CommandArguments::optional_value(std::string_view key) const {
  // One shared null stands in for absent keys, so a reference can be returned in both cases.
  static const nlohmann::json absent;
  const auto* found = find(key);
  return found == nullptr ? absent : *found;
}

Argument<std::string> CommandArguments::text(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_string()) return std::unexpected(invalid(key, "expected a string"));
  return (*found)->get<std::string>();
}

Argument<std::optional<std::string>> CommandArguments::optional_text(std::string_view key) const {
  const auto* found = find(key);
  // Absent and null give an empty optional with success, while any other type than a string is an
  // error and not treated as absent.
  if (found == nullptr || found->is_null()) return std::nullopt;
  if (!found->is_string()) return std::unexpected(invalid(key, "expected a string"));
  return found->get<std::string>();
}

Argument<std::uint32_t> CommandArguments::number(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  const auto number = unsigned_value(**found);
  // The range is checked before the cast, which would otherwise wrap 4294967296 to 0.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(invalid(key, "expected an unsigned 32-bit integer"));
  }
  return static_cast<std::uint32_t>(*number);
}

Argument<std::optional<std::uint64_t>> CommandArguments::optional_number(
    std::string_view key) const {
  const auto* found = find(key);
  if (found == nullptr || found->is_null()) return std::nullopt;
  const auto number = unsigned_value(*found);
  if (!number) return std::unexpected(invalid(key, "expected an unsigned integer"));
  return *number;
}

Argument<std::vector<std::string>> CommandArguments::texts(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_array()) return std::unexpected(invalid(key, "expected an array of strings"));
  std::vector<std::string> texts;
  for (const auto& item : **found) {
    // One item that is not a string refuses the whole list, so a caller never gets a partial one.
    // An empty array is valid.
    if (!item.is_string()) return std::unexpected(invalid(key, "expected an array of strings"));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace quorvane::bridge
