#include "platform/user_folders.hpp"

// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <string_view>

namespace quorvane::platform {
namespace {

// The buffer SHGetKnownFolderPath hands out, which is the caller's to free
// whether the call succeeded or not.
class KnownFolderText {
 public:
  KnownFolderText() = default;
  ~KnownFolderText() { CoTaskMemFree(text_); }
  KnownFolderText(const KnownFolderText&) = delete;
  KnownFolderText& operator=(const KnownFolderText&) = delete;
  PWSTR* out() { return &text_; }
  const wchar_t* get() const { return text_; }

 private:
  PWSTR text_ = nullptr;
};

}  // namespace

std::optional<std::filesystem::path> user_folder(UserFolder folder) {
  const KNOWNFOLDERID& id =
      folder == UserFolder::config ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
  KnownFolderText text;
  // Flags 0: the folder's current place (a redirection included), never created.
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, text.out()))) return std::nullopt;
  // The path's native form on Windows is UTF-16: taken as it is, unnormalised.
  return std::filesystem::path(std::wstring_view(text.get(), lstrlenW(text.get())));
}

}  // namespace quorvane::platform
