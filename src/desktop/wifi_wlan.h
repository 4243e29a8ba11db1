// The decisions of Windows' Wi-Fi control (the Native Wifi API, driven by
// wifi_win32.cpp), kept apart from the calls so that both builds test them:
// the temporary profile handed to WlanConnect, what the system's error
// numbers and reason codes mean for the user, the signal as a percentage,
// the merged list of networks in range, and which address counts as one on
// the joined network. Also the words of every failure on Windows.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wifi.h"

namespace ombrel::desktop {

// The Native Wifi call that failed, for the words of its failure.
enum class wlanStep { Open, Interfaces, Networks, Current, Scan, Connect, Disconnect };

// Text for an XML element: & < > escaped; characters XML cannot carry
// (C0 controls other than tab, line feed and carriage return) become "?".
// Bytes that are not UTF-8 are kept as they are.
std::string xmlText(std::string_view text);

// The SSID's bytes as upper-case hexadecimal, as a profile's <hex> wants.
std::string ssidHex(std::string_view ssid);

// True when `key` is a WPA2 personal key Windows takes as a passPhrase: 8 to
// 63 printable ASCII characters, or 64 hexadecimal digits.
bool wlanKeyFits(std::string_view key);

// The profile for joining `ssid` once (a temporary profile: connectionMode
// manual, so it is never joined by itself), open when `key` is nullopt,
// WPA2-Personal with AES and the key as passPhrase otherwise. The profile's
// name is the SSID. The result holds the key: wipe it when done.
std::string wlanProfileXml(std::string_view ssid, const std::optional<std::string>& key);

// wlanSignalQuality (0 to 100, linear in dBm from -100 to -50) as a
// percentage, held within 0 to 100.
int wlanSignalPercent(unsigned long quality);

// One entry per SSID (the strongest sighting, across adapters and profiles),
// hidden networks (no name) left out, strongest first and then by name.
std::vector<WifiNetwork> mergeNetworks(std::vector<WifiNetwork> seen);

// A failed join's reason code (WLAN_REASON_CODE): WrongPassword for the
// security module's refusals (the key did not fit, the handshake failed),
// Failed for every other reason.
WifiTrouble wlanReasonTrouble(unsigned long reason);

// True for an IPv4 address (host byte order) that a network has handed out:
// not 0.0.0.0, not a self-assigned 169.254.x.x (no answer from its DHCP).
bool usableIPv4(std::uint32_t address);

// The failure of `step` with the system's error number `error`, in the
// program's words. `osText` is the system's own text for the number
// (util::OsErrorText), used where no better words are known.
WifiFailure wlanCallFailure(wlanStep step, unsigned long error, std::string_view osText);

// Location is off for desktop apps (Windows 11): scans and the current
// network cannot be read.
WifiFailure wlanLocationOff();

// The join of `network` failed with `reason`; `reasonText` is the system's
// text for it ("" when it has none).
WifiFailure wlanJoinFailure(std::string_view network, unsigned long reason, std::string_view reasonText);

// The join of `network` gave no address within `wait`.
WifiFailure wlanJoinTimedOut(std::string_view network, std::chrono::nanoseconds wait);

// A key that cannot be a WPA2 personal key (wlanKeyFits false).
WifiFailure wlanKeyRefused(std::string_view network);

// Going back: Windows would not rejoin `previous` (`osText` says why).
WifiFailure wlanBackFailure(std::string_view previous, std::string_view osText);

// No Wi-Fi adapter, or not the one a join names.
WifiFailure wlanNoAdapter();

// The text when wlanapi.dll cannot be loaded: the system has no Wi-Fi
// control for the program.
std::string wlanMissingText();

}  // namespace ombrel::desktop
