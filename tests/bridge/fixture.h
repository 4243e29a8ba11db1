// A logger access and a bridge in front of it on an ephemeral loopback
// port, before the logger simulator, with the log captured, for the
// bridge's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "bridge/access.h"
#include "bridge/bridge.h"
#include "logger/logger_access.h"
#include "bridge/loopback.h"
#include "link/interface_cache.h"
#include "util/text.h"
#include "mychron-sim/simulator.h"
#include "support/interfaces.h"
#include "support/log_capture.h"
#include "support/logger.h"
#include "support/surroundings.h"

namespace ombrel::test {

inline sim::SessionFile session(std::string name, std::size_t inflated, std::uint32_t seed) {
  sim::SessionFile f = madeSession(std::move(name), inflated, seed);
  f.date = "12/05/2025";
  f.driver = "ANNA";
  return f;
}

// Holds the logger from a thread of its own, as a download or a job of the
// tray application would, until released.
class loggerHold {
 public:
  // Returns once the logger is held; `result` is what the holding operation
  // gives back when released.
  explicit loggerHold(logger::LoggerAccess& logger, std::optional<logger::OpError> result = std::nullopt) {
    held_ = std::async(std::launch::async, [&logger, result = std::move(result), this] {
      return logger.WithLogger(std::chrono::seconds(1), [&](link::MyChron&) -> std::optional<logger::OpError> {
        holding_.set_value();
        release_.get_future().wait();
        return result;
      });
    });
    holding_.get_future().wait();
  }
  ~loggerHold() {
    if (held_.valid()) (void)release();
  }
  loggerHold(const loggerHold&) = delete;
  loggerHold& operator=(const loggerHold&) = delete;

  // Lets the operation end; what WithLogger returned for it.
  logger::LoggerResult release() {
    release_.set_value();
    return held_.get();
  }

 private:
  std::promise<void> holding_, release_;
  std::future<logger::LoggerResult> held_;
};

// What a test may change before the bridge is built.
struct bridgeSetup {
  logger::LoggerOptions Logger;
  bridge::BridgeOptions Server;
};

class bridgeFixture : public ::testing::Test {
 protected:
  // Starts the simulator with `files` and a bridge in front of it.
  void start(std::vector<sim::SessionFile> files, sim::Options opts = {}) {
    opts.sessions = std::move(files);
    sim_ = startSimulator(std::move(opts));
    ASSERT_TRUE(sim_);
    link::Config cfg = sim_->ClientConfig();
    cfg.Overridden = true;  // the logger was moved to loopback by hand
    bridgeSetup setup;
    setup.Logger.Config = cfg;
    setup.Logger.Config.SiteWait = std::chrono::seconds(5);
    setup.Logger.Times.ProbeWait = std::chrono::milliseconds(200);
    setup.Logger.Times.GreetCap = std::chrono::milliseconds(500);
    setup.Server.Times.HeadDeadline = std::chrono::seconds(3);
    setup.Server.Times.WriteIdle = std::chrono::seconds(5);
    if (tune_) tune_(setup);
    // The test's list, read at most every 2 s on the bridge's clock, unless
    // the test brought addresses of its own.
    link::Surroundings around = this->around(*bridgeClock_);
    if (bridgeAddresses_) around.Interfaces = bridgeAddresses_;
    logger_ = logger::NewLoggerAccess(around, std::move(setup.Logger));
    bridge_ = bridge::NewBridgeServer(around, logger_, std::move(setup.Server));
    auto err = bridge_->Start();
    ASSERT_FALSE(err) << err->Message;
    port_ = static_cast<std::uint16_t>(bridge_->Port());
  }

  void TearDown() override {
    if (bridge_) bridge_->Stop();
    bridge_.reset();
    logger_.reset();
    if (sim_) sim_->Stop();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Surroundings on `clock` with an address cache over interfaces_, in the
  // command line's Windows words.
  link::Surroundings around(util::Clock& clock = util::RealClock()) {
    return test::around(clock, interfaces_.Lister());
  }

  // A GET with the right Host and, when given, an Origin.
  std::string get(const std::string& target, const std::string& origin = "") const {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n";
    if (!origin.empty()) req += "Origin: " + origin + "\r\n";
    return req + "\r\n";
  }

  // Changes the options of the logger access and the bridge before they are built.
  std::function<void(bridgeSetup&)> tune_;
  // The bridge's clock (the sighting caches' and the token's), and its
  // addresses when not over interfaces_; set before start.
  util::Clock* bridgeClock_ = &util::RealClock();
  std::shared_ptr<link::InterfaceCache> bridgeAddresses_;
  // No interface of this computer lies on 127.0.0.x: the sighting probes
  // because the address was set by hand. Declared before the bridge, which
  // reads it.
  fixedInterfaces interfaces_{std::vector<link::localAddress>{{"wlan0", "192.168.1.20"}}};
  logCapture log_;
  std::unique_ptr<sim::Simulator> sim_;
  std::shared_ptr<logger::LoggerAccess> logger_;
  std::unique_ptr<bridge::BridgeServer> bridge_;
  std::uint16_t port_ = 0;
};

inline const std::string kSite = std::string(util::SiteHost);
inline const std::string kSiteOrigin = "https://" + kSite;
inline const std::string kWwwOrigin = "https://www." + kSite;

}  // namespace ombrel::test
