#pragma once

// A UTF-16 buffer for ICU's C functions that stays on the stack for text of ordinary length
// (host names, URL components) and moves to the heap only for longer text.

#include <unicode/umachine.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane::web {

class Utf16Buffer {
 public:
  explicit Utf16Buffer(std::size_t capacity) { reserve(capacity); }
  Utf16Buffer(const Utf16Buffer&) = delete;
  Utf16Buffer& operator=(const Utf16Buffer&) = delete;

  void reserve(std::size_t capacity) {
    if (capacity > static_cast<std::size_t>(capacity_)) {
      heap_.resize(capacity);
      data_ = heap_.data();
      capacity_ = static_cast<std::int32_t>(capacity);
    }
  }
  UChar* data() noexcept { return data_; }
  const UChar* data() const noexcept { return data_; }
  std::int32_t capacity() const noexcept { return capacity_; }

 private:
  std::array<UChar, 256> local_;
  std::vector<UChar> heap_;
  UChar* data_ = local_.data();
  std::int32_t capacity_ = static_cast<std::int32_t>(local_.size());
};

}  // namespace quorvane::web
