// The record of a join the program made, kept beside the log so that a
// later run (`ombrel-link wifi back`) knows where to go back to: the adapter,
// the logger's network, the connection made for it and the one the adapter
// was on before. It holds NetworkManager's paths (the interface GUID and the
// profile's name on Windows) and the networks' names, never a password.
//
// Thread safety: free functions without state; the file is one process's
// at a time (the command line's).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop.h"
#include "desktop/wifi.h"

namespace ombrel::desktop {

// Where the record is kept: "wifi-joined.json" in the log's folder; "" when
// there is no log file (and so no folder of the program's own).
std::string WifiRecordPath(const Places& places);

// The record as the text of its file (JSON), and read back; nullopt for a
// text that is not one.
std::string WifiRecordText(const WifiJoined& joined);
std::optional<WifiJoined> WifiRecordFrom(std::string_view text);

// The record at `path`; nullopt when there is none, or when what is there is
// not one (a link, never followed; anything far too large; any other text):
// the log then says why.
std::optional<WifiJoined> ReadWifiRecord(const std::string& path);
// Writes the record whole beside itself, then moves it into place; false
// when it could not be kept (the log says why).
bool WriteWifiRecord(const std::string& path, const WifiJoined& joined);
// Removes the record; one that is not there is fine.
void RemoveWifiRecord(const std::string& path);

}  // namespace ombrel::desktop
