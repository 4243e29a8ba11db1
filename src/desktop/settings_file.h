// The file calls under the settings file whose form differs between Linux
// and Windows (settings_file_posix.cpp, settings_file_win32.cpp): reading a
// small file that is never reached through a link, a lock on which readers
// and writers take turns, and moving a finished file over the old one.
//
// Thread safety: free functions without state; a settingsLock belongs to the
// thread that took it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

namespace ombrel::desktop {

// The whole text of the regular file at `path`; nullopt when nothing is
// there. A link at `path` (a reparse point on Windows) is never followed:
// "it is a link, which is never followed". Also fails, saying why in words
// that go after "could not be read (", for anything else that is not a file
// ("it is not a file") and for a file of more than `limit` bytes ("it is far
// too large to be a settings file").
std::expected<std::optional<std::string>, std::string> readOwnFile(const std::string& path, std::uintmax_t limit);

// Moves the finished file `from` onto `to`, in one step: whoever opens `to`
// finds the old file or the new one, never none. A link at `to` is replaced,
// not written through. On Windows a program that has `to` open for a moment
// (an indexer, a virus scanner) is waited for, briefly.
[[nodiscard]] std::error_code replaceWith(const std::string& from, const std::string& to);

// A number that no other running process has: the process id.
unsigned long processNumber();

// Whose turn a settingsLock takes: a writer's, alone, or a reader's, beside
// other readers.
enum class turn { Write, Read };

// A turn on the lock file at `path`, held for the life of the object once
// the holders of turns that exclude it have let go. A link at the name is
// never followed. A writer makes the file (0600: whoever could open it could
// also hold it) as needed; a reader only uses one that is there, and without
// one (nobody has written since) goes on without a turn. An advisory lock,
// which only the program's own readers and writers take: flock on Linux,
// LockFileEx on Windows (where a reader's turn also keeps the file from
// being replaced while it is open). A process never takes a second turn on
// the same file while it holds one: the second would wait for the first.
class settingsLock {
 public:
  settingsLock(const std::string& path, turn kind);
  ~settingsLock();
  settingsLock(const settingsLock&) = delete;
  settingsLock& operator=(const settingsLock&) = delete;

  // Why the turn could not be had; nullopt while it is held, and for a
  // reader that found no lock file.
  const std::optional<std::string>& failed() const { return failed_; }

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE
  std::optional<std::string> failed_;
};

}  // namespace ombrel::desktop
