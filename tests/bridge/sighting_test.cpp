// Looking for the logger: the keepalive probe and greeting caches, and the
// "/status" body, against the logger simulator.
#include "logger/sighting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "bridge/fixture.h"
#include "support/manual_clock.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;
using logger::DeviceSighting;

class Sighting : public bridgeFixture {
 protected:
  // Puts the sighting caches on a clock moved by hand (before start).
  void fakeClock() {
    bridgeClock_ = &clock_;
    tune_ = [](bridgeSetup& o) { o.Server.Kind = "app"; };
  }
  void advance(std::chrono::milliseconds d) { clock_.Advance(d); }
  ManualClock clock_;
};

TEST_F(Sighting, StatusBodyAndTwoPollsOneSecondApartSendOneKeepalive) {
  bridgeClock_ = &clock_;
  start({});
  response first = parse(roundTrip(port_, get("/status")));
  ASSERT_EQ(first.code, 200);
  EXPECT_EQ(first.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(first.body,
            "{\"api\":1,\"app\":\"duruzav-iriv\",\"busy\":false,\"device\":{\"address\":\"127.0.0.1\",\"found\":true,"
            "\"keepalive\":\"answering\",\"onDeviceNetwork\":false},\"kind\":\"cli\",\"version\":\"1.1.0\"}");
  advance(1s);
  response second = parse(roundTrip(port_, get("/status", kWwwOrigin)));
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(second.get("Access-Control-Allow-Origin"), kWwwOrigin);
  EXPECT_EQ(sim_->Seen().keepalives, 1);
  EXPECT_EQ(sim_->Seen().connections, 0);
}

TEST_F(Sighting, RequestsAndSightingsShareOneReadingOfTheAddresses) {
  std::atomic<int> reads{0};
  auto interfaces = std::make_shared<link::InterfaceCache>(clock_, [&] {
    ++reads;
    return std::vector<link::localAddress>{{"wlan0", "192.168.1.20"}};
  });
  bridgeClock_ = &clock_;
  bridgeAddresses_ = interfaces;
  start({});
  std::vector<std::future<std::string>> polls;
  for (int i = 0; i < 8; ++i)
    polls.push_back(std::async(std::launch::async, [&] { return roundTrip(port_, get("/status")); }));
  for (auto& p : polls) EXPECT_EQ(parse(p.get()).code, 200);
  EXPECT_EQ(logger_->Sighting(2500ms).Keepalive, "answering");
  EXPECT_EQ(reads, 1);
  advance(2s);
  EXPECT_EQ(parse(roundTrip(port_, get("/status"))).code, 200);
  EXPECT_EQ(reads, 2);
}

TEST_F(Sighting, ProbeIsReusedWithinTheAgeLimitOnly) {
  fakeClock();
  start({});
  EXPECT_EQ(logger_->Sighting(2500ms).Keepalive, "answering");
  advance(2400ms);
  EXPECT_EQ(logger_->Sighting(2500ms).Keepalive, "answering");
  EXPECT_EQ(sim_->Seen().keepalives, 1);
  advance(200ms);  // 2.6 s old now
  EXPECT_EQ(logger_->Sighting(2500ms).Keepalive, "answering");
  EXPECT_EQ(sim_->Seen().keepalives, 2);
  EXPECT_EQ(nlohmann::json::parse(bridge::ToJSON(bridge_->status()).dump()).value("kind", ""), "app");
  EXPECT_EQ(sim_->Seen().keepalives, 2);  // status reuses a probe younger than 3 s
}

TEST_F(Sighting, WhileBusyInUseAndNothingSent) {
  fakeClock();
  start({});
  EXPECT_TRUE(logger_->Sighting(2500ms).Found);  // the probe heard the logger just now
  loggerHold holder(*logger_);
  auto before = sim_->Seen();
  auto j = nlohmann::json::parse(parse(roundTrip(port_, get("/status"))).body);
  EXPECT_EQ(j["busy"], true);
  EXPECT_EQ(j["device"]["keepalive"], "in-use");
  EXPECT_EQ(j["device"]["found"], true);
  EXPECT_FALSE(j["device"].contains("greeted"));
  EXPECT_FALSE(j.contains("retry"));
  // The holder never talks to the logger: a few seconds on, the logger has
  // not been heard in this operation and no longer counts as found.
  advance(5s);
  j = nlohmann::json::parse(parse(roundTrip(port_, get("/status"))).body);
  EXPECT_EQ(j["device"]["keepalive"], "in-use");
  EXPECT_EQ(j["device"]["found"], false);
  EXPECT_EQ(sim_->Seen().keepalives, before.keepalives);
  EXPECT_EQ(sim_->Seen().connections, before.connections);
  (void)holder.release();
}

TEST_F(Sighting, TransferShowsInStatus) {
  sim::Options opts;
  opts.pieceSize = 512;
  opts.faults.pieceDelay = 5ms;
  start({session("a_0001.xrz", 200000, 4)}, opts);
  auto download =
      std::async(std::launch::async, [&] { return roundTrip(port_, get("/sessions/a_0001.xrz", kWwwOrigin)); });
  nlohmann::json j;
  for (int i = 0; i < 400; ++i) {
    j = nlohmann::json::parse(parse(roundTrip(port_, get("/status"))).body);
    if (j.contains("transfer") && j["transfer"]["received"].get<std::int64_t>() > 0) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(j.contains("transfer")) << j.dump();
  EXPECT_EQ(j["transfer"]["name"], "a_0001.xrz");
  EXPECT_GT(j["transfer"]["total"].get<std::int64_t>(), 0);
  logger_->StopCurrent();
  (void)download.get();
}

TEST_F(Sighting, OffTheLoggersNetworkNothingIsChecked) {
  start({});
  link::Config cfg = logger_->Options().Config;
  cfg.Overridden = false;
  auto b = logger::NewLoggerAccess(around(), {.Config = cfg});
  DeviceSighting s = b->Sighting(3s);
  EXPECT_EQ(s.Keepalive, "not-checked");
  EXPECT_FALSE(s.Found);
  EXPECT_FALSE(s.OnDeviceNetwork);
  EXPECT_FALSE(s.ThisMac);
  EXPECT_FALSE(s.Greeted);
  EXPECT_EQ(logger::ToJSON(s).dump(),
            "{\"address\":\"127.0.0.1\",\"found\":false,\"keepalive\":\"not-checked\",\"onDeviceNetwork\":false}");
  EXPECT_EQ(sim_->Seen().keepalives, 0);
  EXPECT_EQ(sim_->Seen().connections, 0);
}

TEST_F(Sighting, OnTheLoggersNetworkThisMacIsTheOwnAddress) {
  start({});
  link::Config cfg = logger_->Options().Config;
  cfg.Overridden = false;
  fixedInterfaces onNet(std::vector<link::localAddress>{{"lo", "127.0.0.1"}, {"wlan0", "127.0.0.9"}});
  auto b = logger::NewLoggerAccess(test::around(util::RealClock(), onNet.Lister()), {.Config = cfg});
  DeviceSighting s = b->Sighting(3s);
  EXPECT_EQ(s.Keepalive, "answering");
  EXPECT_TRUE(s.OnDeviceNetwork);
  EXPECT_EQ(s.ThisMac, "127.0.0.9");
  EXPECT_EQ(logger::ToJSON(s).dump(),
            "{\"address\":\"127.0.0.1\",\"found\":true,\"keepalive\":\"answering\",\"onDeviceNetwork\":true,"
            "\"thisMac\":\"127.0.0.9\"}");
}

TEST_F(Sighting, SilentLoggerIsGreetedAgainAfter20SecondsAndForANewKey) {
  sim::Options opts;
  opts.model = sim::Model::MyChron5;  // never answers the keepalive
  fakeClock();
  start({}, opts);
  DeviceSighting s = logger_->Sighting(3s);
  EXPECT_EQ(s.Keepalive, "silent");
  EXPECT_EQ(s.Greeted, true);
  EXPECT_TRUE(s.Found);
  EXPECT_EQ(sim_->Seen().connections, 1);
  EXPECT_TRUE(log_.has("a MyChron answered HELLO at 127.0.0.1 (it does not answer the keepalive)"));

  advance(19s);  // a success is trusted for 20 s
  s = logger_->Sighting(3s);
  EXPECT_EQ(s.Greeted, true);
  EXPECT_EQ(sim_->Seen().connections, 1);
  EXPECT_EQ(sim_->Seen().keepalives, 2);  // the probe itself is not cached that long
  advance(2s);                            // then renewed
  s = logger_->Sighting(3s);
  EXPECT_EQ(s.Greeted, true);
  EXPECT_EQ(sim_->Seen().connections, 2);

  // A new address on the logger's network is a new key: greeted again, once
  // the address list has been read again (at most every 2 s).
  interfaces_.Set({{"wlan0", "127.0.0.9"}});
  advance(2s);
  s = logger_->Sighting(3s);
  EXPECT_EQ(s.Greeted, true);
  EXPECT_EQ(s.ThisMac, "127.0.0.9");
  EXPECT_EQ(sim_->Seen().connections, 3);
}

TEST_F(Sighting, ASwitchedOffLoggerTurnsToNotFoundAndBackWithinTheRenewal) {
  sim::Options opts;
  opts.model = sim::Model::MyChron5;
  fakeClock();
  start({}, opts);
  auto found = [&] {
    auto j = nlohmann::json::parse(parse(roundTrip(port_, get("/status"))).body);
    return j["device"]["found"].get<bool>();
  };
  // Makes the first greeting, at 0 s on the manual clock, from which the times below count.
  ASSERT_TRUE(found());
  sim::Faults off;
  off.refuseConnections = 1000;  // hangs up before HELLO, as nothing would answer it
  sim_->SetFaults(off);
  advance(19s);
  EXPECT_TRUE(found()) << "the good greeting still holds";
  advance(2s);  // 21 s after it: well within 30 s of the logger going
  EXPECT_FALSE(found());
  EXPECT_TRUE(log_.has("nothing answered HELLO at 127.0.0.1"));

  sim_->SetFaults({});  // switched on again
  advance(19s);
  EXPECT_FALSE(found()) << "the failed greeting still holds";
  advance(2s);
  EXPECT_TRUE(found());
  // One greeting each at 0 s, 21 s and 42 s. The polls at 19 s and 40 s used the cached result,
  // and the refused attempt counts as a connection too.
  EXPECT_EQ(sim_->Seen().connections, 3);
}

TEST_F(Sighting, AFailureToReachTheLoggerForgetsTheGreeting) {
  sim::Options opts;
  opts.model = sim::Model::MyChron5;
  fakeClock();
  start({session("a_0001.xrz", 2000, 1)}, opts);
  ASSERT_EQ(logger_->Sighting(3s).Greeted, true);
  ASSERT_EQ(sim_->Seen().connections, 1);

  // A session the logger does not have reached it all the same: the
  // greeting stands, and no new one is made.
  response missing = parse(roundTrip(port_, get("/sessions/b_0009.xrz", kSiteOrigin)));
  EXPECT_EQ(missing.code, 404);
  int afterMissing = sim_->Seen().connections;
  EXPECT_EQ(logger_->Sighting(3s).Greeted, true);
  EXPECT_EQ(sim_->Seen().connections, afterMissing);

  // A listing that cannot reach it forgets the greeting at once, with no
  // time passing: the next sighting greets afresh and finds nothing.
  sim::Faults off;
  off.refuseConnections = 1000;
  sim_->SetFaults(off);
  response list = parse(roundTrip(port_, get("/sessions", kSiteOrigin)));
  EXPECT_EQ(list.code, 502);
  int afterList = sim_->Seen().connections;
  DeviceSighting s = logger_->Sighting(3s);
  EXPECT_EQ(s.Greeted, false);
  EXPECT_FALSE(s.Found);
  EXPECT_EQ(sim_->Seen().connections, afterList + 1);
}

TEST_F(Sighting, FailedGreetingIsRetriedAfter20Seconds) {
  sim::Options opts;
  opts.model = sim::Model::MyChron5;
  opts.faults.refuseConnections = 1000;
  fakeClock();
  start({}, opts);
  DeviceSighting s = logger_->Sighting(3s);
  EXPECT_EQ(s.Keepalive, "silent");
  EXPECT_EQ(s.Greeted, false);
  EXPECT_FALSE(s.Found);
  EXPECT_EQ(sim_->Seen().connections, 1);
  EXPECT_TRUE(log_.has("nothing answered HELLO at 127.0.0.1"));
  EXPECT_EQ(logger::ToJSON(s).dump(),
            "{\"address\":\"127.0.0.1\",\"found\":false,\"greeted\":false,\"keepalive\":\"silent\","
            "\"onDeviceNetwork\":false}");

  advance(19s);
  EXPECT_EQ(logger_->Sighting(3s).Greeted, false);
  EXPECT_EQ(sim_->Seen().connections, 1);
  advance(2s);
  EXPECT_EQ(logger_->Sighting(3s).Greeted, false);
  EXPECT_EQ(sim_->Seen().connections, 2);
}

TEST_F(Sighting, GreetingWhileTheTokenIsTakenUsesTheCacheOnly) {
  sim::Options opts;
  opts.model = sim::Model::MyChron5;
  fakeClock();
  start({}, opts);
  loggerHold holder(*logger_);
  int before = sim_->Seen().connections;
  EXPECT_FALSE(logger_->greet("override"));  // nothing cached for the key: false, and no connection
  EXPECT_EQ(sim_->Seen().connections, before);
  (void)holder.release();

  EXPECT_TRUE(logger_->greet("override"));
  int after = sim_->Seen().connections;
  advance(1h);
  // Taken again: the cached success for the same key, whatever its age; another key gets false.
  loggerHold holder2(*logger_);
  EXPECT_TRUE(logger_->greet("override"));
  EXPECT_FALSE(logger_->greet("127.0.0.9"));
  EXPECT_EQ(sim_->Seen().connections, after);
  (void)holder2.release();
}

TEST(NewSighting, FoundRule) {
  EXPECT_TRUE(logger::NewSighting("h", "answering", false, std::nullopt, std::nullopt).Found);
  EXPECT_TRUE(logger::NewSighting("h", "in-use", false, std::nullopt, std::nullopt).Found);
  EXPECT_FALSE(logger::NewSighting("h", "silent", false, std::nullopt, std::nullopt).Found);
  EXPECT_FALSE(logger::NewSighting("h", "silent", false, std::nullopt, false).Found);
  EXPECT_TRUE(logger::NewSighting("h", "silent", false, std::nullopt, true).Found);
  EXPECT_FALSE(logger::NewSighting("h", "not-checked", false, std::nullopt, std::nullopt).Found);
}

}  // namespace
}  // namespace ombrel::test
