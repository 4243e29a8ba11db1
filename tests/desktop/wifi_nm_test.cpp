/*
 * Checks the decisions and wording behind joining a Wi-Fi network through NetworkManager, using
 * plain numbers and strings instead of a running service. An access point's flags are sorted into
 * kinds of security, and a password is checked before a join is tried. The state of a join under
 * way is then turned into a step: wait, joined, wrong password or failed. For a failed join, a
 * reason code becomes a phrase that is set into the message shown to the user. The tests share no
 * state, so their order does not matter.
 */
#include "desktop/wifi_nm.h"

#include <gtest/gtest.h>

namespace ombrel::desktop {
namespace {

using namespace std::chrono_literals;

// Every Psk row has the bit 0x100 in wpa or rsn, whatever else is set: 0x588 is 0x100 + 0x488, so
// a network that also offers SAE still counts as Psk. 0x288 and 0x400 lack that bit and are Other.
// Open needs all three values to be zero, as the SAE row shows, whose flags are 0 too.
TEST(WifiNm, SecurityFromTheAccessPointsFlags) {
  const struct {
    std::uint32_t flags, wpa, rsn;
    nmSecurity want;
  } cases[] = {
      {0, 0, 0, nmSecurity::Open},
      {1, 0, 0x188, nmSecurity::Psk},      // WPA2 personal, CCMP, as real access points report it
      {1, 0x144, 0, nmSecurity::Psk},      // WPA personal, TKIP
      {1, 0x100, 0x100, nmSecurity::Psk},  // as the stand-in reports a secured one
      {1, 0, 0x288, nmSecurity::Other},    // WPA2 enterprise (802.1X)
      {1, 0, 0, nmSecurity::Other},        // WEP: privacy without WPA
      {0, 0, 0x400, nmSecurity::Other},    // SAE (WPA3) alone
      {1, 0, 0x588, nmSecurity::Psk},      // WPA2/WPA3 transition: the pre-shared key works
  };
  for (const auto& c : cases) {
    EXPECT_EQ(securityOf(c.flags, c.wpa, c.rsn), c.want) << c.flags << " " << c.wpa << " " << c.rsn;
  }
}

// Being activated is not enough: without an address the join is still waiting. A join that is gone
// has failed even if it once had an address. Device reason 8 reads as a wrong password only when
// the network is secured, since an open one has no password to be wrong. Members a row leaves out
// keep their defaults.
TEST(WifiNm, HowFarAJoinHasCome) {
  const struct {
    const char* what;
    nmJoinState s;
    nmJoinStep want;
  } cases[] = {
      {"activating", {.activeState = 1, .deviceState = 50}, nmJoinStep::Waiting},
      {"activated, no address yet", {.activeState = 2, .deviceState = 100}, nmJoinStep::Waiting},
      {"activated with an address", {.activeState = 2, .deviceState = 100, .hasAddress = true}, nmJoinStep::Joined},
      {"deactivated for want of secrets",
       {.activeState = 4, .activeReason = 9, .secured = true},
       nmJoinStep::WrongPassword},
      {"login failed", {.activeState = 4, .activeReason = 10, .secured = true}, nmJoinStep::WrongPassword},
      {"gone, the device says no secrets",
       {.gone = true, .deviceState = 30, .deviceReason = 7, .secured = true},
       nmJoinStep::WrongPassword},
      {"the supplicant dropped a secured join",
       {.activeState = 3, .deviceReason = 8, .secured = true},
       nmJoinStep::WrongPassword},
      {"the supplicant dropped an open join", {.activeState = 3, .deviceReason = 8}, nmJoinStep::Failed},
      {"device failed while activating",
       {.activeState = 1, .deviceState = 120, .deviceReason = 53},
       nmJoinStep::Failed},
      {"gone without a reason", {.gone = true}, nmJoinStep::Failed},
      {"gone though it had an address", {.gone = true, .activeState = 2, .hasAddress = true}, nmJoinStep::Failed},
  };
  for (const auto& c : cases) EXPECT_EQ(joinStepOf(c.s), c.want) << c.what;
}

// Each phrase is written to follow "could not join <network>: " in joinFailed. Device reasons 5
// and 17 share one phrase, the active reason speaks when the device reason is 0, and a code
// without a phrase of its own is given by number.
TEST(WifiNm, WhyAJoinEnded) {
  const struct {
    nmJoinState s;
    std::string want;
  } cases[] = {
      {{.deviceReason = 53}, "the network is out of range"},
      {{.deviceReason = 11}, "the network did not answer"},
      {{.deviceReason = 17}, "the network handed out no address"},
      {{.deviceReason = 5}, "the network handed out no address"},
      {{.activeReason = 6, .deviceReason = 0}, "the network did not answer in time"},
      {{.deviceReason = 1}, "it gave up (device reason 1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinEndedWhy(c.s), c.want);
}

TEST(WifiNm, APasswordNetworkManagerWouldRefuseIsNotTried) {
  const struct {
    std::string password;
    bool fits;
  } cases[] = {
      {"1234567", false},
      {"12345678", true},
      {std::string(63, 'x'), true},
      {std::string(64, 'x'), false},
      {std::string(64, 'a'), true},  // 64 hexadecimal digits: the key itself
      {std::string(63, 'a') + "g", false},
      {"", false},
  };
  // unfitPassword returns a failure for a password that cannot work and nothing for one that may,
  // hence the negation.
  for (const auto& c : cases) EXPECT_EQ(!unfitPassword("AiM-MYC5-1234", c.password), c.fits) << c.password;
  EXPECT_EQ(unfitPassword("AiM-MYC5-1234", "12345"),
            (WifiFailure{WifiTrouble::WrongPassword,
                         "That cannot be the password of AiM-MYC5-1234: a Wi-Fi password has 8 to 63 characters, and "
                         "the one given has 5. Check the password set on the logger and try again."}));
}

// The texts are compared whole because the user reads them as they are; a change of wording has to
// be made here too.
TEST(WifiNm, TheFailuresSayWhatHappenedAndWhatToDo) {
  EXPECT_EQ(joinTimedOut("AiM-MYC5-1234", 30s),
            (WifiFailure{WifiTrouble::TimedOut,
                         "NetworkManager did not join AiM-MYC5-1234 within 30 s. Join it from the computer's Wi-Fi "
                         "menu, or try again."}));
  // Never "within 0 s": a part of a second is said as a whole one.
  EXPECT_NE(joinTimedOut("AiM-MYC5-1234", 300ms).Message.find("within 1 s."), std::string::npos);
  // Rounded up, not to the nearest second: 300 ms gives 1 s and 1500 ms gives 2 s.
  EXPECT_NE(joinTimedOut("AiM-MYC5-1234", 1500ms).Message.find("within 2 s."), std::string::npos);
  EXPECT_EQ(wrongPassword("MyChron5 ID 0042"),
            (WifiFailure{WifiTrouble::WrongPassword,
                         "MyChron5 ID 0042 did not accept the password. Check the password set on the logger and try "
                         "again."}));
  EXPECT_EQ(joinFailed("AiM-MYC5-1234", "the network is out of range").Message,
            "NetworkManager could not join AiM-MYC5-1234: the network is out of range. Join it from the computer's "
            "Wi-Fi menu, or try again.");
  EXPECT_EQ(backFailed("PitWifi", "No connection").Message,
            "NetworkManager could not go back to PitWifi: No connection. Join it from the computer's Wi-Fi menu.");
}

}  // namespace
}  // namespace ombrel::desktop
