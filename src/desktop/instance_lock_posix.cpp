#include "desktop/instance_lock_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/log.h"
#include "util/os_error.h"
#include "util/path.h"
#include "util/text.h"

namespace ombrel::desktop {

namespace {

using util::Sprintf;

// A descriptor closed with the object.
class ownedFd {
 public:
  explicit ownedFd(int fd) : fd_(fd) {}
  ~ownedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ownedFd(const ownedFd&) = delete;
  ownedFd& operator=(const ownedFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

int flockRetried(int fd, int how) {
  int r;
  do {
    r = ::flock(fd, how);
  } while (r != 0 && errno == EINTR);
  return r;
}

// The lock file in the open folder `dir`, made 0600 when missing. A link at
// its name, dangling or not, is never followed (ELOOP), so nothing is ever
// made where one points. O_NONBLOCK: a FIFO at the name must not hang the
// start; it is refused as not a file.
int openLockIn(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
}

}  // namespace

instanceLockTaken takeInstanceLock(const std::string& path) {
  instanceLockTaken taken;
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  if (std::error_code ec = util::CreateFolders(folder, util::FolderAccess::Owner)) {
    taken.failed = Sprintf("could not make the folder %s (%s)", folder.c_str(), util::OsErrorText(ec).c_str());
    return taken;
  }
  ownedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat ds {};
  if (dir.get() < 0 || ::fstat(dir.get(), &ds) != 0) {
    taken.failed = Sprintf("could not open the folder %s (%s)", folder.c_str(), util::OsErrorText(errno).c_str());
    return taken;
  }
  // In a folder of someone else's, or one that others may write to, another
  // user could hold the lock (and make this copy quit) or plant a link.
  if (ds.st_uid != ::geteuid()) {
    taken.failed = Sprintf("the folder %s belongs to another user", folder.c_str());
    return taken;
  }
  if ((ds.st_mode & 022) != 0 && ::fchmod(dir.get(), 0700) != 0) {
    taken.failed = Sprintf("others may write to the folder %s, and it could not be made this user's alone (%s)",
                           folder.c_str(), util::OsErrorText(errno).c_str());
    return taken;
  }

  int fd = openLockIn(dir.get(), name);
  int err = errno;
  if (fd < 0 && err == ELOOP) {
    // A link stands at the name. Copies that find one take turns on the
    // folder: the first replaces the link, and the others then find its
    // file, so no copy ever removes a lock that another has just taken.
    (void)flockRetried(dir.get(), LOCK_EX);  // without the turn, the replacement below is still safe for one copy
    fd = openLockIn(dir.get(), name);
    err = errno;
    if (fd < 0 && err == ELOOP && ::unlinkat(dir.get(), name.c_str(), 0) == 0) {
      util::Infof("desktop",
                  "the single-instance lock %s was a link; it is now a file of its own, and what the link pointed "
                  "to is left as it was",
                  path.c_str());
      fd = openLockIn(dir.get(), name);
      err = errno;
    }
    (void)flockRetried(dir.get(), LOCK_UN);  // also let go of when the folder is closed below
  }
  if (fd < 0) {
    taken.failed = Sprintf("could not open %s (%s)", path.c_str(), util::OsErrorText(err).c_str());
    return taken;
  }
  ownedFd lock(fd);
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    taken.failed = Sprintf("%s is not a file of this user's", path.c_str());
    return taken;
  }
  if (flockRetried(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    err = errno;
    if (err == EWOULDBLOCK) {
      taken.elsewhere = true;
    } else {
      taken.failed = Sprintf("could not lock %s (%s)", path.c_str(), util::OsErrorText(err).c_str());
    }
    return taken;
  }
  taken.fd = lock.release();
  return taken;
}

}  // namespace ombrel::desktop
