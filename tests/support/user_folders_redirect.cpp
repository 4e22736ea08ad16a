#include "support/user_folders_redirect.hpp"

#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include "support/scoped_variable.hpp"
#endif

namespace quorvane::testing {

#ifdef _WIN32

// One folder's value as the registry holds it (unexpanded).
struct RegistryValue {
  DWORD type = REG_EXPAND_SZ;
  std::wstring text;
};

namespace {

constexpr const wchar_t* shell_folders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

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

struct UserFoldersRedirect::Saved {
  std::optional<RegistryValue> roaming;
  std::optional<RegistryValue> local;
};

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
  for (const auto& [name, value] : {std::pair{roaming_name, &saved_->roaming},
                                    std::pair{local_name, &saved_->local}}) {
    if (*value) {
      write_value(name, **value);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, shell_folders, name);
    }
  }
}

#else

struct UserFoldersRedirect::Saved {
  ScopedVariable config;
  ScopedVariable data;
};

UserFoldersRedirect::UserFoldersRedirect(const std::filesystem::path& config,
                                         const std::filesystem::path& data) {
  saved_.reset(new Saved{{"XDG_CONFIG_HOME", config.string()}, {"XDG_DATA_HOME", data.string()}});
}

UserFoldersRedirect::~UserFoldersRedirect() = default;

#endif

}  // namespace quorvane::testing
