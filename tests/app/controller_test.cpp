// The controller's loop on a clock moved by hand: the look schedule, the
// State it publishes from the bridge's changes, and the bridge's start with
// its port taken.
#include "app/controller.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <string>

#include "app/controller_fixture.h"
#include "bridge/fixture.h"
#include "bridge/loopback.h"
#include "support/log_capture.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;
using app::Phase;

class Controller : public controllerFixture {};

TEST_F(Controller, LooksFollowTheSchedule) {
  // Each look's answer, the wait it sets before the next look, and the phase.
  struct Step {
    logger::DeviceSighting sighting;
    link::Duration wait;
    Phase phase;
  };
  const Step steps[] = {
      {foundSighting(), 3s, Phase::Found},
      // Silent looks on one network: four 3 s waits, then 15 s from the fifth.
      {silentSighting("192.0.2.20"), 3s, Phase::Silent},
      {silentSighting("192.0.2.20"), 3s, Phase::Silent},
      {silentSighting("192.0.2.20"), 3s, Phase::Silent},
      {silentSighting("192.0.2.20"), 3s, Phase::Silent},
      {silentSighting("192.0.2.20"), 15s, Phase::Silent},
      {silentSighting("192.0.2.20"), 15s, Phase::Silent},
      // Another network starts the count afresh.
      {silentSighting("192.0.2.30"), 3s, Phase::Silent},
      // Off the logger's network: 2 s, whatever the count.
      {offNetworkSighting(), 2s, Phase::Waiting},
      {silentSighting("192.0.2.30"), 3s, Phase::Silent},
      {silentSighting("192.0.2.30"), 3s, Phase::Silent},
      {silentSighting("192.0.2.30"), 3s, Phase::Silent},
      {silentSighting("192.0.2.30"), 3s, Phase::Silent},
      // Finding the logger on the same network ends the count too.
      {foundSighting("192.0.2.30"), 3s, Phase::Found},
      {silentSighting("192.0.2.30"), 3s, Phase::Silent},
  };
  start(options());
  EXPECT_EQ(controller_->State().Phase, Phase::Starting);
  ASSERT_TRUE(looks_.waitBegun(1));  // the first look starts with the controller
  EXPECT_EQ(looks_.ageAt(0), 2500ms);

  std::size_t n = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE("look " + std::to_string(n));
    const util::Clock::TimePoint answeredAt = clock_.Now();
    answer(step.sighting);
    EXPECT_EQ(controller_->State().Phase, step.phase);
    advance(step.wait - 1s);
    EXPECT_EQ(looks_.begun(), n) << "a look came early";
    advance(1s);
    ASSERT_TRUE(looks_.waitBegun(n + 1));
    EXPECT_EQ(looks_.beganAt(n) - answeredAt, step.wait);
    ++n;
  }
}

TEST_F(Controller, TryAgainLooksAtOnceUnlessALookRuns) {
  start(options());
  ASSERT_TRUE(looks_.waitBegun(1));
  const int port = controller_->Server->Port();
  controller_->TryAgain();  // the first look still runs: nothing more
  controller_->Flush();
  EXPECT_EQ(looks_.begun(), 1u);
  answer(foundSighting());
  controller_->TryAgain();  // 3 s early, and without starting the bridge again
  ASSERT_TRUE(looks_.waitBegun(2));
  EXPECT_EQ(looks_.beganAt(1), looks_.beganAt(0));
  EXPECT_TRUE(controller_->BridgeRunning());
  EXPECT_EQ(controller_->Server->Port(), port);
}

TEST_F(Controller, ABurstOfBridgeChangesIsOneUpdateAndNoChangeIsNoState) {
  // The loop is held inside the first OnState while the bridge changes ten
  // times (for a few seconds at most, should the test fail first).
  std::atomic<bool> inside{false}, goOn{false};
  onState_ = [&](const app::State&) {
    if (inside.exchange(true)) return;
    (void)eventually([&] { return goOn.load(); });
  };
  auto end = endBeforeLocals();
  start(options());
  ASSERT_TRUE(looks_.waitBegun(1));
  looks_.answer(silentSighting("192.0.2.20"));
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  const std::int64_t before = controller_->Updates();
  for (int i = 1; i <= 10; ++i) controller_->Logger->Note("change " + std::to_string(i), false);
  goOn = true;
  ASSERT_TRUE(eventually([&] { return states().size() == 2; }));
  controller_->Flush();
  EXPECT_EQ(controller_->Updates(), before + 1);
  ASSERT_TRUE(states()[1].Last);
  EXPECT_EQ(states()[1].Last->Text, "change 10");
  EXPECT_EQ(controller_->State().Last->Text, "change 10");

  // The same look again changes nothing: no State is published.
  controller_->TryAgain();
  ASSERT_TRUE(looks_.waitBegun(2));
  answer(silentSighting("192.0.2.20"));
  controller_->Flush();
  EXPECT_EQ(states().size(), 2u);
}

TEST_F(Controller, PortTakenFailsUntilTryAgainFindsItFree) {
  logCapture log;
  auto taken = net::Socket::ListenTCP(net::kLoopback, 0, 1);
  ASSERT_TRUE(taken);
  const int port = taken->LocalPort();
  app::ControllerOptions o = options();
  o.Port = port;
  const link::Words words = around_.Words;
  start(o);

  std::vector<app::State> published = states();
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.front().Phase, Phase::BridgeFailed);
  EXPECT_EQ(published.front().Why, app::PortTakenText(words, port));
  EXPECT_NE(published.front().Why.find(std::to_string(port)), std::string::npos);
  EXPECT_FALSE(controller_->BridgeRunning());
  EXPECT_TRUE(log.has("WARNING: port " + std::to_string(port) + " is taken")) << log.text();

  // Looks go on, and neither they nor the logger in use hide the failure.
  ASSERT_TRUE(looks_.waitBegun(1));
  answer(foundSighting());
  {
    loggerHold hold(*controller_->Logger);
    controller_->Flush();
    EXPECT_EQ(controller_->State().Phase, Phase::BridgeFailed);
  }

  taken->Close();
  controller_->TryAgain();
  EXPECT_TRUE(controller_->BridgeRunning());
  ASSERT_TRUE(looks_.waitBegun(2));
  answer(foundSighting());
  EXPECT_EQ(controller_->State().Phase, Phase::Found);
  EXPECT_EQ(controller_->State().Why, "");

  response st = parse(roundTrip(static_cast<std::uint16_t>(port),
                                "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
  ASSERT_EQ(st.code, 200);
  EXPECT_EQ(nlohmann::json::parse(st.body).value("kind", ""), "app");
}

// With a retry set (the headless mode's), a taken port is tried again on the
// loop's ticks until it is free, without Try Again; ticks go on meanwhile.
TEST_F(Controller, TakenPortIsTriedAgainOnItsOwnWhenARetryIsSet) {
  logCapture log;
  auto taken = net::Socket::ListenTCP(net::kLoopback, 0, 1);
  ASSERT_TRUE(taken);
  const int port = taken->LocalPort();
  app::ControllerOptions o = options();
  o.Port = port;
  o.BridgeRetry = 10s;
  std::atomic<int> ticks{0};
  controller_ = app::NewController(around_, std::move(o));
  controller_->OnTick = [&] { ++ticks; };
  controller_->Start();
  ASSERT_TRUE(looks_.waitBegun(1));
  answer(foundSighting());
  const std::string warning = "WARNING: port " + std::to_string(port) + " is taken";
  EXPECT_EQ(log.lines(warning).size(), 1u);

  advance(9s);
  controller_->Flush();
  EXPECT_EQ(log.lines(warning).size(), 1u) << "not before 10 s";
  advance(1s);
  controller_->Flush();
  EXPECT_EQ(log.lines(warning).size(), 2u) << "tried again, still taken";
  EXPECT_EQ(controller_->State().Phase, Phase::BridgeFailed);
  EXPECT_GE(ticks.load(), 1);

  taken->Close();
  advance(10s);
  controller_->Flush();
  EXPECT_TRUE(controller_->BridgeRunning());
  EXPECT_NE(controller_->State().Phase, Phase::BridgeFailed);
  advance(10s);
  controller_->Flush();
  EXPECT_EQ(log.lines(warning).size(), 2u);
}

TEST(PortTakenText, NamesTheMachineThePortAndTheServeCommand) {
  link::Words w;
  w.Machine = "this PC";
  w.Serve = "ombrel-link serve in a Command Prompt";
  EXPECT_EQ(app::PortTakenText(w, 47815),
            "Something else on this PC is already using port 47815: most likely another copy of Ombrel Link, or "
            "ombrel-link serve in a Command Prompt. Quit it, then choose Try Again.");
}

}  // namespace
}  // namespace ombrel::test

namespace ombrel::test {
namespace {

// An idle loop sleeps from one look's result to the next: no tick in
// between, and the only moment waited for on the clock is the next look's,
// which the look thread waits for itself.
TEST_F(Controller, AnIdleLoopSleepsUntilTheNextLookWithoutTicking) {
  std::atomic<int> ticks{0};
  controller_ = app::NewController(around_, options());
  controller_->OnTick = [&] { ++ticks; };
  controller_->Start();
  ASSERT_TRUE(looks_.waitBegun(1));
  struct row {
    const char* what;
    logger::DeviceSighting seen;
    link::Duration next;
  };
  const row rows[] = {
      {"found", foundSighting(), app::kLookAfterFound},
      {"silent", silentSighting("192.0.2.20"), app::kLookAfterSilent},
      {"off the logger's network", offNetworkSighting(), app::kLookOtherwise},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const row& r = rows[i];
    answer(r.seen);
    const auto lookAt = clock_.Now() + r.next;
    ASSERT_TRUE(eventually([&] {
      auto d = clock_.Deadlines();
      return std::find(d.begin(), d.end(), lookAt) != d.end();
    })) << r.what;
    for (auto at : clock_.Deadlines()) EXPECT_GE(at, lookAt) << r.what << ": nothing before the look";
    controller_->Flush();
    EXPECT_EQ(ticks.load(), static_cast<int>(i) + 1) << r.what << ": one with the look's result";
    advance(r.next - std::chrono::milliseconds(1));
    controller_->Flush();
    EXPECT_EQ(ticks.load(), static_cast<int>(i) + 1) << r.what << ": none before the next look";
    EXPECT_EQ(looks_.begun(), i + 1) << r.what;
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(looks_.waitBegun(i + 2)) << r.what;
    controller_->Flush();
    EXPECT_EQ(ticks.load(), static_cast<int>(i) + 1) << r.what << ": the loop slept through the look's start";
  }
}

}  // namespace
}  // namespace ombrel::test
