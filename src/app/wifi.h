// The computer's Wi-Fi as the program cares for it: what one look of the
// system's Wi-Fi control showed of the loggers' networks (WifiSight), and the
// decisions made on it: whether the automatic join joins now, whether the
// round goes back now, whether a fresh scan is asked for, and the words of
// what happened. The Wi-Fi itself is reached through desktop::Wifi.
//
// Thread safety: plain values and pure functions; any thread.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/wifi.h"
#include "diagnose/diagnose.h"
#include "bridge/status_body.h"
#include "link/config.h"
#include "util/clock.h"

namespace ombrel::app {

// A fresh scan is asked for at most this often.
inline constexpr std::chrono::nanoseconds kWifiScanEvery = std::chrono::seconds(60);
// Without Wi-Fi control (or an adapter), the system is asked again this
// rarely: an adapter may be plugged in, a service started.
inline constexpr std::chrono::nanoseconds kWifiLookWithout = std::chrono::seconds(60);

// What one look showed.
struct WifiSight {
  // The system gives Wi-Fi control and has an adapter: the Wi-Fi entries
  // are offered. False before the first look.
  bool Control = false;
  // Why there is no control (NoService, NoAdapter), or why the view is only
  // partial (LocationOff); nullopt when the look was whole.
  std::optional<desktop::WifiTrouble> Trouble;
  std::string TroubleText;  // the system's sentence for Trouble
  // The MyChron networks in range, strongest first, one per name.
  std::vector<desktop::WifiNetwork> MyChrons;
  // The MyChron network an adapter is on now; "" when none is.
  std::string OnMyChron;
  // Another network an adapter is on ("PitWifi"); "" when none. Only ever
  // shown on this computer, never handed to the site.
  std::string OnOther;

  bool operator==(const WifiSight&) const = default;
};

// Whether the computer's Wi-Fi has anything to do with reaching the logger at
// the configured address: not for one on this computer itself (127.x.x.x,
// the logger simulator), which no Wi-Fi stands between, unless the
// configuration asks for the Wi-Fi all the same.
bool WifiApplies(const link::Config& config);

// What a look answered, as the program cares for it.
WifiSight SightOf(const std::expected<desktop::WifiView, desktop::WifiFailure>& look);

// What step 1 of the connection check is told of the Wi-Fi; nullopt without
// Wi-Fi control, where step 1 reads as it always has.
std::optional<diagnose::WifiSeen> SeenOf(const WifiSight& sight);

// What the site is told: the MyChron networks in range and whether the
// computer is on one, nothing of any other network; nullopt without Wi-Fi
// control.
std::optional<bridge::WifiReport> ReportOf(const WifiSight& sight);

// The network the menu offers to join: the strongest MyChron network in
// range while the computer is on none; nullopt otherwise.
std::optional<desktop::WifiNetwork> Offered(const WifiSight& sight);

// What the automatic join goes by.
struct autoJoinInputs {
  bool on = false;           // Join the MyChron's Wi-Fi Automatically is ticked
  bool wifiBusy = false;     // a join or a way back is under way
  bool joined = false;       // the program's join is still standing
  bool loggerHeld = false;   // the site, a job or a menu action has the logger
  bool loggerFound = false;  // the logger answers already (on a cable, say)
};

// The network to join now by itself, if any: ticked, nothing under way, no
// join standing, the logger neither held nor found, a MyChron network
// offered, and that network not tried since it came into range (`tried`).
std::optional<desktop::WifiNetwork> AutoJoinNow(const autoJoinInputs& in, const WifiSight& sight,
                                                const std::set<std::string>& tried);

// Names of `tried` that are still in range: a network that left range is
// tried again when it comes back.
std::set<std::string> StillInRange(const std::set<std::string>& tried, const WifiSight& sight);

// What going back after an automatic round goes by.
struct backInputs {
  bool automatic = false;   // the standing join was made by the automatic join
  bool saveEnded = false;   // the round's save has ended (not let go for the site)
  bool wifiBusy = false;    // a join or a way back is under way
  bool loggerHeld = false;  // the site, a job or a menu action has the logger, or waits for it
};

// True when the round goes back now: an automatic join whose save has ended,
// with the logger free and nothing under way.
bool BackNow(const backInputs& in);

// True when a fresh scan is asked for now: only while the automatic join is
// ticked, the Wi-Fi has control and the computer is not on a MyChron
// network, and at most once every kWifiScanEvery (`last`: the last request).
bool ScanNow(bool autoJoin, const WifiSight& sight, std::optional<util::Clock::TimePoint> last,
             util::Clock::TimePoint now);

// --- Words.

// "AiM-MYC5-1234 is in range (signal 82 %)".
std::string InRangeText(const desktop::WifiNetwork& network);
// "Back to PitWifi", or "Leave AiM-MYC5-1234" when the computer was on no
// network before.
std::string BackTitle(const desktop::WifiJoined& joined);
// "back on PitWifi", or "off AiM-MYC5-1234 again".
std::string BackWords(const desktop::WifiJoined& joined);
// "Could not join AiM-MYC5-1234. " and the system's sentence.
std::string JoinFailedText(const std::string& network, const desktop::WifiFailure& failure);

// The sentence of a whole round, for the menu's last line and the
// notification: the save's outcome from the logger's network and the way
// back ("Saved 3 new sessions from AiM-MYC5-1234; back on PitWifi.").
// `back` is how the way back went: true when the program went back, false
// when the computer had been moved meanwhile, or the failure.
std::string RoundSentence(std::int64_t saved, std::int64_t skipped, bool failed, const std::string& failure,
                          const desktop::WifiJoined& joined, const std::expected<bool, desktop::WifiFailure>& back);

}  // namespace ombrel::app
