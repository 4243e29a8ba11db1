// The decisions of Windows' Wi-Fi control that hold on every platform: the
// temporary profile, the passphrase rule, the merged list of networks, what
// a reason code or an error number means for the user, and which address
// counts as one on the joined network.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop/wifi_wlan.h"

namespace ombrel::desktop {
namespace {

using namespace std::chrono_literals;

// The text between <tag> and </tag>, the first time it appears.
std::string element(const std::string& xml, const std::string& tag) {
  // The angle brackets are part of the search text, so a tag written with attributes is not found,
  // and a short name does not match a longer tag that merely begins with it.
  const auto open = xml.find("<" + tag + ">");
  const auto close = xml.find("</" + tag + ">");
  // The placeholder keeps a missing element apart from one that is present but empty, which gives
  // an empty string.
  if (open == std::string::npos || close == std::string::npos) return "(none)";
  // Steps over the opening tag: for "hex" that is three letters and two brackets, five characters.
  const auto from = open + tag.size() + 2;
  return xml.substr(from, close - from);
}

TEST(WlanProfile, OpenNetworkIsJoinedOnceWithoutAKey) {
  const std::string xml = wlanProfileXml("AiM-MYC5-1234", std::nullopt);
  EXPECT_EQ(element(xml, "name"), "AiM-MYC5-1234");
  // Two hexadecimal digits per byte of the name: A is 41, i is 69, M is 4D, so the 13 characters
  // make 26 digits.
  EXPECT_EQ(element(xml, "hex"), "41694D2D4D5943352D31323334");
  EXPECT_EQ(element(xml, "connectionMode"), "manual");
  EXPECT_EQ(element(xml, "authentication"), "open");
  EXPECT_EQ(element(xml, "encryption"), "none");
  EXPECT_EQ(xml.find("sharedKey"), std::string::npos);
  // Searching for the whole root tag checks its namespace, and the offset fixes the length of what
  // stands before it at exactly 22 characters.
  EXPECT_EQ(xml.find("<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">"), 22u);
}

TEST(WlanProfile, SecuredNetworkCarriesTheKeyAsPassPhrase) {
  // The key mixes the characters XML text must escape with two that it need not: the brackets and
  // the ampersand become entities, while both kinds of quote stay as they are. An unescaped
  // ampersand or opening bracket would make the profile malformed.
  const std::string xml = wlanProfileXml("PitWifi", std::string("s3cret<&>\"'key"));
  EXPECT_EQ(element(xml, "authentication"), "WPA2PSK");
  EXPECT_EQ(element(xml, "encryption"), "AES");
  EXPECT_EQ(element(xml, "keyType"), "passPhrase");
  EXPECT_EQ(element(xml, "protected"), "false");
  EXPECT_EQ(element(xml, "keyMaterial"), "s3cret&lt;&amp;&gt;\"'key");
  EXPECT_EQ(element(xml, "connectionMode"), "manual");
}

TEST(WlanProfile, NamesAreEscapedAndTheHexKeepsTheBytes) {
  // The readable name may be altered, the hex may not. Control byte 01 turns into a question mark
  // in the name but stays 01 in the hex, and the accented letter is the two bytes C3 A9. The third
  // name is split into two literals because B is a hexadecimal digit and would otherwise be read
  // as part of the escape.
  const struct {
    std::string ssid;
    std::string name;
    std::string hex;
  } cases[] = {
      {"Tom & Jerry's <kart>", "Tom &amp; Jerry's &lt;kart&gt;", "546F6D2026204A65727279277320"},
      {"Café\"", "Café\"", "436166C3A922"},
      {std::string("A\x01"
                   "B",
                   3),
       "A?B", "410142"},
  };
  for (const auto& c : cases) {
    const std::string xml = wlanProfileXml(c.ssid, std::nullopt);
    EXPECT_EQ(element(xml, "name"), c.name) << c.ssid;
    // The first row lists only the leading 14 of its 20 bytes, so a prefix is compared here and
    // the next check covers the full length, 40 digits for that name.
    EXPECT_EQ(element(xml, "hex").substr(0, c.hex.size()), c.hex) << c.ssid;
    EXPECT_EQ(element(xml, "hex").size(), c.ssid.size() * 2) << c.ssid;
  }
}

TEST(WlanProfile, KeysWindowsTakes) {
  // Lengths 8 to 63 pass as printable ASCII, and length 64 passes only as hexadecimal digits. The
  // accented word is 10 bytes in UTF-8 and the one with a tab is 9, so both have a fitting length
  // and fail on their characters alone.
  const struct {
    std::string key;
    bool fits;
  } cases[] = {
      {"1234567", false},
      {"12345678", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), true},   // 64 hexadecimal digits: the key itself
      {std::string(64, 'g'), false},  // 64 characters that are not hexadecimal
      {std::string(65, 'a'), false},
      {"pass word!~", true},
      {"pässwörd", false},  // not ASCII
      {std::string("pass\tword"), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wlanKeyFits(c.key), c.fits) << c.key;
}

TEST(WlanNetworks, MergedByNameStrongestFirst) {
  // Covers each merge rule at once. A name seen twice keeps its stronger entry along with that
  // entry's adapter, so PitWifi ends at 71 on {B}; at equal strength the first one seen stays,
  // here {A}; a nameless network is dropped. Bakery and PitWifi tie at 71 and come out by name,
  // although PitWifi was seen first.
  const std::vector<WifiNetwork> seen = {
      {"PitWifi", 40, true, "{A}"},
      {"AiM-MYC5-1234", 82, false, "{A}"},
      {"PitWifi", 71, true, "{B}"},  // the same network from the other adapter, stronger
      {"", 90, true, "{A}"},         // hidden
      {"AiM-MYC5-1234", 82, false, "{B}"},
      {"Bakery", 71, false, "{A}"},
  };
  const std::vector<WifiNetwork> want = {
      {"AiM-MYC5-1234", 82, false, "{A}"},
      {"Bakery", 71, false, "{A}"},
      {"PitWifi", 71, true, "{B}"},
  };
  EXPECT_EQ(mergeNetworks(seen), want);
}

TEST(WlanNetworks, SignalPercent) {
  EXPECT_EQ(wlanSignalPercent(0), 0);
  EXPECT_EQ(wlanSignalPercent(82), 82);
  EXPECT_EQ(wlanSignalPercent(100), 100);
  // A reading above 100 is capped, not passed on or refused.
  EXPECT_EQ(wlanSignalPercent(250), 100);
}

TEST(WlanNetworks, AddressOnTheJoinedNetwork) {
  const struct {
    std::uint32_t address;
    bool usable;
  } cases[] = {
      {0x0A000002, true},   // 10.0.0.2, from the logger
      {0x7F000001, true},   // 127.0.0.1
      {0xA9FE1203, false},  // 169.254.18.3: no answer from the network's DHCP
      {0xA9FF0001, true},   // 169.255.0.1
      {0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(usableIPv4(c.address), c.usable) << std::hex << c.address;
}

TEST(WlanTrouble, ReasonCodes) {
  // The rows 0x00040000 and 0x0004FFFF are the two ends of the range read as a wrong password, and
  // 0x0003FFFF and 0x00050000 are their neighbours outside it. Moving either end by one breaks a
  // row.
  const struct {
    unsigned long reason;
    WifiTrouble trouble;
  } cases[] = {
      {0x00048014, WifiTrouble::WrongPassword},  // the security module at connect time
      {0x00048004, WifiTrouble::WrongPassword},  // the key handshake never started
      {0x00040000, WifiTrouble::WrongPassword}, {0x0004FFFF, WifiTrouble::WrongPassword},
      {0x00050000, WifiTrouble::Failed},                                            // 802.1X, not a password
      {0x0003FFFF, WifiTrouble::Failed},        {0x00028002, WifiTrouble::Failed},  // the network is not in range
      {0x00000001, WifiTrouble::Failed},
  };
  for (const auto& c : cases) EXPECT_EQ(wlanReasonTrouble(c.reason), c.trouble) << std::hex << c.reason;
}

TEST(WlanTrouble, ErrorNumbers) {
  const std::string location =
      "Windows shows Ombrel Link the Wi-Fi networks in range, and the one this PC is on, only while desktop apps "
      "may use Location: switch it on in Settings > Privacy & security > Location, \"Let desktop apps access your "
      "location\".";
  const struct {
    // The same number means different things at different steps: 5 is the Location switch when
    // listing, scanning or asking for the current network, but an ordinary failure when
    // connecting.
    wlanStep step;
    unsigned long error;
    WifiFailure want;
  } cases[] = {
      {wlanStep::Networks, 5, {WifiTrouble::LocationOff, location}},
      {wlanStep::Current, 5, {WifiTrouble::LocationOff, location}},
      {wlanStep::Scan, 5, {WifiTrouble::LocationOff, location}},
      {wlanStep::Connect,
       5,
       {WifiTrouble::Failed,
        "Windows could not start joining the network (Access is denied (error 5)): try again, or "
        "join the MyChron's network in the Wi-Fi menu by the clock."}},
      {wlanStep::Open,
       1062,
       {WifiTrouble::NoService,
        "Windows' WLAN AutoConfig service is not running, so Ombrel Link cannot switch this "
        "PC's Wi-Fi: join the MyChron's network in the Wi-Fi menu by the clock."}},
      {wlanStep::Open,
       120,
       {WifiTrouble::NoService,
        "Ombrel Link cannot reach Windows' Wi-Fi control (Access is denied (error 5)): join "
        "the MyChron's network in the Wi-Fi menu by the clock."}},
      {wlanStep::Scan,
       0x80342002,
       {WifiTrouble::Failed,
        "This PC's Wi-Fi is switched off: switch it on in the Wi-Fi menu by the clock, then try again."}},
      {wlanStep::Networks,
       87,
       {WifiTrouble::Failed,
        "Windows could not list the Wi-Fi networks in range (Access is denied (error 5)): try again in a moment."}},
      {wlanStep::Disconnect,
       87,
       {WifiTrouble::Failed,
        "Windows could not leave the MyChron's network (Access is denied (error 5)): choose your "
        "usual network in the Wi-Fi menu by the clock."}},
  };
  for (const auto& c : cases) {
    // Each row passes the same system text, whatever its number, so a message that quotes "error
    // 5" beside 87 or 120 only shows that the text is passed through unchanged.
    EXPECT_EQ(wlanCallFailure(c.step, c.error, "Access is denied (error 5)"), c.want) << c.error;
  }
}

TEST(WlanTrouble, JoinFailures) {
  // For a wrong password the system's own text is left out of the message. In the next check that
  // text is empty, and the reason number in hexadecimal stands in for it.
  EXPECT_EQ(
      wlanJoinFailure("AiM-MYC5-1234", 0x48014, "The key is wrong."),
      (WifiFailure{WifiTrouble::WrongPassword,
                   "AiM-MYC5-1234 did not take the password: type it again, exactly as it is set on the logger."}));
  EXPECT_EQ(wlanJoinFailure("AiM-MYC5-1234", 0x28002, ""),
            (WifiFailure{WifiTrouble::Failed,
                         "This PC could not join AiM-MYC5-1234 (reason 0x28002): move closer to the logger, check "
                         "that its Wi-Fi is on (Menu > Wi-Fi: AUTO or ON), and try again."}));
  EXPECT_EQ(wlanJoinTimedOut("AiM-MYC5-1234", 30s),
            (WifiFailure{WifiTrouble::TimedOut,
                         "This PC did not get on AiM-MYC5-1234 within 30 s: move closer to the logger, check that its "
                         "Wi-Fi is on (Menu > Wi-Fi: AUTO or ON), and try again."}));
  // A wait shorter than a second must not be reported as "within 0 s".
  EXPECT_NE(wlanJoinTimedOut("X", 300ms).Message.find("within 1 s"), std::string::npos);
  EXPECT_EQ(wlanKeyRefused("PitWifi").Kind, WifiTrouble::WrongPassword);
  EXPECT_EQ(wlanBackFailure("PitWifi", "Element not found (error 1168)"),
            (WifiFailure{WifiTrouble::Failed,
                         "Windows would not take this PC back to PitWifi (Element not found "
                         "(error 1168)): choose it in the Wi-Fi menu by the clock."}));
}

}  // namespace
}  // namespace ombrel::desktop
