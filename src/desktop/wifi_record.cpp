/*
 * Keeps the facts of one Wi-Fi join in a small JSON file between two runs of the program. The
 * writer makes the folder, writes the text to a part file and moves that over the record, so a
 * failure on the way leaves the earlier record as it was. The reader takes a text whole or not at
 * all: five string fields must be there, or the caller gets nullopt and a line in the log. Path
 * building and the JSON form are kept apart from the file access, and an empty path means there is
 * no place for a record.
 */
#include "desktop/wifi_record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>

#include "desktop/settings_file.h"
#include "util/fs_platform.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/path.h"
#include "util/text.h"

namespace ombrel::desktop {

namespace {

constexpr const char* kArea = "wifi";
constexpr std::string_view kRecordName = "wifi-joined.json";
// A record is a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t kRecordLimit = 64 * 1024;

// Cuts at the last slash of either kind, so "C:\logs/app.log" gives "C:\logs". A bare file name
// gives "", and so does "/app.log".
std::string folderOf(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

std::string WifiRecordPath(const Places& places) {
  std::string folder = folderOf(places.logPath);
  return folder.empty() ? "" : util::JoinPath(folder, kRecordName);
}

std::string WifiRecordText(const WifiJoined& j) {
  nlohmann::ordered_json o;
  o["adapter"] = j.Adapter;
  o["network"] = j.Network;
  o["connection"] = j.Connection;
  o["previous"] = j.Previous;
  o["previousName"] = j.PreviousName;
  // A network's name may be any bytes, and dump() throws on invalid UTF-8 unless told otherwise.
  // With replace, such bytes are written as U+FFFD.
  return o.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::optional<WifiJoined> WifiRecordFrom(std::string_view text) {
  // With exceptions off, a broken text gives a discarded value, which the object test below turns
  // away.
  nlohmann::json o = nlohmann::json::parse(text, nullptr, false);
  if (!o.is_object()) return std::nullopt;
  auto field = [&o](const char* key) -> std::optional<std::string> {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto adapter = field("adapter"), network = field("network"), connection = field("connection");
  auto previous = field("previous"), previousName = field("previousName");
  if (!adapter || !network || !connection || !previous || !previousName) return std::nullopt;
  // The other three may be empty: a join made from no network has no previous one to name.
  if (adapter->empty() || connection->empty()) return std::nullopt;
  return WifiJoined{*adapter, *network, *connection, *previous, *previousName};
}

std::optional<WifiJoined> ReadWifiRecord(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto text = readOwnFile(path, kRecordLimit);
  if (!text) {
    util::Warnf(kArea, "the record of a join %s could not be read (%s); it is left out", path.c_str(),
                text.error().c_str());
    return std::nullopt;
  }
  // No record is the ordinary case, so it is not logged.
  if (!*text) return std::nullopt;
  auto joined = WifiRecordFrom(**text);
  if (!joined) util::Warnf(kArea, "%s is not a record of a join; it is left out", path.c_str());
  return joined;
}

bool WriteWifiRecord(const std::string& path, const WifiJoined& joined) {
  if (path.empty()) return false;
  const std::string folder = folderOf(path);
  if (std::error_code ec = util::CreateFolders(folder, util::FolderAccess::Owner)) {
    util::Warnf(kArea, "could not make the folder %s: %s", folder.c_str(), util::OsErrorText(ec).c_str());
    return false;
  }
  const std::string text = WifiRecordText(joined);
  // The process number gives each process a part file of its own, and the same folder lets the
  // move be a plain rename.
  const std::string part = util::Sprintf("%s.%lu.part", path.c_str(), processNumber());
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (std::error_code ec = util::fsys::WriteFreshPart(part, bytes)) {
    util::Warnf(kArea, "could not write %s: %s", part.c_str(), util::OsErrorText(ec).c_str());
    return false;
  }
  if (std::error_code ec = replaceWith(part, path)) {
    (void)util::fsys::RemoveFile(part);  // the move's error is the one to tell
    util::Warnf(kArea, "could not write %s: %s", path.c_str(), util::OsErrorText(ec).c_str());
    return false;
  }
  return true;
}

void RemoveWifiRecord(const std::string& path) {
  // A record left behind only has the next way back find the computer
  // elsewhere, and say so.
  if (!path.empty()) (void)util::fsys::RemoveFile(path);
}

}  // namespace ombrel::desktop
