// When the web process runs its JavaScript collector.
//
// The collector runs when scripts allocate. A page that builds and replaces
// elements but allocates little script memory (a chat that swaps its message
// list on every channel switch) leaves the replaced elements to a collection
// that never comes, and the web process grows all day. The trigger watches
// the process's resident anonymous memory and asks for a collection once it
// has grown a step above its lowest reading since the last request; the step
// grows with the process, so a page whose live memory grows is collected once
// per eighth of growth, not at every reading.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace quorvane::platform {

inline constexpr std::chrono::seconds collection_poll_interval{10};
inline constexpr std::size_t smallest_collection_step = std::size_t{8} << 20;
// Of the lowest reading: a process of 400 MiB is collected every 50 MiB.
inline constexpr std::size_t collection_step_divisor = 8;

class CollectionTrigger {
 public:
  // Takes a reading; true when a collection should be asked for now. The
  // reading after a request is the new lowest: it shows what the collection
  // left.
  bool should_collect(std::size_t anonymous_bytes);

 private:
  std::optional<std::size_t> lowest_;
};

}  // namespace quorvane::platform
