#include "platform/win32/desktop_launch.hpp"

#include <windows.h>
// After windows.h, which the shell's headers need.
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/win32/com_apartment.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/wide_text.hpp"

namespace quorvane::platform::win32 {
namespace {

struct ItemListFree {
  void operator()(PIDLIST_ABSOLUTE list) const { ILFree(list); }
};
using ItemList = std::unique_ptr<std::remove_pointer_t<PIDLIST_ABSOLUTE>, ItemListFree>;

std::unexpected<std::string> last_error() {
  return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
}

std::string hresult_error(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return os_error_text(HRESULT_CODE(result));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string("the shell failed with error ") + code;
}

// The items beside each other in one folder, folders in the order their
// first item came.
std::vector<std::pair<std::filesystem::path, std::vector<std::filesystem::path>>> by_folder(
    const std::vector<std::filesystem::path>& items) {
  std::vector<std::pair<std::filesystem::path, std::vector<std::filesystem::path>>> folders;
  for (const auto& item : items) {
    const std::filesystem::path folder = item.parent_path();
    auto found = std::ranges::find(folders, folder, [](const auto& group) { return group.first; });
    if (found == folders.end()) {
      folders.emplace_back(folder, std::vector{item});
    } else {
      found->second.push_back(item);
    }
  }
  return folders;
}

VoidResult select_in_folder(const std::filesystem::path& folder,
                            const std::vector<std::filesystem::path>& items) {
  const ItemList folder_list(ILCreateFromPathW(folder.c_str()));
  if (!folder_list) return last_error();
  std::vector<ItemList> item_lists;
  std::vector<PCUITEMID_CHILD> children;
  for (const auto& item : items) {
    ItemList list(ILCreateFromPathW(item.c_str()));
    if (!list) return last_error();
    // An absolute item list is what the call takes for each item as well.
    children.push_back(reinterpret_cast<PCUITEMID_CHILD>(list.get()));
    item_lists.push_back(std::move(list));
  }
  const HRESULT result = SHOpenFolderAndSelectItems(
      folder_list.get(), static_cast<UINT>(children.size()), children.data(), 0);
  if (FAILED(result)) return std::unexpected(hresult_error(result));
  return {};
}

}  // namespace

VoidResult open_with_default_handler(std::wstring_view target) {
  const std::wstring file(target);
  // No process handle, no waiting for the handler; the shell's own message
  // about a target it cannot open is shown as it shows it.
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  request.fMask = 0;
  request.lpVerb = nullptr;
  request.lpFile = file.c_str();
  request.nShow = SW_SHOWNORMAL;
  const ComApartment com;
  if (!ShellExecuteExW(&request)) return last_error();
  return {};
}

VoidResult show_items_in_explorer(const std::vector<std::filesystem::path>& items) {
  const ComApartment com;
  for (const auto& [folder, in_folder] : by_folder(items)) {
    if (select_in_folder(folder, in_folder)) continue;
    if (auto opened = open_with_default_handler(folder.native()); !opened) return opened;
  }
  return {};
}

std::wstring command_line_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as themselves except before a quote.
    quoted.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted += character;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::expected<std::wstring, std::string> program_command_line(std::wstring_view program,
                                                              std::wstring_view argument) {
  if (program.empty()) return std::unexpected("no program named");
  if (program.contains(L'"')) {
    return std::unexpected("a program's name cannot hold a double quote");
  }
  return L"\"" + std::wstring(program) + L"\" " + command_line_argument(argument);
}

VoidResult launch_program_with_argument(const std::string& program, const std::string& argument) {
  auto command_line = program_command_line(wide_from_utf8(program), wide_from_utf8(argument));
  if (!command_line) return std::unexpected(command_line.error());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command_line->data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started)) {
    return last_error();
  }
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  return {};
}

}  // namespace quorvane::platform::win32
