/*
 * Checks the text and the choices behind joining a logger's Wi-Fi, using hand-built views instead
 * of a real adapter. A view holds the adapters and the networks in range; from it come the printed
 * list and the network to join. A separate check covers how the way back is kept when one join
 * follows another.
 */
#include "cli/wifi_text.h"

#include <gtest/gtest.h>

namespace ombrel::cli {
namespace {

using desktop::WifiAdapter;
using desktop::WifiJoined;
using desktop::WifiNetwork;
using desktop::WifiView;

// Each network in range carries the identifier of an adapter, and this is the one that sample()
// uses throughout.
constexpr const char* kWlan = "/org/freedesktop/NetworkManager/Devices/wlan0";

// Strongest first, with PitWifi on top so that picking simply the first entry would be wrong. The
// last two names differ only in letter case, which tests exact against folded matching.
WifiView sample() {
  WifiView v;
  v.Adapters = {WifiAdapter{kWlan, "wlan0", "PitWifi", "/org/freedesktop/NetworkManager/Settings/1"}};
  v.InRange = {WifiNetwork{"PitWifi", 90, true, kWlan}, WifiNetwork{"AiM-MYC5-1234", 82, false, kWlan},
               WifiNetwork{"MyChron5 ID 0042", 40, true, kWlan}, WifiNetwork{"AiM-MYC5-abc", 35, false, kWlan},
               WifiNetwork{"AiM-MYC5-ABC", 30, false, kWlan}};
  return v;
}

TEST(WifiText, ListsOnlyTheMyChronNetworksAndWhereEachAdapterIs) {
  WifiView v = sample();
  // The network's own entry names wlan0's adapter, yet the list must say joined on wlan1, which
  // can come only from matching the network name.
  v.Adapters.push_back(WifiAdapter{"/dev/2", "wlan1", "AiM-MYC5-1234", "/s/9"});
  v.Adapters.push_back(WifiAdapter{"/dev/3", "wlan2", std::nullopt, ""});
  EXPECT_EQ(wifiListText(v),
            "MyChron networks in range:\n"
            "  AiM-MYC5-1234       signal 82 % open              joined on wlan1\n"
            "  MyChron5 ID 0042    signal 40 % needs a password\n"
            "  AiM-MYC5-abc        signal 35 % open\n"
            "  AiM-MYC5-ABC        signal 30 % open\n"
            "wlan0: on PitWifi\n"
            "wlan1: on AiM-MYC5-1234\n"
            "wlan2: on no network\n");
}

TEST(WifiText, SaysWhenNoMyChronIsInRangeAndWhatWasNotSeen) {
  WifiView v;
  v.Adapters = {WifiAdapter{kWlan, "wlan0", std::nullopt, ""}};
  v.InRange = {WifiNetwork{"PitWifi", 90, true, kWlan}};
  // A partial failure does not replace the list: its message stands between the networks and the
  // adapters.
  v.Partial = desktop::WifiFailure{desktop::WifiTrouble::LocationOff, "Location is off."};
  EXPECT_EQ(wifiListText(v), std::string(kNoneInRange) + "\nLocation is off.\nwlan0: on no network\n");
}

TEST(WifiText, ChoosesTheNetworkToJoin) {
  const WifiView v = sample();
  const struct {
    std::optional<std::string> name;
    std::optional<std::string> want;
  } cases[] = {
      {std::nullopt, "AiM-MYC5-1234"},           // the strongest MyChron network, not PitWifi
      {"MyChron5 ID 0042", "MyChron5 ID 0042"},  // by name
      {"AiM-MYC5-ABC", "AiM-MYC5-ABC"},          // its exact name before a stronger one's folded
      {"mychron5 id 0042", "MyChron5 ID 0042"},  // letter case forgiven when nothing matches exactly
      {"PitWifi", std::nullopt},                 // never another network
      {"AiM-MYC5-9999", std::nullopt},           // not in range
  };
  for (const auto& c : cases) {
    auto got = wifiTarget(v, c.name);
    EXPECT_EQ(got ? std::optional(got->Name) : std::nullopt, c.want) << c.name.value_or("(none)");
  }
  // With nothing in range there is no target, even when no name was asked for.
  EXPECT_FALSE(wifiTarget(WifiView{}, std::nullopt));
}

TEST(WifiText, AJoinFromOneMyChronToAnotherGoesBackWhereTheFirstCameFrom) {
  const WifiJoined first{kWlan, "AiM-MYC5-1111", "/s/7", "/s/1", "PitWifi"};
  // Its way back, /s/7, is the first join's own connection, so carriedBack swaps in the first
  // one's /s/1 and PitWifi.
  const WifiJoined second{kWlan, "AiM-MYC5-2222", "/s/8", "/s/7", "AiM-MYC5-1111"};
  EXPECT_EQ(carriedBack(second, first), (WifiJoined{kWlan, "AiM-MYC5-2222", "/s/8", "/s/1", "PitWifi"}));
  // The earlier join no longer stands (the adapter was elsewhere), or was on
  // another adapter: the fresh one keeps its own way back.
  const WifiJoined fromHome{kWlan, "AiM-MYC5-2222", "/s/8", "/s/1", "PitWifi"};
  EXPECT_EQ(carriedBack(fromHome, first), fromHome);
  // Network and /s/7 match here as well; the adapter alone differs, and that is enough to leave
  // the way back untouched.
  EXPECT_EQ(carriedBack(second, WifiJoined{"/other", "AiM-MYC5-1111", "/s/7", "/s/3", "Home"}), second);
  EXPECT_EQ(carriedBack(second, std::nullopt), second);
}

}  // namespace
}  // namespace ombrel::cli
