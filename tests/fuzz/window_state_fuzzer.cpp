// libFuzzer target: any window-state file is read as placements or refused
// as a whole, never a crash; what is read is written back to a file that
// reads as the same placements.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "integration/window_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::integration;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto placements = parse_placements(text);
  if (!placements) return 0;
  const auto again = parse_placements(serialize_placements(*placements));
  if (!again || serialize_placements(*again) != serialize_placements(*placements)) std::abort();
  return 0;
}
