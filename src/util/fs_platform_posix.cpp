// The file-system seam on POSIX systems (Linux).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "util/os_error.h"
#include "util/fs_platform.h"

namespace ombrel::util::fsys {

namespace {

std::error_code lastError() { return OsError(errno); }

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The value of KEY="..." in a user-dirs.dirs text, with a leading $HOME
// expanded. The file is written as shell assignments: a quoted value with
// backslash escapes, either absolute or starting with $HOME.
std::optional<std::string> userDir(std::string_view text, std::string_view key, const std::string& home) {
  std::optional<std::string> found;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.substr(0, key.size()) != key) continue;
    l.remove_prefix(key.size());
    if (l.empty() || l.front() != '=') continue;
    l.remove_prefix(1);
    std::string value;
    bool quoted = false;
    for (std::size_t i = 0; i < l.size(); ++i) {
      char c = l[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\\' && i + 1 < l.size()) {
        value += l[++i];
      } else if (!quoted && (c == ' ' || c == '\t' || c == '#' || c == '\r')) {
        break;
      } else {
        value += c;
      }
    }
    for (std::string_view var : {std::string_view("$HOME"), std::string_view("${HOME}")}) {
      if (value.compare(0, var.size(), var) == 0 && (value.size() == var.size() || value[var.size()] == '/')) {
        if (home.empty()) return std::nullopt;
        value = home + value.substr(var.size());
        break;
      }
    }
    // Like the shell, the last assignment wins; only absolute paths count.
    found = value.empty() || value.front() != '/' ? std::nullopt : std::optional<std::string>(value);
  }
  return found;
}

}  // namespace

std::optional<std::string> DesktopDownloads() {
  std::string home = env("HOME").value_or("");
  std::optional<std::string> config = env("XDG_CONFIG_HOME");
  if (!config || config->front() != '/') {
    if (home.empty()) return std::nullopt;
    config = home + "/.config";
  }
  std::ifstream file(*config + "/user-dirs.dirs", std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return userDir(text.str(), "XDG_DOWNLOAD_DIR", home);
}

std::optional<std::string> HomeFolder() { return env("HOME"); }

std::error_code MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return lastError();
  return {};
}

std::error_code MakePrivateFolder(const std::string& path) {
  // The umask can only take bits away from 0700, never add any.
  if (::mkdir(path.c_str(), 0700) != 0) return lastError();
  return {};
}

std::expected<std::FILE*, std::error_code> OpenLogFile(const std::string& path, std::uint64_t limit) {
  // O_NOFOLLOW: a link at the path fails with ELOOP, also a dangling one,
  // which O_CREAT alone would create the target of. O_NONBLOCK: a FIFO put
  // there must not hang the start; it is refused below.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    return std::unexpected(lastError());
  }
  auto fail = [fd](std::error_code ec) {
    ::close(fd);
    return std::unexpected(ec);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(lastError());
  if (!S_ISREG(st.st_mode)) return fail(std::make_error_code(std::errc::invalid_argument));
  if (::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0) return fail(lastError());
  // The umask may have taken bits off a new file; an older log may carry
  // 0644. Someone else's file keeps its mode (and its write fails later if
  // it is not ours to write).
  if ((st.st_mode & 07777) != 0600 && st.st_uid == ::geteuid() && ::fchmod(fd, 0600) != 0) return fail(lastError());
  if (static_cast<std::uint64_t>(st.st_size) > limit && ::ftruncate(fd, 0) != 0) return fail(lastError());
  // The folder it is in, made 0755 by older versions, becomes this user's
  // alone too; a folder of someone else's is left as it is.
  std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    struct stat ds {};
    if (::fstat(dir, &ds) == 0 && ds.st_uid == ::geteuid() && (ds.st_mode & 077) != 0) {
      (void)::fchmod(dir, ds.st_mode & 0700);  // best effort: the file itself is 0600 already
    }
    ::close(dir);
  }
  std::FILE* f = ::fdopen(fd, "a");
  if (f == nullptr) return fail(lastError());
  return f;
}

namespace {

// Writes all bytes at the file's position.
std::error_code writeAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Flushes the file to the disk and closes it: the file reaches the disk
// before it is given its final name, so that a power cut after the move
// cannot leave an empty file under that name.
std::error_code syncAndClose(int fd) {
  if (::fsync(fd) != 0) {
    std::error_code ec = lastError();
    ::close(fd);
    return ec;
  }
  if (::close(fd) != 0) return lastError();
  return {};
}

// Opens `path` for writing with these creation flags, writes all bytes and
// flushes them to the disk.
std::error_code writeOpened(const std::string& path, int flags, std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) return lastError();
  if (std::error_code ec = writeAll(fd, bytes)) {
    ::close(fd);
    return ec;
  }
  return syncAndClose(fd);
}

}  // namespace

std::error_code WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  return writeOpened(path, O_TRUNC, bytes);
}

std::error_code WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  return writeOpened(path, O_EXCL | O_NOFOLLOW, bytes);
}

namespace {

// Flushes the folder that holds `path` to the disk, so that a name just
// given in it survives a power cut (the file's own bytes are flushed
// before). A file system that cannot flush a folder keeps its names as it
// keeps them; a folder that cannot be opened for reading (write-only to
// this user) cannot be flushed either.
std::error_code syncFolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno == EACCES ? std::error_code{} : lastError();
  std::error_code ec;
  if (::fsync(dir) != 0 && errno != EINVAL && errno != ENOTSUP) ec = lastError();
  ::close(dir);
  return ec;
}

// The move made, on the disk.
std::expected<bool, std::error_code> moved(const std::string& to) {
  if (std::error_code ec = syncFolderOf(to)) return std::unexpected(ec);
  return true;
}

}  // namespace

std::expected<bool, std::error_code> MoveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return moved(to);
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(lastError());
  // This file system has no rename that refuses to replace: a hard link
  // refuses just the same, and dropping the old name completes the move.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());  // a leftover second name is harmless; the target is complete
    return moved(to);
  }
  if (errno == EEXIST) return false;
  return std::unexpected(lastError());
}

std::error_code ClearPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code{} : lastError();
  // unlink removes a link itself; rmdir takes only an empty folder.
  int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (rc != 0 && errno != ENOENT) return lastError();
  return {};
}

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::error_code RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return lastError();
  return {};
}

std::expected<GrowingFile, std::error_code> GrowingFile::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(lastError());
  return GrowingFile(fd);
}

GrowingFile::~GrowingFile() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

void GrowingFile::Reserve(std::uint64_t size) {
  // A file system that cannot do it allocates as the bytes come.
  (void)::fallocate(static_cast<int>(handle_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
}

std::error_code GrowingFile::Append(std::span<const std::uint8_t> bytes) {
  const int fd = static_cast<int>(handle_);
  if (std::error_code ec = writeAll(fd, bytes)) return ec;
  size_ += bytes.size();
  if (size_ - handedOn_ >= kWritebackStep) {
    // Starts the writing of the stretch since the last step and returns at
    // once: the disk works while the next pieces arrive, where it would
    // otherwise write the whole file in the final fsync. Only a hint: the
    // fsync at Finish is what puts the file on the disk.
    (void)::sync_file_range(fd, static_cast<off_t>(handedOn_), static_cast<off_t>(size_ - handedOn_),
                            SYNC_FILE_RANGE_WRITE);
    handedOn_ = size_;
  }
  return {};
}

std::error_code GrowingFile::CutTo(std::uint64_t size) {
  const int fd = static_cast<int>(handle_);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return lastError();
  if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) return lastError();
  size_ = size;
  handedOn_ = std::min(handedOn_, size);
  return {};
}

std::error_code GrowingFile::Finish() {
  const int fd = static_cast<int>(handle_);
  handle_ = kClosed;
  return syncAndClose(fd);
}

}  // namespace ombrel::util::fsys
