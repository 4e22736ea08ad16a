// On Windows a symbolic link needs the right to make one (or developer
// mode). Wine 8 makes none at all: CreateSymbolicLinkW reports success and
// leaves nothing, FSCTL_SET_REPARSE_POINT is not supported. Under Wine the
// link is made on the host, by its own ln(1), which Wine starts as a Unix
// process; Windows programs then see it as Wine shows a host's links.
#include "support/make_link.hpp"

#include <windows.h>

#include <memory>
#include <string>

namespace quorvane::testing {
namespace {

struct ChangeNotificationClose {
  void operator()(HANDLE handle) const { FindCloseChangeNotification(handle); }
};
using ChangeNotification =
    std::unique_ptr<std::remove_pointer_t<HANDLE>, ChangeNotificationClose>;

bool something_at(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Wine's own exports: nothing on Windows.
using UnixFileName = char*(CDECL*)(LPCWSTR);

// The host's name of the path, quoted for the command line; only ASCII
// names, as the host's encoding is not asked for.
std::wstring unix_argument(UnixFileName unix_file_name, const std::filesystem::path& path) {
  char* name = unix_file_name(path.c_str());
  if (name == nullptr) return {};
  std::wstring argument = L"\"";
  for (const char* c = name; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte >= 0x80 || byte == '"') {
      argument.clear();
      break;
    }
    argument += static_cast<wchar_t>(byte);
  }
  HeapFree(GetProcessHeap(), 0, name);
  return argument.empty() ? argument : argument + L"\"";
}

bool make_host_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return false;
  const auto unix_file_name = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
  if (unix_file_name == nullptr) return false;
  const std::wstring from = unix_argument(unix_file_name, target);
  const std::wstring to = unix_argument(unix_file_name, link);
  if (from.empty() || to.empty()) return false;
  // Wine gives no handle of a Unix process to wait on: the link's folder is
  // watched instead, from before the process starts.
  const ChangeNotification change(FindFirstChangeNotificationW(
      link.parent_path().c_str(), FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME));
  if (change.get() == INVALID_HANDLE_VALUE) return false;
  std::wstring command_line = L"ln -s " + from + L" " + to;
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(LR"(Z:\bin\ln)", command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &started)) {
    return false;
  }
  if (started.hProcess != nullptr) CloseHandle(started.hProcess);
  if (started.hThread != nullptr) CloseHandle(started.hThread);
  // The bound only ends a wait for an ln that failed.
  while (!something_at(link)) {
    if (WaitForSingleObject(change.get(), 60'000) != WAIT_OBJECT_0) return false;
    if (!FindNextChangeNotification(change.get())) return false;
  }
  return true;
}

}  // namespace

bool make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (std::filesystem::is_directory(target)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && something_at(link)) return true;
  return make_host_link(target, link);
}

}  // namespace quorvane::testing
