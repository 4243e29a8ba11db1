// The controller's Wi-Fi round against a stand-in Wi-Fi and the logger
// simulator: ticked, a MyChron network that comes into range is joined,
// the new sessions are saved byte for byte, the computer goes back, and one
// result names the network and the way back; never back while a job holds
// the logger; the menu's way back waits for the logger too; without Wi-Fi
// control nothing of it shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/saving_fixture.h"
#include "bridge/fixture.h"
#include "support/fake_wifi.h"
#include "support/files.h"
#include "support/logger.h"
#include "support/timing.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kLogger = "AiM-MYC5-1234";

class WifiRound : public savingControllerFixture {
 protected:
  WifiRound() : savingControllerFixture("wifi-round-") {}

  // The simulator with `o`, and a started controller on the stand-in Wi-Fi
  // whose looks find the logger exactly while the Wi-Fi is on its network.
  void startWith(sim::Options o, bool autoJoin, bool autoSave) {
    sim_ = startSimulator(std::move(o));
    ASSERT_TRUE(sim_);
    app::ControllerOptions c = savingOptions();
    c.Wifi = &wifi_;
    c.WifiPassword = [this](const std::string& network, bool again) -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      asked_.push_back(network + (again ? " again" : ""));
      if (passwords_.empty()) return std::nullopt;
      std::string p = passwords_.front();
      passwords_.erase(passwords_.begin());
      return p;
    };
    c.Look = [this](link::Duration) {
      auto v = wifi_.View();
      const bool on = v && !v->Adapters.empty() && v->Adapters.front().Network == kLogger;
      return on ? foundSighting("10.0.0.2") : offNetworkSighting();
    };
    build(std::move(c));
    controller_->OnWifi = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    };
    controller_->SetAutoSave(autoSave);
    controller_->SetAutoJoin(autoJoin);
    controller_->Start();
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // A look at once, for the logger and the Wi-Fi, taken in by the loop. A
  // look still under way is waited for first.
  void lookNow() {
    const std::size_t before = wifi_.Calls("Look").size();
    for (int i = 0; i < 50; ++i) {
      controller_->TryAgain();
      if (wifi_.WaitFor("Look", before + 1, 100ms)) break;
    }
    // What the look found is posted to the loop right after it returns.
    std::this_thread::sleep_for(20ms);
    controller_->Flush();
  }
  std::string bytes(const sim::SessionFile& f) const { return std::string(f.data.begin(), f.data.end()); }

  FakeWifi wifi_{wifiView("PitWifi", {wifiNetwork("PitWifi", 90)})};
  std::vector<std::string> lines_;      // guarded by mu_
  std::vector<std::string> passwords_;  // guarded by mu_: what the password box answers, in order
  std::vector<std::string> asked_;      // guarded by mu_
};

TEST_F(WifiRound, TickedItJoinsSavesGoesBackAndTellsItOnce) {
  const sim::SessionFile a = session("a_0001.xrz", 3000, 1), b = session("a_0002.xrz", 5000, 2);
  sim::Options o;
  o.sessions = {a, b};
  startWith(o, true, true);
  ASSERT_TRUE(eventually([&] {
    app::State s = controller_->State();
    return s.Tag() == "waiting" && s.Wifi.Control;
  }));
  EXPECT_THAT(wifi_.Calls("Join"), IsEmpty());

  // The kart comes in: its network appears in the system's list.
  wifi_.SetView(wifiView("PitWifi", {wifiNetwork("PitWifi", 90), wifiNetwork(kLogger, 82)}));
  lookNow();
  ASSERT_TRUE(eventually([&] { return results().size() == 1; }, 30s));
  const app::SaveResult r = results()[0];
  EXPECT_EQ(r.Kind, app::SaveKind::Done);
  EXPECT_THAT(r.Files, ElementsAre(path("a_0001.xrz"), path("a_0002.xrz")));
  EXPECT_EQ(r.Note, "Saved 2 new sessions from AiM-MYC5-1234; back on PitWifi.");
  EXPECT_EQ(readFile(folder_ / "a_0001.xrz"), bytes(a));
  EXPECT_EQ(readFile(folder_ / "a_0002.xrz"), bytes(b));
  EXPECT_THAT(wifi_.Calls("Join"), ElementsAre("Join AiM-MYC5-1234 without a password"));
  EXPECT_THAT(wifi_.Calls("Back"), ElementsAre("Back AiM-MYC5-1234"));
  EXPECT_EQ(wifi_.View()->Adapters.front().Network, "PitWifi");
  // Back on PitWifi, the logger's network is offered again.
  ASSERT_TRUE(eventually([&] { return lines().size() >= 5; }));
  EXPECT_THAT(lines(),
              ElementsAre("AiM-MYC5-1234 is in range (signal 82 %)", "joining AiM-MYC5-1234", "joined AiM-MYC5-1234",
                          "back on PitWifi", "AiM-MYC5-1234 is in range (signal 82 %)"));
  ASSERT_TRUE(eventually([&] {
    app::State s = controller_->State();
    return s.Last && s.Last->Text == r.Note && s.Wifi.Joined.empty();
  }));

  // Still in range: not joined again until it has left range and come back.
  lookNow();
  lookNow();
  EXPECT_EQ(wifi_.Calls("Join").size(), 1u);
  EXPECT_EQ(results().size(), 1u);
  EXPECT_EQ(controller_->State().Wifi.InRange, kLogger);  // the menu still offers it
}

TEST_F(WifiRound, NeverBackWhileAJobHoldsTheLogger) {
  sim::Options o;
  o.sessions = {session("a_0001.xrz", 40000, 1)};
  o.faults.pieceDelay = 20ms;  // a save that takes a moment
  startWith(o, true, true);
  wifi_.SetView(wifiView("PitWifi", {wifiNetwork(kLogger, 82)}));
  lookNow();
  ASSERT_TRUE(eventually([&] { return controller_->State().Busy(); }, 10s));
  // A check from the menu, queued while the save runs: it holds the logger
  // once the save has ended, and the round waits for it.
  std::mutex m;
  std::optional<std::size_t> backsAtCheckEnd;
  controller_->CheckConnection(link::SessionFolder{folder_.string()}, [&](const app::CheckResult&) {
    std::lock_guard lock(m);
    backsAtCheckEnd = wifi_.Calls("Back").size();
  });
  ASSERT_TRUE(eventually([&] { return results().size() == 1; }, 30s));
  std::lock_guard lock(m);
  ASSERT_TRUE(backsAtCheckEnd);
  EXPECT_EQ(*backsAtCheckEnd, 0u);
  EXPECT_THAT(wifi_.Calls("Back"), ElementsAre("Back AiM-MYC5-1234"));
  EXPECT_EQ(results()[0].Note, "Saved 1 new session from AiM-MYC5-1234; back on PitWifi.");
}

TEST_F(WifiRound, FromTheMenuASecuredNetworkIsAskedForAgainOnceAndTheWayBackWaitsForTheLogger) {
  startWith(sim::Options{}, false, false);
  wifi_.SetView(wifiView("PitWifi", {wifiNetwork(kLogger, 82, true)}));
  wifi_.ScriptJoins({std::unexpected(
      desktop::WifiFailure{desktop::WifiTrouble::WrongPassword, "The network refused the password."})});
  {
    std::lock_guard lock(mu_);
    passwords_ = {"first", "second"};
  }
  lookNow();
  ASSERT_TRUE(eventually([&] { return controller_->State().Wifi.InRange == kLogger; }));
  EXPECT_THAT(wifi_.Calls("Join"), IsEmpty());  // not ticked: only offered

  controller_->JoinWifi();
  ASSERT_TRUE(eventually([&] { return controller_->State().Wifi.Joined == kLogger; }));
  EXPECT_THAT(wifi_.Calls("Join"),
              ElementsAre("Join AiM-MYC5-1234 with a password", "Join AiM-MYC5-1234 with a password"));
  EXPECT_EQ(wifi_.Passwords(), (std::vector<std::optional<std::string>>{"first", "second"}));
  {
    std::lock_guard lock(mu_);
    EXPECT_THAT(asked_, ElementsAre("AiM-MYC5-1234", "AiM-MYC5-1234 again"));
  }
  EXPECT_EQ(controller_->State().Wifi.BackTitle, "Back to PitWifi");

  // Joined from the menu, it stays: the way back is the user's.
  lookNow();
  EXPECT_THAT(wifi_.Calls("Back"), IsEmpty());
  {
    loggerHold site(*controller_->Logger);
    controller_->BackFromWifi();
    controller_->Flush();
    EXPECT_THAT(wifi_.Calls("Back"), IsEmpty());
  }
  controller_->BackFromWifi();
  ASSERT_TRUE(wifi_.WaitFor("Back"));
  ASSERT_TRUE(eventually([&] { return controller_->State().Wifi.Joined.empty() && lines().size() >= 5; }));
  EXPECT_THAT(lines(),
              ElementsAre("AiM-MYC5-1234 is in range (signal 82 %)", "joining AiM-MYC5-1234", "joined AiM-MYC5-1234",
                          "back on PitWifi", "AiM-MYC5-1234 is in range (signal 82 %)"));
}

TEST_F(WifiRound, AJoinThatFailsIsTheMenusLastLineAndNotTriedAgainWhileInRange) {
  startWith(sim::Options{}, true, true);
  wifi_.ScriptJoins(
      {std::unexpected(desktop::WifiFailure{desktop::WifiTrouble::TimedOut, "No address came within 30 seconds."})});
  wifi_.SetView(wifiView("PitWifi", {wifiNetwork(kLogger, 82)}));
  lookNow();
  ASSERT_TRUE(eventually([&] {
    app::State s = controller_->State();
    return s.Last && s.Last->Failed;
  }));
  EXPECT_EQ(controller_->State().Last->Text, "Could not join AiM-MYC5-1234. No address came within 30 seconds.");
  lookNow();
  EXPECT_EQ(wifi_.Calls("Join").size(), 1u);

  // Gone from range and back: tried again.
  wifi_.SetView(wifiView("PitWifi", {}));
  lookNow();
  lookNow();
  wifi_.SetView(wifiView("PitWifi", {wifiNetwork(kLogger, 82)}));
  lookNow();
  EXPECT_TRUE(wifi_.WaitFor("Join", 2));
}

TEST_F(WifiRound, WithoutWifiControlNothingOfItShows) {
  wifi_.SetView(std::unexpected(desktop::WifiFailure{desktop::WifiTrouble::NoService, "No Wi-Fi control here."}));
  startWith(sim::Options{}, true, true);
  ASSERT_TRUE(wifi_.WaitFor("Look"));
  for (int i = 0; i < 3; ++i) {
    controller_->TryAgain();
    advance(2s);
  }
  ASSERT_TRUE(eventually([&] { return controller_->State().Tag() == "waiting"; }));
  const app::State s = controller_->State();
  EXPECT_EQ(s.Wifi, app::WifiState{});
  EXPECT_EQ(s.Detail("this computer"), "Join the MyChron's Wi-Fi (AiM-MYC5- and its serial number) to download.");
  EXPECT_EQ(wifi_.Calls(), std::vector<std::string>{"Look"});  // asked again only a minute on
  EXPECT_FALSE(controller_->Server->status().Wifi);
  EXPECT_THAT(lines(), ElementsAre("No Wi-Fi control here."));
  advance(60s);
  lookNow();
  EXPECT_TRUE(wifi_.WaitFor("Look", 2));
}

TEST_F(WifiRound, TheSiteIsToldOfTheLoggersNetworksOnly) {
  startWith(sim::Options{}, false, false);
  wifi_.SetView(wifiView("PitWifi", {wifiNetwork("PitWifi", 90), wifiNetwork(kLogger, 82)}));
  lookNow();
  ASSERT_TRUE(eventually([&] { return controller_->State().Wifi.InRange == kLogger; }));
  std::optional<bridge::WifiReport> w = controller_->Server->status().Wifi;
  ASSERT_TRUE(w);
  EXPECT_EQ(w->InRange, (std::vector<bridge::WifiNetworkReport>{{kLogger, 82}}));
  EXPECT_FALSE(w->OnMyChron);
  EXPECT_EQ(bridge::ToJSON(controller_->Server->status()).dump().find("PitWifi"), std::string::npos);
}

}  // namespace
}  // namespace ombrel::test
