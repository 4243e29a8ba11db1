// A bridge on an ephemeral loopback port in front of the logger simulator,
// with the log captured, for the bridge's tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "bridge/access.h"
#include "bridge/bridge.h"
#include "bridge/interfaces.h"
#include "bridge/loopback.h"
#include "link/log.h"
#include "link/text.h"
#include "mychron-sim/simulator.h"

namespace ombrel::test {

// Sends the log to a file of its own while alive.
class logCapture {
 public:
  logCapture() {
    static std::atomic<int> n{0};
    std::filesystem::path dir(OMBREL_TEST_TMP);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    path_ = dir / ("bridge-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" + std::to_string(n++) + ".txt");
    file_ = std::fopen(path_.string().c_str(), "w+b");
    if (file_) link::SetLogOutput(file_);
  }
  ~logCapture() {
    link::SetLogOutput(stderr);
    if (file_) std::fclose(file_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::string text() const {
    if (!file_) return "";
    std::fflush(file_);
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool has(const std::string& needle) const { return text().find(needle) != std::string::npos; }

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

inline sim::SessionFile session(std::string name, std::size_t inflated, std::uint32_t seed) {
  sim::SessionFile f;
  f.name = name;
  f.data = sim::MakeSessionFile(name, inflated, seed);
  f.date = "12/05/2025";
  f.driver = "ANNA";
  return f;
}

class bridgeFixture : public ::testing::Test {
 protected:
  // Starts the simulator with `files` and a bridge in front of it.
  void start(std::vector<sim::SessionFile> files, sim::Options opts = {}) {
    opts.sessions = std::move(files);
    auto s = sim::Simulator::Start(std::move(opts));
    ASSERT_TRUE(s) << s.error();
    sim_ = std::move(*s);
    link::Config cfg = sim_->ClientConfig();
    cfg.Overridden = true;  // the logger was moved to loopback by hand
    bridge_ = link::NewBridgeServer(0, cfg);
    bridge_->Times.SiteWait = std::chrono::seconds(5);
    bridge_->Times.HeadDeadline = std::chrono::seconds(3);
    bridge_->Times.WriteDeadline = std::chrono::seconds(5);
    bridge_->Times.ProbeWait = std::chrono::milliseconds(200);
    bridge_->Times.GreetCap = std::chrono::milliseconds(500);
    if (tune_) tune_(*bridge_);
    auto err = bridge_->Start();
    ASSERT_FALSE(err) << err->Message;
    port_ = static_cast<std::uint16_t>(bridge_->Port);
  }

  void TearDown() override {
    if (bridge_) bridge_->Stop();
    bridge_.reset();
    if (sim_) sim_->Stop();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // A GET with the right Host and, when given, an Origin.
  std::string get(const std::string& target, const std::string& origin = "") const {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n";
    if (!origin.empty()) req += "Origin: " + origin + "\r\n";
    return req + "\r\n";
  }

  // Changes the bridge's settings before it starts (they are fixed afterwards).
  std::function<void(link::BridgeServer&)> tune_;
  logCapture log_;
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<link::BridgeServer> bridge_;
  std::uint16_t port_ = 0;
  // No interface of this computer lies on 127.0.0.x: the sighting probes
  // because the address was set by hand.
  link::ScopedInterfaces interfaces_{std::vector<link::localAddress>{{"wlan0", "192.168.1.20"}}};
};

inline const std::string kSite = std::string(link::SiteHost);
inline const std::string kSiteOrigin = "https://" + kSite;
inline const std::string kWwwOrigin = "https://www." + kSite;

}  // namespace ombrel::test
