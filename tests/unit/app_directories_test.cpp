/*
 * Checks where the program keeps its configuration and data folders, and how it creates them and
 * closes them to other users. A test gets its own root below the temporary directory and points
 * the XDG variables, HOME or a given data folder into it. Finding a path is kept apart from
 * touching the disk: config_directory creates nothing, web_view_profile makes folders, and
 * make_own_folders_private changes the mode of existing ones. Environment and umask belong to the
 * whole process, so they are changed through scoped objects.
 */
#include "app/app_directories.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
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
    // The process id keeps test programs that run at once apart, and the test name keeps the tests
    // of one program apart.
    root_ = std::filesystem::temp_directory_path() /
            ("quorvane-dirs-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
  }
  // Runs after a failed ASSERT too, so the tree is removed whatever the outcome.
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
  // No value, an empty value and a relative path must end in the same fallback; the XDG
  // specification has relative paths ignored.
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
  // The first value is still in scope here. A path remembered from the first lookup would fail the
  // next check.
  ScopedVariable second("XDG_CONFIG_HOME", (root_ / "two").string());
  EXPECT_EQ(config_directory(identifier), root_ / "two" / identifier);
}

TEST_F(AppDirectories, ResolvingCreatesNothing) {
  ScopedVariable config("XDG_CONFIG_HOME", (root_ / "config").string());
  ASSERT_TRUE(config_directory(identifier));
  EXPECT_FALSE(std::filesystem::exists(root_ / "config"));
}

namespace fs = std::filesystem;

fs::perms mode_of(const fs::path& path) {
  // symlink_status describes a link itself and not its target. The mask keeps the set-id and
  // sticky bits as well, so a match with owner_all means exactly 0700.
  return fs::symlink_status(path).permissions() & fs::perms::mask;
}

// Sets the process umask for one scope.
class ScopedUmask {
 public:
  // umask hands back the previous mask as it sets the new one, which is how the value to restore
  // is obtained.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  // A copy would restore the old mask a second time, perhaps after another scope had set its own.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

TEST_F(AppDirectories, ProfileFoldersAreCreatedPrivateWithTheirParentsWhateverTheUmask) {
  // 0277 also takes the write bit from the owner: a folder requested as 0700 would come out as
  // 0500. That case passes only if the mode is set apart from the creating call.
  for (const mode_t mask : {0000, 0022, 0077, 0277}) {
    const ScopedUmask scoped(mask);
    // The mask is printed in decimal, so 0022 gives umask-18. The name differs per round, so the
    // folders, parents included, have to be created anew.
    const fs::path share = root_ / ("umask-" + std::to_string(mask)) / "user" / "share";
    ScopedVariable data("XDG_DATA_HOME", share.string());
    auto profile = web_view_profile(identifier, std::nullopt);
    ASSERT_TRUE(profile) << profile.error();
    ASSERT_TRUE(*profile);
    EXPECT_EQ(**profile,
              (WebViewProfile{.data = share / identifier, .cache = share / identifier / "cache"}));
    for (const fs::path& folder : {share / identifier, share / identifier / "cache", share}) {
      EXPECT_EQ(mode_of(folder), fs::perms::owner_all) << folder << " umask " << mask;
    }
    // A second call finds them and changes nothing.
    EXPECT_EQ(web_view_profile(identifier, std::nullopt), profile);
  }
}

TEST_F(AppDirectories, AGivenDataFolderIsTheProfileAndLeavesParentsThatExistAlone) {
  fs::create_directories(root_ / "shared");
  // Mode 0755 is set explicitly because the umask may narrow what create_directories makes. It
  // differs from 0700, so a change by the call would show.
  fs::permissions(root_ / "shared", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  auto profile = web_view_profile(identifier, root_ / "shared" / "mine");
  ASSERT_TRUE(profile) << profile.error();
  ASSERT_TRUE(*profile);
  // A given folder is used as it stands, with no identifier appended, unlike the folder found
  // through XDG_DATA_HOME.
  EXPECT_EQ((*profile)->data, root_ / "shared" / "mine");
  EXPECT_EQ(mode_of(root_ / "shared" / "mine" / "cache"), fs::perms::owner_all);
  EXPECT_EQ(mode_of(root_ / "shared"), fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
}

TEST_F(AppDirectories, ProfileFolderThatCannotBeCreatedIsAnIoError) {
  // A folder cannot be made below a regular file, not even by root, so the failure does not depend
  // on who runs the test.
  std::ofstream(root_ / "blocker") << "a file where a folder should be";
  ScopedVariable data("XDG_DATA_HOME", (root_ / "blocker").string());
  auto profile = web_view_profile(identifier, std::nullopt);
  ASSERT_FALSE(profile);
  EXPECT_NE(profile.error().find("(os error "), std::string::npos) << profile.error();
}

// An earlier version made its folders with the umask's 0755; a user's own
// links and folders of another account are theirs and only reported.
TEST_F(AppDirectories, OwnFoldersOpenToOthersAreMadePrivateOthersAreReported) {
  ScopedVariable config("XDG_CONFIG_HOME", (root_ / "config").string());
  ScopedVariable data("XDG_DATA_HOME", (root_ / "data").string());
  const fs::path config_folder = root_ / "config" / identifier;
  const fs::path data_folder = root_ / "data" / identifier;
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec;
  // Missing folders are not worth a note; an empty list means nothing was left open.
  EXPECT_EQ(make_own_folders_private(identifier), std::vector<std::string>{}) << "none exist";

  fs::create_directories(config_folder);
  fs::create_directories(data_folder / "cache");
  for (const auto& folder : {config_folder, data_folder, data_folder / "cache"}) {
    fs::permissions(folder, open);
  }
  std::ofstream(data_folder / "cookies.sqlite") << "x";
  // Closing a folder succeeds silently. Notes are for folders that are left as they are.
  EXPECT_EQ(make_own_folders_private(identifier), std::vector<std::string>{});
  for (const auto& folder : {config_folder, data_folder, data_folder / "cache"}) {
    EXPECT_EQ(mode_of(folder), fs::perms::owner_all) << folder;
  }
  EXPECT_EQ(make_own_folders_private(identifier), std::vector<std::string>{}) << "already private";

  // The data folder moved elsewhere and linked back.
  fs::rename(data_folder, root_ / "elsewhere");
  fs::permissions(root_ / "elsewhere", open);
  fs::create_directory_symlink(root_ / "elsewhere", data_folder);
  const auto notes = make_own_folders_private(identifier);
  // The configuration folder is already private and the cache behind the link gets no note of its
  // own, which leaves one note, for the link.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "left \"" + data_folder.string() + "\" as it is: it is a symbolic link");
  EXPECT_EQ(mode_of(root_ / "elsewhere"), open);

  // Giving a folder to another account normally takes root, so this part is skipped for other
  // users.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(config_folder.c_str(), 65534, 65534), 0);
    fs::permissions(config_folder, open);
    const auto foreign = make_own_folders_private(identifier);
    // The link from the step above is still in place and accounts for the second note; the
    // configuration folder is reported first.
    ASSERT_EQ(foreign.size(), 2u);
    EXPECT_EQ(foreign[0],
              "left \"" + config_folder.string() + "\" as it is: it belongs to another user");
    EXPECT_EQ(mode_of(config_folder), open);
  }
}

}  // namespace
}  // namespace quorvane::app
