/*
 * Failure to create the link is kept in made_, which later decides whether the destructor removes
 * anything.
 */
#include "support/make_link.hpp"

#include <system_error>

namespace quorvane::testing {

TestLink::TestLink(const std::filesystem::path& target, const std::filesystem::path& link)
    : link_(link) {
  std::error_code error;
  // Windows tells folder links from file links, so the target's kind picks the call.
  if (std::filesystem::is_directory(target)) {
    std::filesystem::create_directory_symlink(target, link, error);
  } else {
    std::filesystem::create_symlink(target, link, error);
  }
  made_ = !error;
}

TestLink::~TestLink() {
  std::error_code ignored;
  // Deletes the link, not its target; a moved-from object has made_ false and leaves it alone.
  if (made_) std::filesystem::remove(link_, ignored);
}

bool links_are_the_hosts() {
  return false;
}

}  // namespace quorvane::testing
