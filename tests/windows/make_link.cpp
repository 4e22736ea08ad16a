// On Windows a symbolic link needs the right to make one (or developer
// mode). Wine 8 makes none at all: CreateSymbolicLinkW reports success and
// leaves nothing, FSCTL_SET_REPARSE_POINT is not supported. Under Wine the
// link is made on the host, by its own ln(1), which Wine starts as a Unix
// process; Windows programs then see it as Wine shows a host's links. Such
// a link is removed on the host too: Wine's DeleteFileW on a link to a file
// deletes the file, and a link to a folder is no folder to remove.
#include "support/make_link.hpp"

#include <windows.h>

#include <memory>
#include <string>

namespace quorvane::testing {
namespace {

struct ChangeNotificationClose {
  void operator()(HANDLE handle) const { FindCloseChangeNotification(handle); }
};
using ChangeNotification = std::unique_ptr<std::remove_pointer_t<HANDLE>, ChangeNotificationClose>;

bool something_at(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine's own export: the host's name of a Windows path.
using UnixFileName = char*(CDECL*)(LPCWSTR);

// The host's name of the path, quoted for the command line; only ASCII
// names, as the host's encoding is not asked for.
std::wstring unix_argument(const std::filesystem::path& path) {
  const auto unix_file_name = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_file_name == nullptr) return {};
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

// Runs a host program that adds or removes `name`, until it is `wanted`
// (there or not). Wine gives no handle of a Unix process to wait on: the
// name's folder is watched instead, from before the program starts.
bool run_on_host(const wchar_t* program, std::wstring command_line,
                 const std::filesystem::path& name, bool wanted) {
  const ChangeNotification change(
      FindFirstChangeNotificationW(name.parent_path().c_str(), FALSE,
                                   FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME));
  if (change.get() == INVALID_HANDLE_VALUE) return false;
  STARTUPINFOW startup{.cb = sizeof(STARTUPINFOW)};
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    return false;
  }
  if (started.hProcess != nullptr) CloseHandle(started.hProcess);
  if (started.hThread != nullptr) CloseHandle(started.hThread);
  // The bound only ends a wait for a program that failed.
  while (something_at(name) != wanted) {
    if (WaitForSingleObject(change.get(), 60'000) != WAIT_OBJECT_0) return false;
    if (!FindNextChangeNotification(change.get())) return false;
  }
  return true;
}

}  // namespace

bool links_are_the_hosts() {
  return under_wine();
}

TestLink::TestLink(const std::filesystem::path& target, const std::filesystem::path& link)
    : link_(link) {
  if (!under_wine()) {
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (std::filesystem::is_directory(target)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    made_ = CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && something_at(link);
    return;
  }
  const std::wstring from = unix_argument(target);
  const std::wstring to = unix_argument(link);
  if (from.empty() || to.empty()) return;
  made_ = run_on_host(LR"(Z:\bin\ln)", L"ln -s " + from + L" " + to, link, true);
}

TestLink::~TestLink() {
  if (!made_) return;
  if (!under_wine()) {
    // A link to a folder is removed as a folder, the folder itself stays.
    if (!RemoveDirectoryW(link_.c_str())) DeleteFileW(link_.c_str());
    return;
  }
  run_on_host(LR"(Z:\bin\rm)", L"rm -f " + unix_argument(link_), link_, false);
}

}  // namespace quorvane::testing
