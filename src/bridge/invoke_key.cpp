#include "bridge/invoke_key.hpp"

#include <array>
#include <cstdint>

#include "app/fatal_stop.hpp"
#include "platform/random.hpp"

namespace quorvane::bridge {

InvokeKey InvokeKey::generate() {
  std::array<std::uint8_t, 32> bytes{};
  if (!platform::fill_random(bytes)) app::fatal_stop("no random source for the invoke key");
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return InvokeKey(std::move(text));
}

bool InvokeKey::matches(std::string_view candidate) const {
  // Every byte is looked at whatever the differences; only the length,
  // which is public, ends the comparison early.
  if (candidate.size() != text_.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    difference |= static_cast<unsigned char>(text_[i] ^ candidate[i]);
  }
  return difference == 0;
}

}  // namespace quorvane::bridge
