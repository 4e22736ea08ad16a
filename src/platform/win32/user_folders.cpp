#include "platform/user_folders.hpp"

// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <memory>
#include <string_view>

namespace quorvane::platform {
namespace {

struct TaskMemoryRelease {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

}  // namespace

std::optional<std::filesystem::path> user_folder(UserFolder folder) {
  const KNOWNFOLDERID& id = folder == UserFolder::config ? FOLDERID_RoamingAppData
                            : folder == UserFolder::data ? FOLDERID_LocalAppData
                                                         : FOLDERID_Profile;
  // Flags 0: the folder's current place (a redirection included), never
  // created. The buffer is ours to free whether the call succeeds or not.
  PWSTR allocated = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &allocated);
  const std::unique_ptr<wchar_t, TaskMemoryRelease> text(allocated);
  if (FAILED(result)) return std::nullopt;
  // The path's native form on Windows is UTF-16: taken as it is, unnormalised.
  return std::filesystem::path(std::wstring_view(text.get(), lstrlenW(text.get())));
}

}  // namespace quorvane::platform
