#include "platform/file_links.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "support/make_link.hpp"
#include "support/temp_dir.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::wstring verbatim(const fs::path& path) {
  return LR"(\\?\)" + platform::full_path(path).value().native();
}

// A folder of its own with a name in mixed case, a file and a folder in it.
class WindowsFileLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_ / "Target");
    std::ofstream(folder_ / "Target" / "File.txt") << "x";
  }

  testing::TempDir dir_;
  const fs::path folder_ = dir_.path() / "Quorvane-Links";
};

TEST_F(WindowsFileLinks, TheFinalPathIsVerbatimWithTheNamesAsKept) {
  struct Case {
    fs::path asked, expected;
  };
  const fs::path file = folder_ / "Target" / "File.txt";
  for (const Case& c : std::vector<Case>{
           {file, file},
           {folder_ / "Target", folder_ / "Target"},
           // Resolved, and in the case the file system keeps.
           {folder_ / "target" / ".." / "TARGET" / "file.TXT", file},
           {fs::path(verbatim(file)), file},
       }) {
    const auto final = platform::final_path(c.asked);
    ASSERT_TRUE(final) << c.asked << ": " << final.error();
    EXPECT_EQ(final->native(), verbatim(c.expected)) << c.asked;
  }
}

TEST_F(WindowsFileLinks, WhatIsNotThereHasNoFinalPath) {
  struct Case {
    fs::path asked;
    DWORD error;
  };
  for (const Case& c : std::vector<Case>{
           {folder_ / "missing.txt", ERROR_FILE_NOT_FOUND},
           {folder_ / "missing" / "file.txt", ERROR_PATH_NOT_FOUND},
       }) {
    const auto final = platform::final_path(c.asked);
    ASSERT_FALSE(final) << c.asked;
    EXPECT_EQ(final.error(), platform::os_error_text(static_cast<int>(c.error))) << c.asked;
  }
  // A share that no server holds.
  EXPECT_FALSE(platform::final_path(LR"(\\nowhere.invalid\share\file.txt)"));
}

TEST_F(WindowsFileLinks, OnlyLinksAreLinks) {
  for (const fs::path& path : {folder_ / "Target", folder_ / "Target" / "File.txt",
                               folder_ / "missing", folder_ / "Targ*"}) {
    EXPECT_FALSE(platform::is_link(path)) << path;
    EXPECT_FALSE(platform::link_target(path)) << path;
  }
  EXPECT_EQ(platform::link_target(folder_ / "Target").error(),
            platform::os_error_text(ERROR_NOT_A_REPARSE_POINT));
}

// Under Wine the links are the host's: one to a folder shows as a reparse
// point without a tag, one to a file as the file; both are followed.
TEST_F(WindowsFileLinks, TheFinalPathFollowsLinks) {
  const testing::TestLink folder_link(folder_ / "Target", folder_ / "folder-link");
  const testing::TestLink file_link(folder_ / "Target" / "File.txt", folder_ / "file-link");
  if (!folder_link.made() || !file_link.made()) GTEST_SKIP() << "this system made no links";
  EXPECT_TRUE(platform::is_link(folder_ / "folder-link"));
  EXPECT_FALSE(platform::is_link(folder_ / "folder-link" / "File.txt"));
  const fs::path file = folder_ / "Target" / "File.txt";
  for (const fs::path& asked : {folder_ / "file-link", folder_ / "folder-link" / "File.txt",
                                folder_ / "folder-link" / ".." / "Target" / "File.txt"}) {
    const auto final = platform::final_path(asked);
    ASSERT_TRUE(final) << asked << ": " << final.error();
    EXPECT_EQ(final->native(), verbatim(file)) << asked;
  }
  EXPECT_EQ(platform::final_path(folder_ / "folder-link").value().native(),
            verbatim(folder_ / "Target"));
}

}  // namespace
}  // namespace quorvane
