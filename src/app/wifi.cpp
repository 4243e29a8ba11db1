/*
 * Reduces a Wi-Fi look to a WifiSight and derives the rest from that value. SeenOf and ReportOf
 * convert it for the connection check and the bridge, Offered picks the network to join, and
 * AutoJoinNow, ScanNow and BackNow decide whether it is time to act. Nothing here joins or scans,
 * and no state is kept: the names already tried and the time of the last scan are passed in. The
 * remaining functions word the results, up to RoundSentence, which tells the save and the way back
 * together.
 */
#include "app/wifi.h"

#include <algorithm>

#include "app/state.h"
#include "link/wifi_names.h"
#include "util/text.h"

namespace ombrel::app {

// Addresses that begin with 127. are this computer itself, reached without Wi-Fi, so they count
// only when the configuration asks for it.
bool WifiApplies(const link::Config& config) { return config.WifiForLocal || !config.DeviceHost.starts_with("127."); }

WifiSight SightOf(const std::expected<desktop::WifiView, desktop::WifiFailure>& look) {
  WifiSight s;
  if (!look) {
    s.Trouble = look.error().Kind;
    s.TroubleText = look.error().Message;
    // A Location that hides the list still lets a join by name work, but
    // there is nothing to offer then.
    return s;
  }
  const desktop::WifiView& view = *look;
  if (view.Adapters.empty()) {
    s.Trouble = desktop::WifiTrouble::NoAdapter;
    s.TroubleText = view.Partial ? view.Partial->Message : "";
    return s;
  }
  // Both early returns above leave Control false, and ReportOf, Offered and ScanNow then give
  // nothing. A partial failure below keeps it true, so Trouble can be set alongside usable
  // networks.
  s.Control = true;
  if (view.Partial) {
    s.Trouble = view.Partial->Kind;
    s.TroubleText = view.Partial->Message;
  }
  for (const desktop::WifiAdapter& a : view.Adapters) {
    if (!a.Network) continue;
    if (link::IsMyChronNetwork(*a.Network)) {
      // With several adapters, the first one on a network of each kind is the one named.
      if (s.OnMyChron.empty()) s.OnMyChron = *a.Network;
    } else if (s.OnOther.empty()) {
      s.OnOther = *a.Network;
    }
  }
  // Each name once, at its strongest; strongest first, then by name.
  for (const desktop::WifiNetwork& n : view.InRange) {
    if (!link::IsMyChronNetwork(n.Name)) continue;
    // A name seen at signal 40 and again at 70 stays one entry, at 70.
    auto same = std::find_if(s.MyChrons.begin(), s.MyChrons.end(), [&](const auto& m) { return m.Name == n.Name; });
    if (same == s.MyChrons.end()) {
      s.MyChrons.push_back(n);
    } else if (n.Signal > same->Signal) {
      *same = n;
    }
  }
  // Offered takes the front entry, so this order decides which network is joined. The name breaks
  // ties, which keeps the choice the same from one look to the next.
  std::sort(s.MyChrons.begin(), s.MyChrons.end(),
            [](const auto& a, const auto& b) { return a.Signal != b.Signal ? a.Signal > b.Signal : a.Name < b.Name; });
  return s;
}

std::optional<diagnose::WifiSeen> SeenOf(const WifiSight& sight) {
  if (sight.Trouble == desktop::WifiTrouble::NoAdapter) {
    diagnose::WifiSeen none;
    none.Is = diagnose::WifiSeen::What::NoAdapter;
    return none;
  }
  diagnose::WifiSeen seen;
  // The whole look, or only its list, hidden by the system's Location.
  if (sight.Trouble == desktop::WifiTrouble::LocationOff && sight.MyChrons.empty()) {
    // Tested before Control, because a look that failed for this reason has Control false and
    // would otherwise be returned as nothing.
    seen.Is = diagnose::WifiSeen::What::LocationOff;
  } else if (!sight.Control) {
    return std::nullopt;
  }
  for (const desktop::WifiNetwork& n : sight.MyChrons) seen.MyChrons.push_back({n.Name, n.Signal});
  seen.OnMyChron = sight.OnMyChron;
  seen.OnOther = sight.OnOther;
  return seen;
}

std::optional<bridge::WifiReport> ReportOf(const WifiSight& sight) {
  if (!sight.Control) return std::nullopt;
  bridge::WifiReport r;
  for (const desktop::WifiNetwork& n : sight.MyChrons) r.InRange.push_back({n.Name, n.Signal});
  r.OnMyChron = !sight.OnMyChron.empty();
  if (r.OnMyChron) r.Network = sight.OnMyChron;
  return r;
}

std::optional<desktop::WifiNetwork> Offered(const WifiSight& sight) {
  // Being on a MyChron network already rules out an offer, even with a stronger one in range.
  if (!sight.Control || !sight.OnMyChron.empty() || sight.MyChrons.empty()) return std::nullopt;
  return sight.MyChrons.front();
}

std::optional<desktop::WifiNetwork> AutoJoinNow(const autoJoinInputs& in, const WifiSight& sight,
                                                const std::set<std::string>& tried) {
  if (!in.on || in.wifiBusy || in.joined || in.loggerHeld || in.loggerFound) return std::nullopt;
  std::optional<desktop::WifiNetwork> offer = Offered(sight);
  // A name in tried is not joined automatically again until StillInRange drops it.
  if (!offer || tried.contains(offer->Name)) return std::nullopt;
  return offer;
}

std::set<std::string> StillInRange(const std::set<std::string>& tried, const WifiSight& sight) {
  std::set<std::string> kept;
  for (const std::string& name : tried) {
    // The network in use counts as in range even when the list lacks it. A name that is gone from
    // both is forgotten, so it may be joined again when it returns.
    if (std::any_of(sight.MyChrons.begin(), sight.MyChrons.end(), [&](const auto& n) { return n.Name == name; }) ||
        sight.OnMyChron == name) {
      kept.insert(name);
    }
  }
  return kept;
}

bool BackNow(const backInputs& in) { return in.automatic && in.saveEnded && !in.wifiBusy && !in.loggerHeld; }

bool ScanNow(bool autoJoin, const WifiSight& sight, std::optional<util::Clock::TimePoint> last,
             util::Clock::TimePoint now) {
  if (!autoJoin || !sight.Control || !sight.OnMyChron.empty()) return false;
  // Without an earlier scan one is due at once; the test also guards the dereference of last.
  return !last || now - *last >= kWifiScanEvery;
}

std::string InRangeText(const desktop::WifiNetwork& network) {
  return util::Sprintf("%s is in range (signal %d %%)", network.Name.c_str(), network.Signal);
}

std::string BackTitle(const desktop::WifiJoined& joined) {
  // With no previous network to name, going back means only leaving the logger's network;
  // BackWords and RoundSentence make the same distinction.
  if (joined.PreviousName.empty()) return "Leave " + joined.Network;
  return "Back to " + joined.PreviousName;
}

std::string BackWords(const desktop::WifiJoined& joined) {
  if (joined.PreviousName.empty()) return "off " + joined.Network + " again";
  return "back on " + joined.PreviousName;
}

std::string JoinFailedText(const std::string& network, const desktop::WifiFailure& failure) {
  std::string text = "Could not join " + network + ".";
  if (!failure.Message.empty()) text += " " + failure.Message;
  return text;
}

namespace {

// What the save came to, from the logger's network: "Saved 3 new sessions
// from AiM-MYC5-1234", "Nothing new on AiM-MYC5-1234".
std::string savedFrom(std::int64_t saved, std::int64_t skipped, const std::string& network) {
  if (saved == 0) return skipped == 0 ? "The MyChron on " + network + " has no sessions" : "Nothing new on " + network;
  if (saved == 1) return "Saved 1 new session from " + network;
  return util::Sprintf("Saved %lld new sessions from %s", static_cast<long long>(saved), network.c_str());
}

}  // namespace

std::string RoundSentence(std::int64_t saved, std::int64_t skipped, bool failed, const std::string& failure,
                          const desktop::WifiJoined& joined, const std::expected<bool, desktop::WifiFailure>& back) {
  std::string text;
  if (failed) {
    text = "Save stopped: " + failure;
    // Skipped sessions are left out by passing 0, and the test on saved keeps savedFrom from
    // claiming that the MyChron has no sessions.
    if (saved > 0) text += " " + savedFrom(saved, 0, joined.Network) + ".";
  } else {
    text = savedFrom(saved, skipped, joined.Network);
  }
  // savedFrom gives no full stop, so the way back can follow after a semicolon: "Saved 3 new
  // sessions from AiM-MYC5-1234; back on Home." After a failure the way back is a sentence of its
  // own.
  const bool sentenceOpen = !failed;
  if (!back) {
    std::string why = back.error().Message.empty() ? "" : " " + back.error().Message;
    const std::string to =
        joined.PreviousName.empty() ? "leave " + joined.Network : "go back to " + joined.PreviousName;
    text += sentenceOpen ? "; could not " + to + "." + why : " Could not " + to + "." + why;
  } else if (*back) {
    // Three results are told apart: an error says what could not be done, true tells of the way
    // back, and false leaves it unmentioned.
    text += sentenceOpen ? "; " + BackWords(joined) + "." : " " + util::Capitalize(BackWords(joined)) + ".";
  } else if (sentenceOpen) {
    text += ".";
  }
  return text;
}

}  // namespace ombrel::app
