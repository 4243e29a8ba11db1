#include "desktop/common.h"

#include <cstdint>
#include <span>
#include <system_error>

#include "util/os_error.h"
#include "util/path.h"
#include "util/fs_platform.h"
#include "util/log.h"

namespace ombrel::desktop {

namespace {

constexpr std::string_view kMarkerName = "welcome-shown";
constexpr std::string_view kMarkerContent = "1\n";

}  // namespace

bool PlacesDesktop::FirstRun() { return firstRun(places_.configDir); }
void PlacesDesktop::WelcomeShown() { markWelcomeShown(places_.configDir); }

Done failure(std::string message) { return std::unexpected(util::Failure{std::move(message)}); }

Done nulFailure(std::string_view verb, std::string_view target) {
  // A NUL left in the message would cut it short wherever it is read as a C string, as in the log.
  return failure("Could not " + std::string(verb) + " " + withoutNuls(target) + ": it holds a NUL character.");
}

bool firstRun(const std::string& configDir) {
  if (configDir.empty()) return true;  // no place for the marker: the greeting shows at every start
  return !util::Exists(util::JoinPath(configDir, kMarkerName));
}

void markWelcomeShown(const std::string& configDir) {
  if (configDir.empty()) {
    util::Warnf("desktop", "there is no folder for the first-run marker; the welcome shows again next start");
    return;
  }
  const std::string marker = util::JoinPath(configDir, kMarkerName);
  // The session folder's maker is the one "folder and every missing parent,
  // 0755" the program has.
  if (std::error_code ec = util::CreateFolders(configDir, util::FolderAccess::Everyone)) {
    util::Warnf("desktop", "could not make the folder %s (%s); the welcome shows again next start", configDir.c_str(),
                util::OsErrorText(ec).c_str());
    return;
  }
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(kMarkerContent.data()),
                                      kMarkerContent.size());
  if (std::error_code ec = util::fsys::WriteFile(marker, bytes)) {
    util::Warnf("desktop", "could not write %s (%s); the welcome shows again next start", marker.c_str(),
                util::OsErrorText(ec).c_str());
  }
}

std::string withoutNuls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out += c;
  }
  return out;
}

bool insideFolder(std::string_view path, std::string_view folder, char separator) {
  while (!folder.empty() && folder.back() == separator) folder.remove_suffix(1);
  if (folder.empty()) return false;
  // The size test keeps the index in range and rules out the folder itself. The separator test
  // rejects siblings: with "/tmp", "/tmp/a" passes but "/tmpx/a" has "x" at index 4.
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == separator;
}

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inBreak = false;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      // Breaks at the start add nothing, and "\r\n" counts once: "\na\r\n\r\nb\n" becomes "a b"
      // after the trailing trim.
      if (!inBreak && !out.empty()) out += ' ';
      inBreak = true;
      continue;
    }
    inBreak = false;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace ombrel::desktop

namespace ombrel::desktop {

namespace {

// The number of code points in UTF-8 text (continuation bytes not counted).
std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string wrapped(std::string_view text, std::size_t width) {
  std::string out;
  while (true) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    std::size_t used = 0;  // code points on the output line so far
    bool first = true;
    while (!line.empty()) {
      const std::size_t space = line.find(' ');
      std::string_view word = line.substr(0, space);
      const std::size_t n = codePoints(word);
      if (!first && used + 1 + n > width) {
        out += '\n';
        used = 0;
      } else if (!first) {
        out += ' ';
        ++used;
      }
      out += word;
      used += n;
      first = false;
      if (space == std::string_view::npos) break;
      line.remove_prefix(space + 1);
    }
    if (nl == std::string_view::npos) return out;
    out += '\n';
    text.remove_prefix(nl + 1);
  }
}

}  // namespace ombrel::desktop
