/*
 * Writes the message and flushes it by hand, because _Exit need not flush open streams.
 */
#include "app/fatal_stop.hpp"

#include <cstdio>
#include <cstdlib>

namespace quorvane::app {

void fatal_stop(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(fatal_stop_exit_code);
}

}  // namespace quorvane::app
