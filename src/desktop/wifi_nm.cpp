/*
 * Turns the numbers NetworkManager reports into decisions and into sentences for the user, keeping
 * no state between calls. A join first sorts the access point with securityOf and screens the
 * password with unfitPassword, then hands each reading to joinStepOf until the answer is no longer
 * Waiting. On Failed, joinEndedWhy supplies the words that joinFailed puts into its sentence.
 */
#include "desktop/wifi_nm.h"

#include <algorithm>

#include "util/text.h"

namespace ombrel::desktop {

namespace {

using util::Sprintf;

// NM80211ApFlags and NM80211ApSecurityFlags.
constexpr std::uint32_t kPrivacy = 0x1;
constexpr std::uint32_t kKeyPsk = 0x100;
constexpr std::uint32_t kKey8021x = 0x200;

// NMActiveConnectionState.
constexpr std::uint32_t kActivated = 2;
constexpr std::uint32_t kDeactivating = 3;
constexpr std::uint32_t kDeactivated = 4;
// NMActiveConnectionStateReason.
constexpr std::uint32_t kActiveNoSecrets = 9;
constexpr std::uint32_t kActiveLoginFailed = 10;
constexpr std::uint32_t kActiveConnectTimeout = 6;
// NMDeviceState.
constexpr std::uint32_t kDeviceFailed = 120;
// NMDeviceStateReason.
constexpr std::uint32_t kIpConfigUnavailable = 5;
constexpr std::uint32_t kIpConfigExpired = 6;
constexpr std::uint32_t kNoSecrets = 7;
constexpr std::uint32_t kSupplicantDisconnect = 8;
constexpr std::uint32_t kSupplicantTimeout = 11;
constexpr std::uint32_t kDhcpFailed = 17;
constexpr std::uint32_t kUserRequested = 39;
constexpr std::uint32_t kSsidNotFound = 53;

// Deactivating already counts as the end, so a join is not waited on while it is being torn down.
// A failed device ends it too, whatever the active connection still says.
bool ended(const nmJoinState& s) {
  return s.gone || s.activeState == kDeactivating || s.activeState == kDeactivated || s.deviceState == kDeviceFailed;
}

// A string_view need not end in a null character, which %s relies on. The copy lives until the
// Sprintf call it is passed to has returned.
std::string cStr(std::string_view s) { return std::string(s); }

}  // namespace

nmSecurity securityOf(std::uint32_t flags, std::uint32_t wpaFlags, std::uint32_t rsnFlags) {
  // WPA and RSN bits are pooled, so a pre-shared key offered by either is enough. It also wins
  // over 802.1X: keys of 0x300 give Psk.
  const std::uint32_t keys = wpaFlags | rsnFlags;
  if (keys & kKeyPsk) return nmSecurity::Psk;
  if (keys & kKey8021x) return nmSecurity::Other;
  // The privacy flag with no key bits still means a locked network, so it must not fall through to
  // Open.
  if (keys != 0 || (flags & kPrivacy)) return nmSecurity::Other;
  return nmSecurity::Open;
}

nmJoinStep joinStepOf(const nmJoinState& s) {
  // Activation alone is not enough: state 2 without an address stays Waiting.
  if (!s.gone && s.activeState == kActivated && s.hasAddress) return nmJoinStep::Joined;
  if (!ended(s)) return nmJoinStep::Waiting;
  // With no signal received, activeReason is empty and equals neither value, so the device's
  // reason decides below.
  if (s.activeReason == kActiveNoSecrets || s.activeReason == kActiveLoginFailed) return nmJoinStep::WrongPassword;
  // The supplicant drops a station whose key fails the handshake; on an open
  // network that reason means something else.
  if (s.secured && (s.deviceReason == kNoSecrets || s.deviceReason == kSupplicantDisconnect)) {
    return nmJoinStep::WrongPassword;
  }
  return nmJoinStep::Failed;
}

std::string joinEndedWhy(const nmJoinState& s) {
  // The device's reason is asked first, and the active connection's only when none of these match:
  // device reason 53 with active reason 6 reads as out of range.
  switch (s.deviceReason) {
    case kSsidNotFound:
      return "the network is out of range";
    case kSupplicantTimeout:
      return "the network did not answer";
    case kIpConfigUnavailable:
    case kIpConfigExpired:
    case kDhcpFailed:
      return "the network handed out no address";
    case kUserRequested:
      return "the join was called off on this computer";
    default:
      break;
  }
  if (s.activeReason == kActiveConnectTimeout) return "the network did not answer in time";
  return Sprintf("it gave up (device reason %u)", static_cast<unsigned>(s.deviceReason));
}

std::optional<WifiFailure> unfitPassword(std::string_view network, std::string_view password) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // Sixty-four characters pass only if all are hexadecimal digits; a single "z" among them leads
  // to the refusal below, as do 7 characters.
  if (password.size() == 64 && std::all_of(password.begin(), password.end(), hex)) return std::nullopt;
  if (password.size() >= 8 && password.size() <= 63) return std::nullopt;
  return WifiFailure{WifiTrouble::WrongPassword,
                     Sprintf("That cannot be the password of %s: a Wi-Fi password has 8 to 63 characters, and the one "
                             "given has %lld. Check the password set on the logger and try again.",
                             cStr(network).c_str(), static_cast<long long>(password.size()))};
}

WifiFailure joinTimedOut(std::string_view network, std::chrono::nanoseconds wait) {
  // Whole seconds, rounded up: a wait of 1.5 s is said as 2 s, never 0 s.
  long long seconds = (std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 999) / 1000;
  return {WifiTrouble::TimedOut,
          Sprintf("NetworkManager did not join %s within %lld s. Join it from the computer's Wi-Fi menu, or try again.",
                  cStr(network).c_str(), seconds)};
}

WifiFailure wrongPassword(std::string_view network) {
  return {WifiTrouble::WrongPassword,
          Sprintf("%s did not accept the password. Check the password set on the logger and try again.",
                  cStr(network).c_str())};
}

// The reason is a fragment without a full stop, since the sentence adds its own.
WifiFailure joinFailed(std::string_view network, std::string_view why) {
  return {WifiTrouble::Failed,
          Sprintf("NetworkManager could not join %s: %s. Join it from the computer's Wi-Fi menu, or try again.",
                  cStr(network).c_str(), cStr(why).c_str())};
}

WifiFailure backFailed(std::string_view previous, std::string_view why) {
  return {WifiTrouble::Failed,
          Sprintf("NetworkManager could not go back to %s: %s. Join it from the computer's Wi-Fi menu.",
                  cStr(previous).c_str(), cStr(why).c_str())};
}

WifiFailure notAnswering(std::string_view why) {
  return {WifiTrouble::Failed,
          Sprintf("NetworkManager did not answer (%s). Try again, or join the logger's network from the computer's "
                  "Wi-Fi menu.",
                  cStr(why).c_str())};
}

}  // namespace ombrel::desktop
