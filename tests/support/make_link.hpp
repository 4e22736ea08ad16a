// Links for the tests about links, made where the system lets a test make
// them.
#pragma once

#include <filesystem>

namespace quorvane::testing {

// Makes `link` a symbolic link to `target` (a file or a folder that
// exists). False when this system made none; the cases that need one then
// say they are skipped.
bool make_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace quorvane::testing
