// The Wi-Fi decisions as tables: what a look shows, what the site and the
// check are told of it, when the automatic join joins, when the round goes
// back, when a scan is asked for, and the round's sentence.
#include "app/wifi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_wifi.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;
using desktop::WifiFailure;
using desktop::WifiTrouble;
using desktop::WifiView;
using test::wifiNetwork;
using test::wifiView;
using ::testing::ElementsAre;

// Reduces the kept networks to their names in the order SightOf left them, so one comparison
// checks filtering, order and duplicates together.
std::vector<std::string> names(const WifiSight& s) {
  std::vector<std::string> out;
  for (const auto& n : s.MyChrons) out.push_back(n.Name);
  return out;
}

// Each row passes one look through SightOf and checks all five results. A look is either a view or
// a failure, and both forms share this table because SightOf has to accept both.
TEST(WifiSight, WhatALookShows) {
  // The view starts with one adapter on PitWifi, and the second one added here is on a MyChron
  // network. OnMyChron and OnOther must then both be filled, so they are not alternatives to each
  // other.
  WifiView twoAdapters = wifiView("PitWifi", {wifiNetwork("AiM-MYC5-1234", 40)});
  twoAdapters.Adapters.push_back({"/wlan1", "wlan1", "MyChron5 ID 77", "/c/77"});
  // A partial look is still a value, not an error, and carries its failure inside. That is why its
  // row expects Control to stay true while Trouble reports LocationOff; an outright failure such
  // as NoService gives Control false.
  WifiView partial = wifiView(std::nullopt, {});
  partial.Partial = WifiFailure{WifiTrouble::LocationOff, "Location is off."};
  // The row with five networks shows the order rule. AiM-MYC5-1234 is seen at 60 and again at 80,
  // MyChron5 ID 9 at 70. The expected list starts with AiM-MYC5-1234, so its stronger reading
  // counts: 80 beats 70, while keeping the first reading, 60, would reverse the two. HomeNet is
  // dropped despite its 99, and so is the bare AiM-MYC, which has nothing after the prefix.
  struct Case {
    const char* what;
    std::expected<WifiView, WifiFailure> look;
    bool control;
    std::optional<WifiTrouble> trouble;
    std::vector<std::string> myChrons;
    std::string onMyChron, onOther;
  } cases[] = {
      {"no Wi-Fi control",
       std::unexpected(WifiFailure{WifiTrouble::NoService, "No control."}),
       false,
       WifiTrouble::NoService,
       {},
       "",
       ""},
      {"no adapter", WifiView{}, false, WifiTrouble::NoAdapter, {}, "", ""},
      {"only MyChron networks are kept, strongest first, each once",
       wifiView("PitWifi",
                {wifiNetwork("HomeNet", 99), wifiNetwork("AiM-MYC5-1234", 60), wifiNetwork("MyChron5 ID 9", 70),
                 wifiNetwork("AiM-MYC5-1234", 80), wifiNetwork("AiM-MYC")}),
       true,
       std::nullopt,
       {"AiM-MYC5-1234", "MyChron5 ID 9"},
       "",
       "PitWifi"},
      {"on a MyChron network",
       wifiView("AiM-MYC5-1234", {wifiNetwork("AiM-MYC5-1234")}),
       true,
       std::nullopt,
       {"AiM-MYC5-1234"},
       "AiM-MYC5-1234",
       ""},
      {"one adapter on each", twoAdapters, true, std::nullopt, {"AiM-MYC5-1234"}, "MyChron5 ID 77", "PitWifi"},
      {"Location off: control, but nothing listed", partial, true, WifiTrouble::LocationOff, {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WifiSight s = SightOf(c.look);
    EXPECT_EQ(s.Control, c.control);
    EXPECT_EQ(s.Trouble, c.trouble);
    EXPECT_EQ(names(s), c.myChrons);
    EXPECT_EQ(s.OnMyChron, c.onMyChron);
    EXPECT_EQ(s.OnOther, c.onOther);
  }
}

// The computer is on PitWifi and also has it in range, so its name could reach the site by either
// way. The report must leave it out of both, and must not hint at it by setting Network.
TEST(WifiSight, TheSiteHearsOnlyOfMyChronNetworks) {
  WifiSight off = SightOf(wifiView("PitWifi", {wifiNetwork("PitWifi", 90), wifiNetwork("AiM-MYC5-1234", 82)}));
  std::optional<bridge::WifiReport> r = ReportOf(off);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->InRange, (std::vector<bridge::WifiNetworkReport>{{"AiM-MYC5-1234", 82}}));
  EXPECT_FALSE(r->OnMyChron);
  EXPECT_FALSE(r->Network);
  // The whole status body is serialised and searched, because a name could also slip out through a
  // field that the checks on the report do not look at.
  bridge::statusBody body;
  body.Wifi = r;
  const std::string json = bridge::ToJSON(body).dump();
  EXPECT_EQ(json.find("PitWifi"), std::string::npos) << json;
  // The closing brace directly after onMyChron shows that an unset Network leaves its key out, not
  // written as null or as an empty string.
  EXPECT_NE(json.find(R"("wifi":{"inRange":[{"name":"AiM-MYC5-1234","signal":82}],"onMyChron":false})"),
            std::string::npos)
      << json;

  // Once the computer is on a MyChron network its name may be told, so Network is filled here.
  std::optional<bridge::WifiReport> on = ReportOf(SightOf(wifiView("AiM-MYC5-1234", {wifiNetwork("AiM-MYC5-1234")})));
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->OnMyChron);
  EXPECT_EQ(on->Network, "AiM-MYC5-1234");

  // No Wi-Fi control and no adapter both give no report at all, which is different from a report
  // with an empty InRange.
  EXPECT_FALSE(ReportOf(SightOf(std::unexpected(WifiFailure{WifiTrouble::NoService, ""}))));
  EXPECT_FALSE(ReportOf(SightOf(WifiView{})));
}

// The check needs finer answers than the site: a missing adapter, for which ReportOf gives
// nothing, comes back here as a value of its own. Only the missing Wi-Fi service gives nothing.
TEST(WifiSight, WhatStepOneOfTheCheckIsTold) {
  EXPECT_FALSE(SeenOf(SightOf(std::unexpected(WifiFailure{WifiTrouble::NoService, ""}))));
  std::optional<diagnose::WifiSeen> none = SeenOf(SightOf(WifiView{}));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Is, diagnose::WifiSeen::What::NoAdapter);
  // LocationOff can arrive inside a partial view or as the failure of the whole look. Both have to
  // end in the same answer.
  WifiView partial = wifiView(std::nullopt, {});
  partial.Partial = WifiFailure{WifiTrouble::LocationOff, ""};
  EXPECT_EQ(SeenOf(SightOf(partial))->Is, diagnose::WifiSeen::What::LocationOff);
  EXPECT_EQ(SeenOf(SightOf(std::unexpected(WifiFailure{WifiTrouble::LocationOff, ""})))->Is,
            diagnose::WifiSeen::What::LocationOff);
  std::optional<diagnose::WifiSeen> seen = SeenOf(SightOf(wifiView("PitWifi", {wifiNetwork("AiM-MYC5-1234", 82)})));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Is, diagnose::WifiSeen::What::Seen);
  ASSERT_EQ(seen->MyChrons.size(), 1u);
  EXPECT_EQ(seen->MyChrons[0].Name, "AiM-MYC5-1234");
  EXPECT_EQ(seen->MyChrons[0].Signal, 82);
  // Unlike the site's report, the check is given the name of the other network.
  EXPECT_EQ(seen->OnOther, "PitWifi");
}

// Rows that expect no join differ from the first row in one respect, a flag, the sight or the
// tried set, so a failing row points at a single condition. A returned network must be
// AiM-MYC5-1234, the only MyChron network in these sights.
TEST(WifiDecisions, WhenTheAutomaticJoinJoins) {
  const WifiSight inRange = SightOf(wifiView("PitWifi", {wifiNetwork("AiM-MYC5-1234")}));
  const WifiSight onIt = SightOf(wifiView("AiM-MYC5-1234", {wifiNetwork("AiM-MYC5-1234")}));
  const WifiSight nothing = SightOf(wifiView("PitWifi", {wifiNetwork("HomeNet")}));
  const autoJoinInputs ready{.on = true};
  struct Case {
    const char* what;
    autoJoinInputs in;
    const WifiSight& sight;
    // Names already tried. They are matched one by one: having tried AiM-MYC5-9 does not hold back
    // AiM-MYC5-1234.
    std::set<std::string> tried;
    bool joins;
  } cases[] = {
      {"ticked, in range, nothing under way", ready, inRange, {}, true},
      {"not ticked", {}, inRange, {}, false},
      {"a join or a way back under way", {.on = true, .wifiBusy = true}, inRange, {}, false},
      {"a join stands", {.on = true, .joined = true}, inRange, {}, false},
      {"the logger is held", {.on = true, .loggerHeld = true}, inRange, {}, false},
      {"the logger answers already", {.on = true, .loggerFound = true}, inRange, {}, false},
      {"already on a MyChron network", ready, onIt, {}, false},
      {"no MyChron network in range", ready, nothing, {}, false},
      {"tried since it came into range", ready, inRange, {"AiM-MYC5-1234"}, false},
      {"another one was tried", ready, inRange, {"AiM-MYC5-9"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<desktop::WifiNetwork> n = AutoJoinNow(c.in, c.sight, c.tried);
    EXPECT_EQ(n.has_value(), c.joins);
    if (n) {
      EXPECT_EQ(n->Name, "AiM-MYC5-1234");
    }
  }
  // A network that left range is tried again when it comes back.
  EXPECT_THAT(StillInRange({"AiM-MYC5-1234", "AiM-MYC5-9"}, inRange), ElementsAre("AiM-MYC5-1234"));
  // Being joined to a network does not take it out of the tried set, as long as the look still
  // lists it.
  EXPECT_THAT(StillInRange({"AiM-MYC5-1234"}, onIt), ElementsAre("AiM-MYC5-1234"));
}

// Going back needs both automatic and saveEnded, and either loggerHeld or wifiBusy is enough to
// prevent it. The last two rows set both needed flags, so that only the blocking flag can explain
// the refusal.
TEST(WifiDecisions, WhenTheRoundGoesBack) {
  struct Case {
    const char* what;
    backInputs in;
    bool back;
  } cases[] = {
      {"the automatic join's save has ended, the logger free", {.automatic = true, .saveEnded = true}, true},
      {"a join made from the menu stays", {.automatic = false, .saveEnded = true}, false},
      {"the save has not ended", {.automatic = true, .saveEnded = false}, false},
      {"the site, a job or a menu action has the logger",
       {.automatic = true, .saveEnded = true, .loggerHeld = true},
       false},
      {"a join or a way back under way", {.automatic = true, .saveEnded = true, .wifiBusy = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BackNow(c.in), c.back);
  }
}

TEST(WifiDecisions, AScanAtMostOnceAMinuteAndOnlyWhileItCanFindSomething) {
  const util::Clock::TimePoint t0{std::chrono::hours(1)};
  // No networks are listed in this view or the next. A scan is therefore wanted even when nothing
  // was seen, and being on the logger's network is read from the adapter, not from the list.
  const WifiSight pit = SightOf(wifiView("PitWifi", {}));
  const WifiSight onIt = SightOf(wifiView("AiM-MYC5-1234", {}));
  const WifiSight without = SightOf(std::unexpected(WifiFailure{WifiTrouble::NoService, ""}));
  struct Case {
    const char* what;
    bool autoJoin;
    const WifiSight& sight;
    // Empty means that no scan has been asked for yet, in which case there is no minute to wait
    // out.
    std::optional<util::Clock::TimePoint> last;
    util::Clock::TimePoint now;
    bool scan;
  } cases[] = {
      {"the first", true, pit, std::nullopt, t0, true},
      {"59 s after the last", true, pit, t0, t0 + 59s, false},
      {"a minute after the last", true, pit, t0, t0 + 60s, true},
      {"not ticked", false, pit, std::nullopt, t0, false},
      {"on the logger's network", true, onIt, std::nullopt, t0, false},
      {"no Wi-Fi control", true, without, std::nullopt, t0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The limit is inclusive: at 59 s the answer is no, at exactly 60 s it is yes.
    EXPECT_EQ(ScanNow(c.autoJoin, c.sight, c.last, c.now), c.scan);
  }
}

TEST(WifiWords, TheRoundInOneSentence) {
  // The last two fields are what the computer was on before the join. Where they are empty there
  // is nothing to go back to, and the sentence speaks of leaving the MyChron network instead.
  const desktop::WifiJoined pit{"/wlan0", "AiM-MYC5-1234", "/c/new", "/c/pit", "PitWifi"};
  const desktop::WifiJoined none{"/wlan0", "AiM-MYC5-1234", "/c/new", "", ""};
  // The value tells whether the computer moved back. With false the sentence simply ends after the
  // count, without a word about the network; only an error adds the reason it could not go back.
  const std::expected<bool, WifiFailure> back = true, moved = false;
  const std::expected<bool, WifiFailure> failed = std::unexpected(WifiFailure{WifiTrouble::Failed, "It said no."});
  struct Case {
    // Skipped matters only when nothing was saved: 0 saved and 4 skipped reads "Nothing new", 0
    // and 0 reads "has no sessions". In a failed round the stop reason comes first, a count of 0
    // is left out, and the way back becomes a sentence of its own with a capital letter.
    std::int64_t saved, skipped;
    bool failed;
    const desktop::WifiJoined& joined;
    const std::expected<bool, WifiFailure>& back;
    const char* text;
  } cases[] = {
      {3, 0, false, pit, back, "Saved 3 new sessions from AiM-MYC5-1234; back on PitWifi."},
      {1, 4, false, pit, back, "Saved 1 new session from AiM-MYC5-1234; back on PitWifi."},
      {0, 4, false, pit, back, "Nothing new on AiM-MYC5-1234; back on PitWifi."},
      {0, 0, false, pit, back, "The MyChron on AiM-MYC5-1234 has no sessions; back on PitWifi."},
      {2, 0, false, none, back, "Saved 2 new sessions from AiM-MYC5-1234; off AiM-MYC5-1234 again."},
      {2, 0, false, pit, moved, "Saved 2 new sessions from AiM-MYC5-1234."},
      {2, 0, false, pit, failed, "Saved 2 new sessions from AiM-MYC5-1234; could not go back to PitWifi. It said no."},
      {1, 0, true, pit, back,
       "Save stopped: The logger went away. Saved 1 new session from AiM-MYC5-1234. Back on PitWifi."},
      {0, 0, true, none, failed, "Save stopped: The logger went away. Could not leave AiM-MYC5-1234. It said no."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The reason is passed in every row, so the rows without a failure also show that it is then
    // ignored.
    EXPECT_EQ(RoundSentence(c.saved, c.skipped, c.failed, "The logger went away.", c.joined, c.back), c.text);
  }
  EXPECT_EQ(BackTitle(pit), "Back to PitWifi");
  EXPECT_EQ(BackTitle(none), "Leave AiM-MYC5-1234");
  EXPECT_EQ(InRangeText(wifiNetwork("AiM-MYC5-1234", 82)), "AiM-MYC5-1234 is in range (signal 82 %)");
  EXPECT_EQ(JoinFailedText("AiM-MYC5-1234", WifiFailure{WifiTrouble::WrongPassword, "The password was refused."}),
            "Could not join AiM-MYC5-1234. The password was refused.");
}

// One config is changed step by step, so the order of the lines matters. A loopback host turns
// Wi-Fi off, another host turns it on again, and WifiForLocal overrides the loopback rule.
TEST(WifiDecisions, TheSimulatorOnThisComputerIsReachedWithoutWifi) {
  link::Config c = link::DefaultConfig();
  EXPECT_TRUE(WifiApplies(c));
  c.DeviceHost = "127.0.0.1";
  EXPECT_FALSE(WifiApplies(c));
  c.DeviceHost = "192.168.4.1";
  EXPECT_TRUE(WifiApplies(c));
  c.DeviceHost = "127.0.0.1";
  c.WifiForLocal = true;  // a test playing both the Wi-Fi and the logger
  EXPECT_TRUE(WifiApplies(c));
}

}  // namespace
}  // namespace ombrel::app
