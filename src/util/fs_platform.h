// The file-system seam of the session folder: the few calls whose form
// differs between Windows and POSIX (known folders, the home folder, writing
// a new file with its permission bits, a rename that never replaces, and
// looking at a name without following a link).
// Paths are UTF-8 texts; the Windows side converts them to UTF-16.
//
// Thread safety: every function may run on any thread at once; none keeps
// state between calls.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace ombrel::util::fsys {

// The user's Downloads folder as the desktop knows it: the known folder on
// Windows, XDG_DOWNLOAD_DIR of user-dirs.dirs elsewhere. nullopt when the
// desktop gives none.
std::optional<std::string> DesktopDownloads();

// The user's home folder: USERPROFILE on Windows, HOME elsewhere; nullopt
// when it is not set.
std::optional<std::string> HomeFolder();

// Creates one folder with permission bits 0755 (before the umask).
[[nodiscard]] std::error_code MakeFolder(const std::string& path);
// Creates one folder that only its owner may enter: 0700 whatever the
// umask (Windows: as makeFolder).
[[nodiscard]] std::error_code MakePrivateFolder(const std::string& path);

// Opens the log file at `path` for appending, as a stream that programs
// this process starts do not inherit. A link at `path` (dangling or not; a
// reparse point on Windows) is never followed nor created through:
// too_many_symbolic_link_levels, and the link stays as it is. Anything else
// that is not a regular file is invalid_argument. A missing file is made
// (0600 on Linux, whatever the umask; an existing one of this user is made
// 0600 too, and the folder it is in 0700 when it is this user's). When the
// file holds more than `limit` bytes it is emptied.
[[nodiscard]] std::expected<std::FILE*, std::error_code> OpenLogFile(const std::string& path, std::uint64_t limit);

// Writes all bytes to `path` in one go, creating the file with permission
// bits 0644 or truncating an existing one, and flushes them to the disk
// before returning.
[[nodiscard]] std::error_code WriteFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Creates the file `path` with permission bits 0644, writes all bytes to it
// in one go and flushes them to the disk before returning. Fails when
// anything is at `path` already, a link (dangling or not) included: a link is
// never followed (O_EXCL and O_NOFOLLOW; CREATE_NEW on Windows, which refuses
// a reparse point).
[[nodiscard]] std::error_code WriteNewFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Removes what stands at `path`: a file (also a read-only one), a link (the
// link itself, never what it points to) or an empty folder. Nothing there is
// success; a folder with something in it stays, and is the error.
[[nodiscard]] std::error_code ClearPath(const std::string& path);

// The size of the regular file at `path`; nullopt for anything else (nothing
// there, a folder, a link of any kind: links are not followed).
std::optional<std::uint64_t> RegularFileSize(const std::string& path);

// Moves the file `from` onto `to` only if nothing is at `to`: true when it
// moved, false (and `from` left alone) when something is at `to`. The move
// is on the disk when it returns true (the folder is flushed on POSIX;
// MOVEFILE_WRITE_THROUGH on Windows); an error after the rename itself (the
// folder's flush failed) leaves the file at `to`.
[[nodiscard]] std::expected<bool, std::error_code> MoveNoReplace(const std::string& from, const std::string& to);

// Deletes a file (never a folder); the outcome is the caller's to ignore.
std::error_code RemoveFile(const std::string& path);

// A new file written piece by piece: made as WriteNewFile makes it (0644,
// failing on anything at its name, never through a link), then appended to,
// cut back, and finally flushed to the disk and closed. Dropped unfinished,
// it is only closed: removing it is the owner's decision. On Linux the
// appended bytes are handed to the disk every kWritebackStep bytes while the
// writing goes on (without waiting for them), so that the flush at the end
// has only the last stretch left to write; the file is on the disk only once
// Finish has returned.
//
// Thread safety: one thread at a time per file.
class GrowingFile {
 public:
  static constexpr std::uint64_t kWritebackStep = std::uint64_t{4} << 20;

  [[nodiscard]] static std::expected<GrowingFile, std::error_code> Create(const std::string& path);
  GrowingFile(GrowingFile&& other) noexcept : handle_(other.handle_), size_(other.size_), handedOn_(other.handedOn_) {
    other.handle_ = kClosed;
  }
  GrowingFile& operator=(GrowingFile&&) = delete;
  GrowingFile(const GrowingFile&) = delete;
  ~GrowingFile();

  // Asks the file system for room for `size` bytes ahead of the writes
  // (the file's size stays as it is); best effort, as only a hint.
  void Reserve(std::uint64_t size);
  // Adds all bytes at the end.
  [[nodiscard]] std::error_code Append(std::span<const std::uint8_t> bytes);
  // Cuts the file to `size` bytes (at most its size); the next Append goes there.
  [[nodiscard]] std::error_code CutTo(std::uint64_t size);
  // Flushes the file to the disk and closes it; nothing may follow.
  [[nodiscard]] std::error_code Finish();

 private:
  static constexpr std::intptr_t kClosed = -1;
  explicit GrowingFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;        // a file descriptor, or a HANDLE on Windows
  std::uint64_t size_ = 0;      // the file's size, where the next Append goes
  std::uint64_t handedOn_ = 0;  // the bytes before this were handed to the disk (Linux)
};

// Writes `bytes` afresh as the file `part`, to be moved onto its final name
// after: whatever stands at `part` (a leftover of an interrupted write, or a
// link someone placed there) is removed first, and the new file is made
// without following links. On failure nothing of it is left behind.
[[nodiscard]] inline std::error_code WriteFreshPart(const std::string& part, std::span<const std::uint8_t> bytes) {
  if (std::error_code ec = ClearPath(part)) return ec;
  if (std::error_code ec = WriteNewFile(part, bytes)) {
    (void)RemoveFile(part);  // best effort; the write's error is the one to report
    return ec;
  }
  return {};
}

}  // namespace ombrel::util::fsys
