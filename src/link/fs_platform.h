// The file-system seam of the session folder: the few calls whose form
// differs between Windows and POSIX (known folders, the home folder, writing
// a file with its permission bits, and a rename that never replaces).
// Paths are UTF-8 texts; the Windows side converts them to UTF-16.
//
// Thread safety: every function may run on any thread at once; none keeps
// state between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace ombrel::link::fsys {

// The user's Downloads folder as the desktop knows it: the known folder on
// Windows, XDG_DOWNLOAD_DIR of user-dirs.dirs elsewhere. nullopt when the
// desktop gives none.
std::optional<std::string> desktopDownloads();

// The user's home folder: USERPROFILE on Windows, HOME elsewhere; nullopt
// when it is not set.
std::optional<std::string> homeFolder();

// Creates one folder with permission bits 0755 (before the umask).
[[nodiscard]] std::error_code makeFolder(const std::string& path);

// Writes all bytes to `path` in one go, creating the file with permission
// bits 0644 or truncating an existing one, and flushes them to the disk
// before returning.
[[nodiscard]] std::error_code writeFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Moves the file `from` onto `to` only if nothing is at `to`: true when it
// moved, false (and `from` left alone) when something is at `to`.
[[nodiscard]] std::expected<bool, std::error_code> moveNoReplace(const std::string& from, const std::string& to);

// Deletes a file (never a folder); the outcome is the caller's to ignore.
std::error_code removeFile(const std::string& path);

}  // namespace ombrel::link::fsys
