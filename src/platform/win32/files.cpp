// A file or folder made here takes the access list of the folder it is made
// in: in the user's profile that keeps it private (files.hpp).
#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/random.hpp"
#include "platform/win32/wide_text.hpp"

namespace quorvane::platform {
namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(FileHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  FileHandle& operator=(FileHandle&&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes now, reporting whether CloseHandle succeeded.
  bool release_and_close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)); }

 private:
  HANDLE handle_;
};

std::unexpected<std::string> system_failure(DWORD code = GetLastError()) {
  return std::unexpected(os_error_text(static_cast<int>(code)));
}

bool is_missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// The temporary file beside `path`: its name with a random suffix, made new
// so that no other file is ever written through.
std::expected<FileHandle, std::string> create_temporary_beside(const std::filesystem::path& path,
                                                               std::wstring& temporary) {
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  for (int attempt = 0;; ++attempt) {
    std::array<std::uint8_t, 6> bytes{};
    if (!fill_random(bytes)) return std::unexpected("no random name for a temporary file");
    temporary = path.native() + L".";
    for (const std::uint8_t byte : bytes) {
      temporary += digits[byte >> 4];
      temporary += digits[byte & 0xF];
    }
    FileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) return file;
    if (GetLastError() != ERROR_FILE_EXISTS || attempt == 15) return system_failure();
  }
}

FileStart found(FileFinding finding) {
  return {.finding = finding};
}

}  // namespace

VoidResult replace_file(const std::filesystem::path& path, std::string_view content) {
  std::wstring temporary;
  auto created = create_temporary_beside(path, temporary);
  if (!created) return std::unexpected(std::move(created.error()));
  FileHandle& file = *created;
  const auto fail_removing_temporary = [&temporary](DWORD code) {
    DeleteFileW(temporary.c_str());
    return system_failure(code);
  };
  for (std::size_t written = 0; written < content.size();) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1 << 30));
    DWORD count = 0;
    if (!WriteFile(file.get(), content.data() + written, chunk, &count, nullptr)) {
      return fail_removing_temporary(GetLastError());
    }
    written += count;
  }
  if (!FlushFileBuffers(file.get()) || !file.release_and_close()) {
    return fail_removing_temporary(GetLastError());
  }
  // Write-through: the call returns once the rename is on the disk too.
  if (!MoveFileExW(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail_removing_temporary(GetLastError());
  }
  return {};
}

VoidResult create_private_directories(const std::filesystem::path& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return system_failure();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return system_failure(ERROR_DIRECTORY);
    return {};
  }
  // Existing parents are never asked to be made, so a drive or a share's
  // root is never in the way.
  const std::filesystem::path parent = path.parent_path();
  if (error != ERROR_PATH_NOT_FOUND || parent.empty() || parent == path) {
    return system_failure(error);
  }
  if (auto made = create_private_directories(parent); !made) return made;
  if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return {};
  return system_failure();
}

std::expected<FolderPrivacy, std::string> make_folder_private(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (is_missing(GetLastError())) return FolderPrivacy::missing;
    return system_failure();
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FolderPrivacy::symbolic_link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return system_failure(ERROR_DIRECTORY);
  // Its access list is the one it inherited.
  return FolderPrivacy::already_private;
}

std::expected<FileStart, std::string> read_file_start(const std::filesystem::path& path,
                                                      std::size_t limit) {
  const auto refused = [](DWORD code) {
    return FileStart{.finding = FileFinding::unreadable,
                     .reason = os_error_text(static_cast<int>(code))};
  };
  // Not following a link, and sharing everything, so that a file another
  // program holds open is still read.
  FileHandle file(CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (is_missing(error)) return found(FileFinding::missing);
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return refused(error);
    return system_failure(error);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) return system_failure();
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return found(FileFinding::symbolic_link);
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      GetFileType(file.get()) != FILE_TYPE_DISK) {
    return found(FileFinding::not_a_file);
  }
  FileStart start = found(FileFinding::readable);
  std::array<char, 4096> buffer{};
  while (start.bytes.size() < limit) {
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min(buffer.size(), limit - start.bytes.size()));
    if (!ReadFile(file.get(), buffer.data(), wanted, &count, nullptr)) return system_failure();
    if (count == 0) break;
    start.bytes.append(buffer.data(), count);
  }
  return start;
}

std::expected<bool, std::string> move_file_aside(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING a taken name refuses the move. In the
  // same folder the file keeps the access list it inherited there.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  return system_failure(error);
}

// Not std::filesystem::absolute: libstdc++ takes the two backslashes before
// a share's server for a root directory, and makes the path one on the
// current drive.
std::expected<std::filesystem::path, std::string> full_path(const std::filesystem::path& path) {
  std::wstring full(512, L'\0');
  while (true) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
    // Too small: the length asked for counts the closing NUL.
    if (length >= full.size()) {
      full.resize(length);
      continue;
    }
    full.resize(length);
    return std::filesystem::path(std::move(full));
  }
}

std::optional<std::string> current_directory_name() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring directory(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, directory.data());
  // Changed by another thread in between, to a longer name.
  if (length == 0 || length >= size) return std::nullopt;
  directory.resize(length);
  return exact_utf8_from_wide(directory);
}

}  // namespace quorvane::platform
