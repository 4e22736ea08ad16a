// libFuzzer target: what a later launch sends the first one (any bytes on
// the socket) is framed, decoded and split into a directory and arguments,
// never a crash; a launch encoded again decodes to the same launch.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "integration/single_instance.hpp"
#include "platform/posix/instance_channel.hpp"

namespace {

using quorvane::integration::launch_payload;
using quorvane::integration::parse_launch_payload;
using namespace quorvane::platform;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // The listener reads a header, refuses a length over the limit, then
  // reads exactly that many bytes.
  if (size < copy_data_header_size) return 0;
  const auto length = copy_data_length(bytes.first<copy_data_header_size>());
  if (length && *length > copy_data_max_size) std::abort();
  const CopyData message = decode_copy_data(bytes);
  const auto launch = parse_launch_payload(message.data);
  // A payload has a "|" after the directory even with no arguments, so a
  // launch without one reads back with one empty argument.
  if (!launch.arguments.empty()) {
    const auto again = parse_launch_payload(launch_payload(launch));
    if (again.directory != launch.directory || again.arguments != launch.arguments ||
        again.activation_token != launch.activation_token) {
      std::abort();
    }
  }
  const CopyData echoed = decode_copy_data(encode_copy_data(message));
  if (echoed.kind != message.kind || echoed.data != message.data) std::abort();
  return 0;
}
