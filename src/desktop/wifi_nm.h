// What NetworkManager's numbers mean for the Wi-Fi seam: whether an access
// point needs a password (and of which kind), how far a join has come from
// the states and reasons NetworkManager reports, and the sentences a racer is
// told when a join or the way back goes wrong. wifi_posix.cpp reads the
// numbers off the system bus; everything here is decided on them alone.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wifi.h"

namespace ombrel::desktop {

// How an access point is secured, from its Flags, WpaFlags and RsnFlags.
enum class nmSecurity {
  Open,   // no privacy flag and no WPA or RSN flags
  Psk,    // WPA or WPA2 with a pre-shared key: a password
  Other,  // WEP, 802.1X (enterprise) or SAE alone: not joined from here
};
nmSecurity securityOf(std::uint32_t flags, std::uint32_t wpaFlags, std::uint32_t rsnFlags);

// What NetworkManager says of a join under way.
struct nmJoinState {
  bool gone = false;                                         // the active connection object is no longer there
  std::uint32_t activeState = 0;                             // NMActiveConnectionState (0 when gone)
  std::optional<std::uint32_t> activeReason = std::nullopt;  // from its StateChanged signal, when one came
  std::uint32_t deviceState = 0;                             // NMDeviceState of the adapter
  std::uint32_t deviceReason = 0;                            // NMDeviceStateReason of the adapter
  bool hasAddress = false;                                   // the active connection has an IPv4 address
  bool secured = false;                                      // a password was given for the join
};

enum class nmJoinStep { Waiting, Joined, WrongPassword, Failed };

// Joined once the connection is activated with an address; WrongPassword when
// it ended for want of (the right) secrets; Failed when it ended otherwise;
// Waiting while it is still under way.
nmJoinStep joinStepOf(const nmJoinState& s);

// Why a join ended, in words completing "NetworkManager could not join X: ".
std::string joinEndedWhy(const nmJoinState& s);

// A WPA password NetworkManager would refuse before trying it: fewer than 8
// or more than 63 characters (64 hexadecimal digits are a key, and fit).
// nullopt when it fits.
std::optional<WifiFailure> unfitPassword(std::string_view network, std::string_view password);

// The failures a racer is told of, each a whole sentence with what to do.
WifiFailure joinTimedOut(std::string_view network, std::chrono::nanoseconds wait);
WifiFailure wrongPassword(std::string_view network);
WifiFailure joinFailed(std::string_view network, std::string_view why);
WifiFailure backFailed(std::string_view previous, std::string_view why);
WifiFailure notAnswering(std::string_view why);

}  // namespace ombrel::desktop
