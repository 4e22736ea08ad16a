// The user's folders moved through the registry's User Shell Folders,
// which SHGetKnownFolderPath follows.
#include "support/user_folders_redirect.hpp"

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

namespace quorvane::testing {

// One folder's value as the registry holds it (unexpanded).
struct RegistryValue {
  // The default serves the redirected values, which are given as text alone; read_value replaces
  // it with the stored type, so a restored value keeps its own.
  DWORD type = REG_EXPAND_SZ;
  std::wstring text;
};

namespace {

constexpr const wchar_t* shell_folders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Asks for the size first and then for the text. RRF_NOEXPAND leaves variables such as
// %USERPROFILE% as written; without it the restored value would be a fixed path. Nothing is
// returned when the value is absent or of another type.
std::optional<RegistryValue> read_value(const wchar_t* name) {
  RegistryValue value;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, shell_folders, name,
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &value.type, nullptr,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.text.resize(size / sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, shell_folders, name,
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &value.type,
                   value.text.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size is in bytes and counts the terminator: "AB" arrives as 6 bytes, becomes 3 units and
  // is cut to 2. write_value adds the terminator back.
  value.text.resize(size / sizeof(wchar_t));
  while (!value.text.empty() && value.text.back() == L'\0') value.text.pop_back();
  return value;
}

void write_value(const wchar_t* name, const RegistryValue& value) {
  RegSetKeyValueW(HKEY_CURRENT_USER, shell_folders, name, value.type, value.text.c_str(),
                  static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
}

// The value's name for each folder, as platform/win32/user_folders reads them.
constexpr const wchar_t* roaming_name = L"AppData";
constexpr const wchar_t* local_name = L"Local AppData";

}  // namespace

// An empty optional records that there was no value to read, and the destructor then deletes
// instead of writing.
struct UserFoldersRedirect::Saved {
  std::optional<RegistryValue> roaming;
  std::optional<RegistryValue> local;
};

// The old values are read in the initializer list, before the body overwrites them. The folders
// are made first because looking up a known folder that does not exist fails.
UserFoldersRedirect::UserFoldersRedirect(const std::filesystem::path& config,
                                         const std::filesystem::path& data)
    : saved_(std::make_unique<Saved>(read_value(roaming_name), read_value(local_name))) {
  std::error_code ignored;
  std::filesystem::create_directories(config, ignored);
  std::filesystem::create_directories(data, ignored);
  write_value(roaming_name, {.text = config.native()});
  write_value(local_name, {.text = data.native()});
}

UserFoldersRedirect::~UserFoldersRedirect() {
  // Each pair points at the saved optional, so *value asks whether there was one and **value is
  // the value itself.
  for (const auto& [name, value] :
       {std::pair{roaming_name, &saved_->roaming}, std::pair{local_name, &saved_->local}}) {
    if (*value) {
      write_value(name, **value);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, shell_folders, name);
    }
  }
}

}  // namespace quorvane::testing
