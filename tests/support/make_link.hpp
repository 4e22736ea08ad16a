// Links for the tests about links, made where the system lets a test make
// them.
#pragma once

#include <filesystem>
#include <utility>

namespace quorvane::testing {

// A symbolic link from `link` to `target` (a file or a folder that exists),
// removed when it goes. Where this system made none, made() is false and the
// cases that need one say they are skipped.
class TestLink {
 public:
  TestLink(const std::filesystem::path& target, const std::filesystem::path& link);
  ~TestLink();
  TestLink(TestLink&& other) noexcept
      : link_(std::move(other.link_)), made_(std::exchange(other.made_, false)) {}
  TestLink& operator=(TestLink&&) = delete;

  bool made() const { return made_; }

 private:
  std::filesystem::path link_;
  bool made_ = false;
};

// Under Wine a test's links are the host's, and Windows code sees them as
// Wine shows them: a link to a folder as a reparse point whose target cannot
// be read, a link whose target is gone not at all.
bool links_are_the_hosts();

}  // namespace quorvane::testing
