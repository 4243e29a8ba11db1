// Linux only (its one user is desktop_posix.cpp): the single-instance lock, a
// file in the folder of the log that every copy of this user locks with
// flock. The folder must be this user's and closed to others' writes, and
// the file is never reached through a link: a link found at its name (a
// leftover, or planted) is replaced by a file of its own, its target left
// as it is.
//
// Thread safety: a free function keeping no state; copies that start at once
// take turns on the folder while one of them replaces a link.
#pragma once

#include <string>

namespace ombrel::desktop {

// What taking the lock came to: held (`fd`, to be kept open as long as the
// copy runs: the kernel lets go of the lock when the process ends in any
// way), held by another copy (`elsewhere`), or not to be had (`failed` says
// why, for the log; the copy then runs without that protection).
struct instanceLockTaken {
  int fd = -1;
  bool elsewhere = false;
  std::string failed;
};

// Takes the lock file at `path`, making its folder (0700) as needed.
instanceLockTaken takeInstanceLock(const std::string& path);

}  // namespace ombrel::desktop
