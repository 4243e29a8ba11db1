// The session folder: where sessions are saved (by default the MyChron
// folder inside the user's Downloads), under which free name, through a
// ".part" file so that a half-written file never carries its final name, and
// whether a session counts as already saved. An existing file is never
// overwritten.
//
// Thread safety: no shared state; every operation works from the file system
// as it is at that moment and may run on any thread. Two writers saving the
// same name into one folder at once still never overwrite each other: the
// final move refuses to replace anything.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "link/sessions.h"
#include "util/path.h"

namespace ombrel::link {

struct SessionFolder {
  std::string Path;  // absolute or relative, as the caller gives it

  // Creates Path and every missing parent (0755). An existing folder is
  // success; a file at that path, or any other failure, is the error.
  [[nodiscard]] std::error_code Create() const;

  // The path of the saved copy of the session, when a file of its listed name
  // and exactly its listed size is in the folder; nullopt otherwise (always
  // when the list gave no size, and for a link, which is not followed).
  [[nodiscard]] std::optional<std::string> Existing(const SessionInfo& s) const;

  // Writes the bytes under the first free name for `name` ("x.xrz", then
  // "x (2).xrz", ...) and returns the path written. They go first into a new
  // "NAME.part" file, made after removing whatever stood at that name, and
  // never through a link. On failure nothing of this attempt carries the
  // final name and the ".part" file is deleted as far as the platform allows.
  [[nodiscard]] std::expected<std::string, std::error_code> Save(std::span<const std::uint8_t> bytes,
                                                                 std::string_view name) const;

  // The first path for `name` in the folder at which nothing exists.
  [[nodiscard]] std::string freePath(std::string_view name) const;
};

// The current user's Downloads folder; never fails (the relative path
// "Downloads" when nothing better is known).
std::string DownloadsDir();

// DownloadsDir joined with "MyChron".
std::string StandardFolder();

// Tests only: called by Save between writing the ".part" file and moving it
// to the target, with both paths. Set before saving, cleared with {}.
void SetSaveHook(std::function<void(const std::string& part, const std::string& target)> hook);

}  // namespace ombrel::link
