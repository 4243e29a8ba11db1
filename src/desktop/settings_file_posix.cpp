/*
 * Wraps the POSIX calls under the settings file: a read with a size limit, a rename over the old
 * file, and a flock held by an object. Both opens refuse a link at the last part of the path, and
 * the file's type is then checked on the open descriptor, so that what was checked is also what is
 * read or locked. Failures come back as words for the log, except from replaceWith, which returns
 * an error code.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "desktop/settings_file.h"
#include "util/os_error.h"
#include "util/text.h"

namespace ombrel::desktop {

std::expected<std::optional<std::string>, std::string> readOwnFile(const std::string& path, std::uintmax_t limit) {
  // O_NOFOLLOW: a link at the path fails with ELOOP, dangling or not.
  // O_NONBLOCK: a FIFO put there must not hang the reader; it is refused
  // below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return std::unexpected(std::string("it is a link, which is never followed"));
    return std::unexpected(util::OsErrorText(errno));
  }
  std::string text;
  std::optional<std::string> failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    failed = util::OsErrorText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    failed = "it is not a file";
  } else if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    failed = "it is far too large to be a settings file";
  } else {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = util::OsErrorText(errno);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      // st_size was only a snapshot, so the limit is checked again after each block; the text
      // never passes it by more than 4096 bytes.
      if (text.size() > limit) {
        failed = "it is far too large to be a settings file";  // it grew while being read
        break;
      }
    }
  }
  ::close(fd);
  if (failed) return std::unexpected(*failed);
  return std::optional<std::string>(std::move(text));
}

std::error_code replaceWith(const std::string& from, const std::string& to) {
  // rename replaces the name itself, a link at it included, in one step.
  if (std::rename(from.c_str(), to.c_str()) != 0) return util::OsError(errno);
  return {};
}

unsigned long processNumber() { return static_cast<unsigned long>(::getpid()); }

settingsLock::settingsLock(const std::string& path, turn kind) {
  const bool writer = kind == turn::Write;
  int fd = ::open(path.c_str(), (writer ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    // handle_ stays -1 and failed_ empty, so the caller sees no failure and the destructor has
    // nothing to close.
    if (!writer && errno == ENOENT) return;
    failed_ =
        util::Sprintf("the lock file %s could not be opened (%s)", path.c_str(), util::OsErrorText(errno).c_str());
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    failed_ = util::Sprintf("the lock file %s is not a file", path.c_str());
    return;
  }
  int r;
  do {
    // Without LOCK_NB this blocks until the conflicting turns end. The lock belongs to this one
    // open of the file, so a second settingsLock in the same process conflicts just as another
    // process's would.
    r = ::flock(fd, writer ? LOCK_EX : LOCK_SH);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    failed_ =
        util::Sprintf("the lock file %s could not be locked (%s)", path.c_str(), util::OsErrorText(errno).c_str());
    ::close(fd);
    return;
  }
  handle_ = fd;
}

settingsLock::~settingsLock() {
  // The lock file itself stays: if it were unlinked, one writer could hold the old file's lock
  // while another locks a new file of the same name.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // lets go of the lock
}

}  // namespace ombrel::desktop
