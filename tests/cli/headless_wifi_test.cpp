// The headless mode's join of the logger's Wi-Fi, against a stand-in Wi-Fi
// and the logger simulator: its wifi, save and note lines for one round.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app/controller_fixture.h"
#include "bridge/fixture.h"
#include "cli/headless.h"
#include "support/fake_wifi.h"
#include "support/files.h"
#include "support/logger.h"
#include "support/timing.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

// Collects the printer's lines in lines_ so that the test can compare a whole round in order. The
// mutex lets lines be added while the test thread is still polling for them.
class HeadlessWifi : public controllerFixture {
 protected:
  // The test body also calls this itself, since its printer is a local that would be gone before
  // gtest's own call; each step here therefore has to bear running twice. sim_ is still null when
  // the simulator did not start.
  void TearDown() override {
    controllerFixture::TearDown();
    if (sim_) sim_->Stop();
  }
  // Returns a copy, so the caller can go through it after the lock is released.
  std::vector<std::string> printed() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  FakeWifi wifi_{wifiView("PitWifi", {wifiNetwork("PitWifi", 90), wifiNetwork("AiM-MYC5-1234", 82)})};
  std::unique_ptr<sim::Simulator> sim_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
};

TEST_F(HeadlessWifi, ARoundInLines) {
  sim::Options o;
  o.sessions = {session("a_0001.xrz", 3000, 1)};
  sim_ = startSimulator(o);
  ASSERT_TRUE(sim_);
  app::ControllerOptions c = options();
  c.Config = clientConfig(*sim_, {.frame = 2000ms, .connect = 1000ms, .attempts = 1, .keepaliveStall = 2000ms});
  c.Config.Overridden = true;
  c.AutoSaveFolder = (scratch("headless-wifi") / "MyChron").string();
  c.Wifi = &wifi_;
  // Ties the sighting to the fake adapter: the logger is found only while the first adapter is on
  // AiM-MYC5-1234, so joining and leaving change what the controller is told.
  c.Look = [this](link::Duration) {
    auto v = wifi_.View();
    const bool on = v && v->Adapters.front().Network == "AiM-MYC5-1234";
    return on ? foundSighting("10.0.0.2") : offNetworkSighting();
  };
  controller_ = app::NewController(around_, std::move(c));
  cli::headlessPrinter printer(
      [this](const std::string& line) {
        std::lock_guard lock(mu_);
        lines_.push_back(line);
      },
      {}, clock_, 60s);
  cli::JoinWifiInLines(*controller_, printer, true);
  controller_->Start();
  // The seventh line reports the network in range again after the way back, so its arrival shows
  // that the round has ended.
  ASSERT_TRUE(eventually([&] { return printed().size() >= 7; }, 30s));
  EXPECT_THAT(printed(),
              ::testing::ElementsAre("wifi: AiM-MYC5-1234 is in range (signal 82 %)", "wifi: joining AiM-MYC5-1234",
                                     "wifi: joined AiM-MYC5-1234", "wifi: back on PitWifi", "save: saved 1, skipped 0",
                                     "note: Saved 1 new session from AiM-MYC5-1234; back on PitWifi.",
                                     "wifi: AiM-MYC5-1234 is in range (signal 82 %)"));
  TearDown();  // the controller ends before the printer it tells
}

}  // namespace
}  // namespace ombrel::test
