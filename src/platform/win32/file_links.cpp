// mingw's std::filesystem knows no Windows links (is_symlink is always
// false, canonical follows none): these ask the system.
#include "platform/file_links.hpp"

#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/win32/handles.hpp"

namespace quorvane::platform {
namespace {

std::unexpected<std::string> link_failure(DWORD code = GetLastError()) {
  return std::unexpected(os_error_text(static_cast<int>(code)));
}

// Opened for its attributes only, sharing everything, so that a file
// another program holds open can still be asked about; null on failure.
win32::UniqueHandle open_for_attributes(const std::filesystem::path& path, DWORD flags) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  return win32::UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The reparse data's header (ReparseTag, ReparseDataLength, Reserved) and,
// after it, the name offsets of a symbolic link or a junction.
constexpr std::size_t reparse_header_size = 8;
constexpr std::size_t symbolic_link_names = reparse_header_size + 12;
constexpr std::size_t junction_names = reparse_header_size + 8;

std::uint16_t read_u16(const std::vector<char>& data, std::size_t at) {
  std::uint16_t value = 0;
  std::memcpy(&value, data.data() + at, sizeof value);
  return value;
}

}  // namespace

bool is_link(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return false;
  }
  // The tag, without opening (and so without following) the reparse point.
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  // Wine shows a host's symbolic link to a folder as a reparse point with
  // no tag.
  return found.dwReserved0 == 0 || IsReparseTagNameSurrogate(found.dwReserved0);
}

std::expected<std::filesystem::path, std::string> link_target(const std::filesystem::path& path) {
  const auto link = open_for_attributes(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!link) return link_failure();
  std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                       static_cast<DWORD>(data.size()), &size, nullptr)) {
    return link_failure();
  }
  DWORD tag = 0;
  std::memcpy(&tag, data.data(), sizeof tag);
  std::size_t names = 0;
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    names = symbolic_link_names;
  } else if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    names = junction_names;
  } else {
    return link_failure(ERROR_NOT_A_REPARSE_POINT);
  }
  if (size < names) return link_failure(ERROR_INVALID_REPARSE_DATA);
  // The substitute name: the one the system follows.
  const std::size_t offset = read_u16(data, reparse_header_size);
  const std::size_t length = read_u16(data, reparse_header_size + 2);
  if (length % sizeof(wchar_t) != 0 || names + offset + length > size) {
    return link_failure(ERROR_INVALID_REPARSE_DATA);
  }
  std::wstring target(length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), data.data() + names + offset, length);
  if (target.starts_with(LR"(\??\)")) target[1] = L'\\';
  return std::filesystem::path(std::move(target));
}

std::expected<std::filesystem::path, std::string> final_path(const std::filesystem::path& path) {
  // Without FILE_FLAG_OPEN_REPARSE_POINT: the handle is of what the links
  // lead to.
  const auto file = open_for_attributes(path, 0);
  if (!file) return link_failure();
  std::wstring name(512, L'\0');
  while (true) {
    const DWORD length =
        GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return link_failure();
    // Too small: the length asked for counts the closing NUL.
    if (length >= name.size()) {
      name.resize(length);
      continue;
    }
    name.resize(length);
    return std::filesystem::path(std::move(name));
  }
}

}  // namespace quorvane::platform
