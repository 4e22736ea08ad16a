#include "app/app_directories.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "support/scoped_variable.hpp"

namespace quorvane::app {
namespace {

constexpr std::string_view identifier = "chat.quorvane.desktop";

using testing::ScopedVariable;

class AppDirectories : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("quorvane-dirs-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(AppDirectories, FollowTheXdgHomesWhenSet) {
  ScopedVariable config("XDG_CONFIG_HOME", (root_ / "config").string());
  ScopedVariable data("XDG_DATA_HOME", (root_ / "data").string());
  EXPECT_EQ(config_directory(identifier), root_ / "config" / identifier);
  EXPECT_EQ(local_data_directory(identifier), root_ / "data" / identifier);
}

TEST_F(AppDirectories, FallBackToTheHomeFolderWhenUnsetEmptyOrRelative) {
  ScopedVariable home("HOME", root_.string());
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/dir")}) {
    ScopedVariable config("XDG_CONFIG_HOME", value);
    ScopedVariable data("XDG_DATA_HOME", value);
    EXPECT_EQ(config_directory(identifier), root_ / ".config" / identifier);
    EXPECT_EQ(local_data_directory(identifier), root_ / ".local" / "share" / identifier);
  }
}

TEST_F(AppDirectories, AreResolvedAfreshOnEveryCall) {
  ScopedVariable first("XDG_CONFIG_HOME", (root_ / "one").string());
  EXPECT_EQ(config_directory(identifier), root_ / "one" / identifier);
  ScopedVariable second("XDG_CONFIG_HOME", (root_ / "two").string());
  EXPECT_EQ(config_directory(identifier), root_ / "two" / identifier);
}

TEST_F(AppDirectories, ResolvingCreatesNothing) {
  ScopedVariable config("XDG_CONFIG_HOME", (root_ / "config").string());
  ASSERT_TRUE(config_directory(identifier));
  EXPECT_FALSE(std::filesystem::exists(root_ / "config"));
}

TEST_F(AppDirectories, ProfileFolderIsCreatedWithItsParents) {
  ScopedVariable data("XDG_DATA_HOME", (root_ / "fresh" / "user" / "share").string());
  auto folder = web_view_profile_folder(identifier);
  ASSERT_TRUE(folder) << folder.error();
  ASSERT_TRUE(*folder);
  EXPECT_EQ(**folder, root_ / "fresh" / "user" / "share" / identifier);
  EXPECT_TRUE(std::filesystem::is_directory(**folder));
  // A second call finds it and changes nothing.
  EXPECT_EQ(web_view_profile_folder(identifier), folder);
}

TEST_F(AppDirectories, ProfileFolderThatCannotBeCreatedIsAnIoError) {
  std::ofstream(root_ / "blocker") << "a file where a folder should be";
  ScopedVariable data("XDG_DATA_HOME", (root_ / "blocker").string());
  auto folder = web_view_profile_folder(identifier);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("(os error "), std::string::npos) << folder.error();
}

}  // namespace
}  // namespace quorvane::app
