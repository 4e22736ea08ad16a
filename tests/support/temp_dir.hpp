// A fresh, empty folder for one test, removed with everything in it when the
// test is done.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace quorvane::testing {

class TempDir {
 public:
  TempDir() {
    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    std::random_device random;
    // Made only when nothing was there: another test's folder is never taken.
    for (int attempt = 0; !error && attempt < 100; ++attempt) {
      auto candidate = temporary / ("quorvane-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = std::move(candidate);
        return;
      }
    }
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvane::testing
