#include "platform/user_folders.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "platform/win32/wide_text.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Windows sets these for every process, from the same known folders.
fs::path folder_from_environment(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value == nullptr ? fs::path() : fs::path(value);
}

TEST(WindowsUserFolders, AreTheRoamingAndLocalApplicationDataFolders) {
  const auto config = platform::user_folder(platform::UserFolder::config);
  const auto data = platform::user_folder(platform::UserFolder::data);
  ASSERT_TRUE(config && data);
  EXPECT_TRUE(config->is_absolute()) << platform::utf8_from_wide(config->native());
  EXPECT_TRUE(data->is_absolute()) << platform::utf8_from_wide(data->native());
  EXPECT_EQ(*config, folder_from_environment(L"APPDATA"));
  EXPECT_EQ(*data, folder_from_environment(L"LOCALAPPDATA"));
  EXPECT_NE(*config, *data);
}

// The roaming folder moved (as a policy moves it to a share); the registry
// value is put back afterwards.
class RedirectedRoamingFolder : public ::testing::Test {
 protected:
  static constexpr const wchar_t* key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

  void SetUp() override {
    DWORD size = sizeof saved_;
    had_value_ = RegGetValueW(HKEY_CURRENT_USER, key, L"AppData",
                              RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &saved_type_,
                              saved_, &size) == ERROR_SUCCESS;
  }
  void TearDown() override {
    if (had_value_) {
      set_value(saved_type_, saved_);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppData");
    }
    fs::remove_all(place_);
  }

  void redirect_to(const fs::path& folder) { set_value(REG_EXPAND_SZ, folder.native()); }

  void set_value(DWORD type, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppData", type, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  const fs::path place_ = fs::temp_directory_path() / u8"quorvane-redirected";
  bool had_value_ = false;
  DWORD saved_type_ = 0;
  wchar_t saved_[MAX_PATH * 2] = {};
};

// A name that needs two UTF-16 units for one of its characters.
TEST_F(RedirectedRoamingFolder, ConfigFolderFollowsItInUtf8) {
  const fs::path target = place_ / u8"Zö 漫游 📁";
  ASSERT_TRUE(fs::create_directories(target));
  redirect_to(target);
  const auto config = platform::user_folder(platform::UserFolder::config);
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, target);
  EXPECT_TRUE(config->u8string().ends_with(u8"\\quorvane-redirected\\Zö 漫游 📁"))
      << platform::utf8_from_wide(config->native());
  EXPECT_EQ(platform::user_folder(platform::UserFolder::data),
            folder_from_environment(L"LOCALAPPDATA"));
}

// The folder is asked for as it is: one that is not there is not made, and
// the system's failure is nothing.
TEST_F(RedirectedRoamingFolder, MissingFolderIsNothing) {
  redirect_to(place_ / "missing");
  EXPECT_EQ(platform::user_folder(platform::UserFolder::config), std::nullopt);
  EXPECT_FALSE(fs::exists(place_ / "missing"));
}

}  // namespace
}  // namespace quorvane
