/*
 * Holds the decisions and the wording of Windows' Wi-Fi control without calling the system, so
 * plain values go in and plain values come out. One part prepares a join: it checks the key and
 * builds the profile's XML. Another tidies what was seen, merging networks and judging addresses.
 * The rest turns error numbers and reason codes into a kind of trouble and a sentence for the
 * user, where the kind is what callers branch on. Nothing is kept between calls.
 */
#include "desktop/wifi_wlan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "util/text.h"

namespace ombrel::desktop {

namespace {

// The system's error numbers the words below tell apart (winerror.h).
constexpr unsigned long kAccessDenied = 5;           // ERROR_ACCESS_DENIED: Location is off (Windows 11)
constexpr unsigned long kServiceNotActive = 1062;    // ERROR_SERVICE_NOT_ACTIVE: WLAN AutoConfig stopped
constexpr unsigned long kRadioOff = 0x80342002;      // ERROR_NDIS_DOT11_POWER_STATE_INVALID
constexpr unsigned long kServiceNotFound = 1060;     // ERROR_SERVICE_DOES_NOT_EXIST: no WLAN service at all
constexpr unsigned long kDeviceNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED: the adapter went away

// The reason codes of the 802.11 security module (L2_REASON_CODE_DOT11_
// SECURITY_BASE up to L2_REASON_CODE_ONEX_BASE): the profile's key did not
// fit, or the key handshake with the network failed, which is how a wrong
// password shows.
constexpr unsigned long kSecurityReasonFirst = 0x40000;
// The end is not part of the range: 0x4FFFF is still a security reason, 0x50000 is not.
constexpr unsigned long kSecurityReasonEnd = 0x50000;

constexpr std::string_view kJoinByHand = "join the MyChron's network in the Wi-Fi menu by the clock";
constexpr std::string_view kCloser =
    "move closer to the logger, check that its Wi-Fi is on (Menu > Wi-Fi: AUTO or ON), and try again";

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

}  // namespace

// XML 1.0 does not allow control characters other than tab, line feed and carriage return, not
// even escaped, so one in a name would spoil the whole profile. They become '?' before the markup
// is escaped, and the exact bytes of an SSID travel through ssidHex instead.
std::string xmlText(std::string_view text) {
  std::string kept(text);
  for (char& c : kept) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = '?';
  }
  return util::MarkupEscaped(kept);
}

// Two digits for each byte, high half first: "Lap1" gives "4C617031".
std::string ssidHex(std::string_view ssid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(ssid.size() * 2);
  for (char c : ssid) {
    // Without the cast a byte from 0x80 up could be negative and index outside the digits.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

bool wlanKeyFits(std::string_view key) {
  // 64 characters can only be the key itself in hex, as a passphrase ends at 63. So 64 characters
  // with a 'g' among them are refused.
  if (key.size() == 64) {
    return std::all_of(key.begin(), key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  }
  if (key.size() < 8 || key.size() > 63) return false;
  // Printable ASCII only; a letter outside it, such as an accented one, is refused whatever the
  // length.
  return std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// The name is given twice, as hex for the exact bytes and as text that xmlText may have altered.
// The key goes in unencrypted, so the caller has to treat the result as it would the password.
std::string wlanProfileXml(std::string_view ssid, const std::optional<std::string>& key) {
  const std::string name = xmlText(ssid);
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n"
      "  <name>" +
      name +
      "</name>\n"
      "  <SSIDConfig>\n"
      "    <SSID>\n"
      "      <hex>" +
      ssidHex(ssid) +
      "</hex>\n"
      "      <name>" +
      name +
      "</name>\n"
      "    </SSID>\n"
      "  </SSIDConfig>\n"
      "  <connectionType>ESS</connectionType>\n"
      "  <connectionMode>manual</connectionMode>\n"
      "  <MSM>\n"
      "    <security>\n"
      "      <authEncryption>\n";
  // No key at all means an open network. An empty key is still a key and takes the other branch;
  // Join has turned it away before that through wlanKeyFits.
  if (!key) {
    xml +=
        "        <authentication>open</authentication>\n"
        "        <encryption>none</encryption>\n"
        "        <useOneX>false</useOneX>\n"
        "      </authEncryption>\n";
  } else {
    xml +=
        "        <authentication>WPA2PSK</authentication>\n"
        "        <encryption>AES</encryption>\n"
        "        <useOneX>false</useOneX>\n"
        "      </authEncryption>\n"
        "      <sharedKey>\n"
        "        <keyType>passPhrase</keyType>\n"
        "        <protected>false</protected>\n"
        "        <keyMaterial>";
    // Escaped like a name, since '&' and '<' are allowed in a password and would break the XML.
    xml += xmlText(*key);
    xml +=
        "</keyMaterial>\n"
        "      </sharedKey>\n";
  }
  xml +=
      "    </security>\n"
      "  </MSM>\n"
      "</WLANProfile>\n";
  return xml;
}

// Limited before the cast, so a huge value gives 100 and not a negative number.
int wlanSignalPercent(unsigned long quality) { return static_cast<int>(std::min<unsigned long>(quality, 100)); }

std::vector<WifiNetwork> mergeNetworks(std::vector<WifiNetwork> seen) {
  // A network that hides its name is reported with an empty one, and there is nothing to show or
  // join it by.
  std::erase_if(seen, [](const WifiNetwork& n) { return n.Name.empty(); });
  // Strongest first, so that the first of each name is the one kept; equal
  // sightings in the adapters' order.
  std::sort(seen.begin(), seen.end(), [](const WifiNetwork& a, const WifiNetwork& b) {
    // Name and adapter settle ties, so the same sightings give the same list whatever order they
    // came in.
    if (a.Signal != b.Signal) return a.Signal > b.Signal;
    if (a.Name != b.Name) return a.Name < b.Name;
    return a.Adapter < b.Adapter;
  });
  std::vector<WifiNetwork> out;
  for (WifiNetwork& n : seen) {
    // With "Lap1" at 60 on one adapter and 80 on another, the 80 comes first and is kept with its
    // adapter; the 60 is dropped.
    const bool known = std::any_of(out.begin(), out.end(), [&](const WifiNetwork& o) { return o.Name == n.Name; });
    if (!known) out.push_back(std::move(n));
  }
  return out;
}

WifiTrouble wlanReasonTrouble(unsigned long reason) {
  if (reason >= kSecurityReasonFirst && reason < kSecurityReasonEnd) return WifiTrouble::WrongPassword;
  return WifiTrouble::Failed;
}

bool usableIPv4(std::uint32_t address) { return address != 0 && (address >> 16) != 0xA9FE; }

WifiFailure wlanLocationOff() {
  return {WifiTrouble::LocationOff,
          "Windows shows Ombrel Link the Wi-Fi networks in range, and the one this PC is on, only while desktop "
          "apps may use Location: switch it on in Settings > Privacy & security > Location, \"Let desktop apps "
          "access your location\"."};
}

WifiFailure wlanNoAdapter() {
  return {WifiTrouble::NoAdapter,
          "Windows reports no Wi-Fi adapter on this PC: switch Wi-Fi on (or plug the adapter in) and try again."};
}

std::string wlanMissingText() { return "This PC's Wi-Fi cannot be switched from Ombrel Link."; }

// The order matters: failures to open come first, then the numbers that mean the same at nearly
// any step, and last a sentence for each step with the system's own words in it.
WifiFailure wlanCallFailure(wlanStep step, unsigned long error, std::string_view osText) {
  if (step == wlanStep::Open) {
    if (error == kServiceNotActive || error == kServiceNotFound) {
      return {WifiTrouble::NoService, joined({"Windows' WLAN AutoConfig service is not running, so Ombrel Link "
                                              "cannot switch this PC's Wi-Fi: ",
                                              kJoinByHand, "."})};
    }
    return {WifiTrouble::NoService,
            joined({"Ombrel Link cannot reach Windows' Wi-Fi control (", osText, "): ", kJoinByHand, "."})};
  }
  // Only these steps read or look for networks, which is what the Location setting governs. The
  // same number from another step gets that step's own sentence.
  if (error == kAccessDenied && (step == wlanStep::Networks || step == wlanStep::Current || step == wlanStep::Scan)) {
    return wlanLocationOff();
  }
  if (error == kRadioOff) {
    return {WifiTrouble::Failed,
            "This PC's Wi-Fi is switched off: switch it on in the Wi-Fi menu by the clock, then try again."};
  }
  if (error == kDeviceNotConnected) {
    return {WifiTrouble::NoAdapter,
            "This PC's Wi-Fi adapter has gone away: plug it in again (or switch Wi-Fi on) and try again."};
  }
  const std::string why = joined({" (", osText, "): "});
  switch (step) {
    case wlanStep::Open:
      break;  // answered above
    case wlanStep::Interfaces:
      return {WifiTrouble::Failed, joined({"Windows could not list this PC's Wi-Fi adapters", why,
                                           "try again in a moment, or ", kJoinByHand, "."})};
    case wlanStep::Networks:
      return {WifiTrouble::Failed,
              joined({"Windows could not list the Wi-Fi networks in range", why, "try again in a moment."})};
    case wlanStep::Current:
      return {WifiTrouble::Failed,
              joined({"Windows could not tell which network this PC is on", why, "try again in a moment."})};
    case wlanStep::Scan:
      return {WifiTrouble::Failed,
              joined({"Windows could not look for Wi-Fi networks", why, "try again in a moment."})};
    case wlanStep::Connect:
      return {WifiTrouble::Failed,
              joined({"Windows could not start joining the network", why, "try again, or ", kJoinByHand, "."})};
    case wlanStep::Disconnect:
      // Leaves the switch for the return below, which also gives a value outside the enum an
      // answer.
      break;
  }
  return {WifiTrouble::Failed, joined({"Windows could not leave the MyChron's network", why,
                                       "choose your usual network in the Wi-Fi menu by the clock."})};
}

WifiFailure wlanJoinFailure(std::string_view network, unsigned long reason, std::string_view reasonText) {
  if (wlanReasonTrouble(reason) == WifiTrouble::WrongPassword) {
    return {WifiTrouble::WrongPassword,
            joined({network, " did not take the password: type it again, exactly as it is set on the logger."})};
  }
  std::string why(reasonText);
  // With no words from Windows the number is shown, for example "reason 0x38002".
  if (why.empty()) {
    char number[32];
    std::snprintf(number, sizeof number, "reason 0x%lx", reason);
    why = number;
  }
  return {WifiTrouble::Failed, joined({"This PC could not join ", network, " (", why, "): ", kCloser, "."})};
}

WifiFailure wlanJoinTimedOut(std::string_view network, std::chrono::nanoseconds wait) {
  // Rounded up and at least 1, so a wait of 1.2 s reads as 2 s and a wait of nothing does not read
  // as 0 s.
  const auto seconds =
      std::max<long long>(1, static_cast<long long>(std::ceil(std::chrono::duration<double>(wait).count())));
  return {WifiTrouble::TimedOut,
          joined({"This PC did not get on ", network, " within ", std::to_string(seconds), " s: ", kCloser, "."})};
}

WifiFailure wlanBackFailure(std::string_view previous, std::string_view osText) {
  return {WifiTrouble::Failed, joined({"Windows would not take this PC back to ", previous, " (", osText,
                                       "): choose it in the Wi-Fi menu by the clock."})};
}

WifiFailure wlanKeyRefused(std::string_view network) {
  return {WifiTrouble::WrongPassword, joined({"That cannot be the password of ", network,
                                              ": a Wi-Fi password has 8 to 63 characters. Type it again."})};
}

}  // namespace ombrel::desktop
