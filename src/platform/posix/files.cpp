/*
 * Replaces, reads, moves and restricts files and folders through POSIX calls, turning a failed
 * call's errno into the error text of the result. Descriptors sit in a guard that closes them on
 * every return. Where a path is judged before use, lstat sorts out links, wrong types and foreign
 * owners first, and the work then goes through a descriptor opened with O_NOFOLLOW, since the path
 * may change in between.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/os_error.hpp"

namespace quorvane::platform {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the error close(2) gives.
  int release_and_close() { return close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// The default argument is evaluated at each call, so a plain failure() must come before anything
// else that may change errno.
std::unexpected<std::string> failure(int code = errno) {
  return std::unexpected(os_error_text(code));
}

constexpr mode_t private_folder_mode = S_IRWXU;
constexpr mode_t private_file_mode = S_IRUSR | S_IWUSR;

FileStart found(FileFinding finding) {
  return {.finding = finding};
}

}  // namespace

VoidResult replace_file(const std::filesystem::path& path, std::string_view content) {
  // Beside the target, because rename cannot cross file systems. mkstemp overwrites the X's in
  // place and creates the file with mode 0600, which the replaced file then has.
  std::string temporary = path.string() + ".XXXXXX";
  FileDescriptor file(mkstemp(temporary.data()));
  if (file.get() < 0) return failure();
  const auto remove_temporary = [&temporary] { unlink(temporary.c_str()); };
  // A write may take only part: if 4 of 10 bytes go, the next round starts at offset 4 with 6
  // left.
  for (std::size_t written = 0; written < content.size();) {
    const ssize_t count = write(file.get(), content.data() + written, content.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Saved first, as the unlink may overwrite errno.
      const int error = errno;
      remove_temporary();
      return failure(error);
    }
    written += static_cast<std::size_t>(count);
  }
  // The content must be on disk before the rename, or a crash could leave the name pointing at
  // incomplete data.
  if (fsync(file.get()) != 0 || file.release_and_close() != 0) {
    const int error = errno;
    remove_temporary();
    return failure(error);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    remove_temporary();
    return failure(error);
  }
  // The rename itself reaches the disk with the folder.
  FileDescriptor folder(open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) fsync(folder.get());
  return {};
}

VoidResult create_private_directories(const std::filesystem::path& path) {
  std::filesystem::path folder;
  // For /a/b this visits /, /a and /a/b. Folders that already exist keep their mode, and an empty
  // path succeeds without making anything.
  for (const auto& component : path) {
    folder /= component;
    if (mkdir(folder.c_str(), private_folder_mode) == 0) {
      // The umask may have taken bits off, never added any; set them whole.
      if (chmod(folder.c_str(), private_folder_mode) != 0) return failure();
      continue;
    }
    if (errno != EEXIST) return failure();
    struct stat found{};
    // stat follows links, so a link to a folder is accepted as a component.
    if (stat(folder.c_str(), &found) != 0) return failure();
    if (!S_ISDIR(found.st_mode)) return failure(ENOTDIR);
  }
  return {};
}

std::expected<FolderPrivacy, std::string> make_folder_private(const std::filesystem::path& path) {
  struct stat found{};
  if (lstat(path.c_str(), &found) != 0) {
    if (errno == ENOENT) return FolderPrivacy::missing;
    return failure();
  }
  if (S_ISLNK(found.st_mode)) return FolderPrivacy::symbolic_link;
  if (!S_ISDIR(found.st_mode)) return failure(ENOTDIR);
  if (found.st_uid != geteuid()) return FolderPrivacy::foreign_owner;
  // Only group and other bits count: 0750 leaves 0050 and is tightened to 0700, while 0500 leaves
  // 0 and stays as it is.
  if ((found.st_mode & (S_IRWXG | S_IRWXO)) == 0) return FolderPrivacy::already_private;
  // Through a descriptor of the folder itself, so that a link put in its
  // place meanwhile is not followed.
  FileDescriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return failure();
  if (fchmod(folder.get(), private_folder_mode) != 0) return failure();
  return FolderPrivacy::tightened;
}

std::expected<FileStart, std::string> read_file_start(const std::filesystem::path& path,
                                                      std::size_t limit) {
  // Denied access is a finding with its reason, not an error of the call.
  const auto refused = [](int code) {
    return FileStart{.finding = FileFinding::unreadable, .reason = os_error_text(code)};
  };
  struct stat status{};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return found(FileFinding::missing);
    if (errno == EACCES) return refused(errno);
    return failure();
  }
  if (S_ISLNK(status.st_mode)) return found(FileFinding::symbolic_link);
  if (!S_ISREG(status.st_mode)) return found(FileFinding::not_a_file);
  if (status.st_uid != geteuid()) return found(FileFinding::foreign_owner);
  // Neither a link put in its place meanwhile is followed nor a pipe waited on.
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == EACCES || errno == EPERM) return refused(errno);
    if (errno == ENOENT) return found(FileFinding::missing);
    // O_NOFOLLOW reports a link as the last component this way.
    if (errno == ELOOP) return found(FileFinding::symbolic_link);
    return failure();
  }
  // Asks again about the file actually opened, which may differ from the one lstat saw.
  if (fstat(file.get(), &status) != 0) return failure();
  if (!S_ISREG(status.st_mode)) return found(FileFinding::not_a_file);
  FileStart start = found(FileFinding::readable);
  std::array<char, 4096> buffer{};
  // With a limit of 5000, a long file is read as at most 4096 bytes, then the remaining 904. A
  // limit of 0 gives readable with no bytes.
  while (start.bytes.size() < limit) {
    const ssize_t count =
        read(file.get(), buffer.data(), std::min(buffer.size(), limit - start.bytes.size()));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failure();
    if (count == 0) break;
    start.bytes.append(buffer.data(), static_cast<std::size_t>(count));
  }
  return start;
}

std::expected<bool, std::string> move_file_aside(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) {
  // The check for a taken name and the move are one step, so an existing file is never
  // overwritten; false means the name was taken and `from` still stands.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) return failure();
    // A file system without that rename: a new link is refused a taken name too.
    if (link(from.c_str(), to.c_str()) != 0) {
      if (errno == EEXIST) return false;
      return failure();
    }
    if (unlink(from.c_str()) != 0) {
      const int error = errno;
      // Takes the new name back, so that a failed move does not leave the file under both names.
      unlink(to.c_str());
      return failure(error);
    }
  }
  // The mode is set through a descriptor because chmod on the path would follow a link.
  FileDescriptor moved(open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (moved.get() < 0 || fchmod(moved.get(), private_file_mode) != 0) return failure();
  return true;
}

std::expected<std::filesystem::path, std::string> full_path(const std::filesystem::path& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  // Works on the text alone: /a/b/../c becomes /a/c even if b is a link, and the path need not
  // exist.
  return absolute.lexically_normal();
}

std::optional<std::string> current_directory_name() {
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::current_path(error);
  // Happens, for example, when the working directory has been removed.
  if (error) return std::nullopt;
  return directory.native();
}

}  // namespace quorvane::platform
