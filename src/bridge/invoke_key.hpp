// The per-run key that proves a call came from the bridge scripts we put in
// the page: pages that did not receive the scripts cannot produce it.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::bridge {

class InvokeKey {
 public:
  // 32 bytes from the operating system's random source, as 64 hex digits.
  // A system that cannot give randomness is a fatal stop: a guessable key
  // would let any page call in.
  static InvokeKey generate();

  // Compared in constant time, so the time taken tells nothing about it.
  bool matches(std::string_view candidate) const;

  // Only for building the invoke script; never logged.
  const std::string& text() const { return text_; }

 private:
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace quorvane::bridge
