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
//
// Memory that swings without garbage (a call's or a video's buffers) would
// have a full collection asked for at every swing: a collection that frees
// little of what it was asked for doubles the step, up to a limit, and one
// that frees a good share of it brings the step back.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace quorvane::platform {

inline constexpr std::chrono::seconds collection_poll_interval{10};
inline constexpr std::size_t smallest_collection_step = std::size_t{8} << 20;
// Of the lowest reading: a process of 400 MiB is collected every 50 MiB.
inline constexpr std::size_t collection_step_divisor = 8;
// A collection whose next reading is not a quarter of its step below the
// reading that asked for it has freed too little to be worth asking again
// as soon.
inline constexpr std::size_t useful_collection_divisor = 4;
// The most the step is multiplied by while collections free too little.
inline constexpr std::size_t largest_collection_back_off = 8;

class CollectionTrigger {
 public:
  // Takes a reading; true when a collection should be asked for now. The
  // reading after a request is the new lowest, unless it is above the
  // reading that asked: it shows what the collection left, but not what
  // was allocated after it.
  bool should_collect(std::size_t anonymous_bytes);

 private:
  struct Request {
    std::size_t reading = 0;
    std::size_t step = 0;
  };

  std::optional<std::size_t> lowest_;
  std::optional<Request> request_;
  std::size_t back_off_ = 1;
};

}  // namespace quorvane::platform
