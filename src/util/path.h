// Generic path helpers: joining, whether anything is at a path, and making
// folders with a chosen access. Paths are UTF-8 texts.
//
// Thread safety: no shared state; any thread.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace ombrel::util {

// Who may look into the folders that CreateFolders makes: everyone (0755),
// or only their owner (0700, for one user's private files such as the log).
// Windows folders inherit their access from their parent either way.
enum class FolderAccess { Everyone, Owner };

// Creates the folder at `path` and every missing parent, each with `access`.
// An existing folder is success and is left as it is; a file at that path,
// or any other failure, is the error.
[[nodiscard]] std::error_code CreateFolders(const std::string& path, FolderAccess access);

// True when anything is at the path: a file, a folder or a link of any kind,
// dangling links included. A failed query counts as nothing there.
bool Exists(const std::string& path);

// What stands at a path, looked at without following a link.
enum class EntryKind {
  None,    // nothing (or the query failed)
  File,    // a regular file
  Folder,  // a folder
  Other,   // a link of any kind, a device, a pipe, ...
};
EntryKind EntryAt(const std::string& path);

// Two paths joined with the platform's separator and cleaned.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace ombrel::util
