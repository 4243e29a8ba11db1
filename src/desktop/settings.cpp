#include "desktop/settings.h"

#include <atomic>
#include <span>
#include <sstream>
#include <system_error>
#include <vector>

#include "desktop/common.h"
#include "desktop/settings_file.h"
#include "util/os_error.h"
#include "util/path.h"
#include "util/fs_platform.h"
#include "util/log.h"
#include "util/text.h"

namespace ombrel::desktop {

namespace {

constexpr const char* kArea = "desktop";
constexpr std::string_view kSaveKey = "save-new-sessions-automatically";
// Far more than a settings file of a few lines can grow to: anything larger
// is not ours, and is not read.
constexpr std::uintmax_t kSettingsLimit = 64 * 1024;

std::string trimmed(std::string_view s) { return std::string(util::Trim(s)); }

// A value as the log shows it: printable ASCII only, at most 40 characters.
std::string shownValue(std::string_view v) {
  std::string out;
  for (char c : v.substr(0, 40)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out;
}

// The lines of the file's text, or why it could not be read; none when it
// is missing.
std::expected<std::vector<std::string>, std::string> linesOf(
    const std::expected<std::optional<std::string>, std::string>& text) {
  if (!text) return std::unexpected(text.error());
  std::vector<std::string> lines;
  if (!*text) return lines;
  std::istringstream in(**text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A name for the new file beside `path` that no other writer uses at the
// same time: the process's number and a count within it.
std::string partName(const std::string& path) {
  static std::atomic<unsigned> count{0};
  return util::Sprintf("%s.%lu-%u.part", path.c_str(), processNumber(), ++count);
}

std::string_view keyOf(std::string_view line) {
  std::size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string_view() : line.substr(0, eq);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> readSettingsText(const std::string& configDir) {
  settingsLock held(util::JoinPath(configDir, kSettingsLockName), turn::Read);
  if (held.failed()) util::Warnf(kArea, "%s; the settings are read without it", held.failed()->c_str());
  return readOwnFile(util::JoinPath(configDir, kSettingsName), kSettingsLimit);
}

Settings ReadSettings(const std::string& configDir) {
  Settings s;
  if (configDir.empty()) return s;
  const std::string path = util::JoinPath(configDir, kSettingsName);
  auto lines = linesOf(readSettingsText(configDir));
  if (!lines) {
    util::Warnf(kArea, "the settings file %s could not be read (%s); new sessions are not saved automatically",
                path.c_str(), lines.error().c_str());
    return s;
  }
  for (const std::string& line : *lines) {
    if (trimmed(keyOf(line)) != kSaveKey) continue;
    const std::string value = util::Lower(trimmed(std::string_view(line).substr(line.find('=') + 1)));
    if (value == "on" || value == "off") {
      s.SaveAutomatically = value == "on";
    } else {
      util::Warnf(kArea,
                  "the settings file %s says %s=%s, which is neither on nor off; new sessions are not saved "
                  "automatically",
                  path.c_str(), std::string(kSaveKey).c_str(), shownValue(value).c_str());
      s.SaveAutomatically = false;
    }
  }
  return s;
}

Done WriteSettings(const std::string& configDir, const Settings& settings) {
  if (configDir.empty()) return failure("There is no folder to keep the settings in.");
  const std::string path = util::JoinPath(configDir, kSettingsName);
  if (std::error_code ec = util::CreateFolders(configDir, util::FolderAccess::Everyone)) {
    return failure(
        util::Sprintf("Could not make the folder %s: %s.", configDir.c_str(), util::OsErrorText(ec).c_str()));
  }
  // Writers take turns, so that none loses the other keys another has just
  // written. Without the lock the file is still written whole, under a name
  // of this writer's own.
  settingsLock held(util::JoinPath(configDir, kSettingsLockName), turn::Write);
  if (held.failed()) util::Warnf(kArea, "%s; the settings are written without it", held.failed()->c_str());
  // Other keys are kept; an unreadable file, or a link, is replaced.
  std::string text;
  if (auto lines = linesOf(readOwnFile(path, kSettingsLimit))) {  // not readSettingsText: this turn is held
    for (const std::string& line : *lines) {
      if (trimmed(keyOf(line)) == kSaveKey || trimmed(line).empty()) continue;
      text += line + "\n";
    }
  }
  text += std::string(kSaveKey) + "=" + (settings.SaveAutomatically ? "on" : "off") + "\n";
  const std::string part = partName(path);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (std::error_code ec = util::fsys::WriteFreshPart(part, bytes)) {
    return failure(util::Sprintf("Could not write %s: %s.", part.c_str(), util::OsErrorText(ec).c_str()));
  }
  if (std::error_code ec = replaceWith(part, path)) {
    (void)util::fsys::RemoveFile(part);  // the move's error is the one to report
    return failure(util::Sprintf("Could not write %s: %s.", path.c_str(), util::OsErrorText(ec).c_str()));
  }
  return {};
}

}  // namespace ombrel::desktop
