// The session folder: where sessions are saved (by default the MyChron
// folder inside the user's Downloads), under which free name, through a
// ".part" file so that a half-written file never carries its final name, and
// whether a session counts as already saved. An existing file is never
// overwritten, and a session is never stored twice: bytes identical to a
// file already saved under the session's name (or one of its "(n)" copies)
// count as already saved.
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
#include <type_traits>

#include "link/sessions.h"
#include "util/path.h"

namespace ombrel::link {

// What a save came to.
struct StoredSession {
  std::string Path;           // the file written, or the identical copy already there
  bool AlreadySaved = false;  // a file with exactly these bytes was there: nothing new was written
};

// Why a save was refused by the folder itself, beside the platform's errors
// (std::error_code of SaveErrorCategory()).
enum class SaveErrc {
  FolderInTheWay = 1,  // a folder has the session's name
  OtherInTheWay = 2,   // something else that is not a file (a link, say) has it
};
const std::error_category& SaveErrorCategory();
std::error_code make_error_code(SaveErrc e);

struct SessionFolder {
  std::string Path;  // absolute or relative, as the caller gives it

  // Creates Path and every missing parent (0755). An existing folder is
  // success; a file at that path, or any other failure, is the error.
  [[nodiscard]] std::error_code Create() const;

  // The path of the saved copy of the session, when a file of its listed name
  // and exactly its listed size is in the folder; nullopt otherwise (always
  // when the list gave no size, and for a link, which is not followed).
  [[nodiscard]] std::optional<std::string> Existing(const SessionInfo& s) const;

  // Stores the bytes of the session `name`. They go first into a new
  // "NAME.part" file, made after removing whatever stood at that name, and
  // never through a link. The finished ".part" file is then compared with the
  // file at `name` and with each "(n)" copy after it, up to the first free
  // name: when one holds the same bytes, the ".part" file is deleted and that
  // copy's path is returned as AlreadySaved. Otherwise the ".part" file moves
  // to the first free name ("x.xrz", then "x (2).xrz", ...), never replacing
  // anything, and that path is returned. Something at `name` that is not a
  // file fails the save (SaveErrc): a new copy beside it each time would
  // never end. On failure nothing of this attempt carries the final name and
  // the ".part" file is deleted as far as the platform allows.
  [[nodiscard]] std::expected<StoredSession, std::error_code> Save(std::span<const std::uint8_t> bytes,
                                                                   std::string_view name) const;

  // The first path for `name` in the folder at which nothing exists.
  [[nodiscard]] std::string freePath(std::string_view name) const;

 private:
  // Where the finished `part` of the session `name` belongs: the copy that
  // already holds its bytes (AlreadySaved), or the first free name.
  [[nodiscard]] std::expected<StoredSession, std::error_code> place(const std::string& part,
                                                                    std::string_view name) const;
};

// The current user's Downloads folder; never fails (the relative path
// "Downloads" when nothing better is known).
std::string DownloadsDir();

// DownloadsDir joined with "MyChron".
std::string StandardFolder();

// Tests only: called by Save between writing the ".part" file and its first
// move to the target, with both paths. Set before saving, cleared with {}.
void SetSaveHook(std::function<void(const std::string& part, const std::string& target)> hook);

}  // namespace ombrel::link

template <>
struct std::is_error_code_enum<ombrel::link::SaveErrc> : std::true_type {};
