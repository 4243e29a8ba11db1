// The tray application's choices that outlive it: the small file "settings"
// in the configuration folder, one "key=value" line each. Today it holds one
// choice, whether new sessions are saved automatically each time the logger
// is found. Lines of keys this version does not know are kept as they are
// when the file is written again.
//
// The file is written whole: into a temporary file beside it under a name
// of the writer's own ("settings.<process>-<count>.part"), flushed, then
// moved onto the name, so that a crash or a full disk leaves the old file or
// the new one, never half of one, and a reader never finds it missing or
// empty. A link at its name is neither read nor written through: it is
// replaced by the new file.
//
// Thread safety: the functions keep no state. Writers, in this process or
// another, take turns on the lock file "settings.lock" beside it, so that
// none drops the keys another has just written (the last one wins), and
// readers take theirs beside each other.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "desktop/desktop.h"

namespace ombrel::desktop {

// The settings file's name in the configuration folder.
inline constexpr const char* kSettingsName = "settings";
// The lock file its writers take turns on, beside it.
inline constexpr const char* kSettingsLockName = "settings.lock";

struct Settings {
  bool SaveAutomatically = false;  // save new sessions each time the logger is found
};

// The settings kept in `configDir`. A missing file gives the defaults. A
// file that cannot be read, or holds a value that is neither "on" nor "off",
// also gives the defaults for what it could not tell, and the log says why.
Settings ReadSettings(const std::string& configDir);

// The settings file's whole text as ReadSettings finds it, read in a
// reader's turn: nullopt when there is none; otherwise why it could not be
// read (in words that go after "could not be read (").
std::expected<std::optional<std::string>, std::string> readSettingsText(const std::string& configDir);

// Writes `settings` into `configDir` (made, with its parents, as needed),
// keeping the lines of other keys that the file held.
[[nodiscard]] Done WriteSettings(const std::string& configDir, const Settings& settings);

}  // namespace ombrel::desktop
