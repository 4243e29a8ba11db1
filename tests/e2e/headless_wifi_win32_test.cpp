// The console program's headless mode joining the logger's Wi-Fi by itself
// (--headless --join-wifi) under Wine, through the stand-in wlanapi.dll
// (support/wlan_scenario.h): this PC on PitWifi, the logger's network in
// range; the program joins it, finds the logger, saves its new sessions,
// goes back to PitWifi, and its wifi lines say so. The logger answers only
// while the PC is on its network: the simulator starts once the stand-in was
// asked to join, and stops once it was asked back.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/loopback.h"
#include "mychron-sim/simulator.h"
#include "support/files.h"
#include "support/logger.h"
#include "support/process.h"
#include "support/timing.h"
#include "support/wlan_scenario.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lines of `text` that start with one of `prefixes`, in order.
std::vector<std::string> linesStarting(const std::string& text, const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    for (const std::string& p : prefixes) {
      if (line.starts_with(p)) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

TEST(HeadlessJoinWifi, JoinsTheLoggersWifiSavesAndGoesBack) {
  const std::string adapter = LoopbackAdapter();
  ASSERT_FALSE(adapter.empty()) << "no adapter holds 127.0.0.1";
  const fs::path folder = scratch("headless-wifi-saved");
  keptPorts ports;  // refusing until the logger comes
  const std::uint16_t device = ports.Tcp();
  const std::uint16_t keepalive = ports.Udp();
  ASSERT_TRUE(device != 0 && keepalive != 0) << "no ports for the logger";
  std::unique_ptr<RunningProgram> program;
  std::optional<wlanScenario> wlan;
  // A bridge port taken meanwhile is given up for another, with the Wi-Fi
  // afresh.
  for (int attempt = 0; attempt < 5 && !program; ++attempt) {
    wlan.emplace("headless-" + std::to_string(attempt),
                 std::vector<std::string>{"adapter|" + adapter + "|Stand-in Wi-Fi", "on|PitWifi|PitWifi",
                                          "network|PitWifi|64|secured", "network|AiM-MYC5-1234|82|open"});
    EnvList env = linkEnv(nullptr, 2000ms, 2, 2000ms);
    for (auto& [name, value] : env) {
      if (name == "DURUZAV_IRIV_KEEPALIVE_PORT") value = std::to_string(keepalive);
    }
    env.insert(env.end(),
               {wlan->Variable(), {"DURUZAV_IRIV_WIFI_FOR_LOCAL", "1"}, {"DURUZAV_IRIV_WIFI_JOIN_MS", "20000"}});
    const std::uint16_t port = freePort();
    program = StartProgram(OMBREL_LINK_EXE,
                           {"--headless", "--join-wifi", "--save-new-to", folder.string(), "--port",
                            std::to_string(port), "--device", "127.0.0.1:" + std::to_string(device)},
                           env);
    ASSERT_TRUE(program->Started()) << program->Err();
    if (program->WaitForOutput("ready: http://127.0.0.1:" + std::to_string(port) + "\n", 30s)) break;
    ASSERT_NE(program->Out().find("state: bridge-failed"), std::string::npos) << program->Out() << program->Err();
    program->Kill();
    program->Wait();
    program.reset();
  }
  ASSERT_TRUE(program) << "no free port";

  ASSERT_TRUE(eventually([&] { return !wlan->Calls("connect temporary").empty(); }, 60s))
      << "never joined\n"
      << program->Out() << program->Err() << wlan->Record();
  sim::Options o;
  o.sessions = {madeSession("a_0001.xrz", 3000, 1), madeSession("a_0002.xrz", 5000, 2)};
  ports.Release();
  o.tcpPort = device;
  o.keepalivePort = keepalive;
  std::unique_ptr<sim::Simulator> logger = startSimulator(o);
  ASSERT_TRUE(logger);
  EXPECT_TRUE(program->WaitForOutput("wifi: back on PitWifi\n", 60s)) << program->Out() << program->Err();
  logger->Stop();
  EXPECT_TRUE(program->WaitForOutput("note: ", 30s)) << program->Out();
  EXPECT_TRUE(eventually(
      [&] {
        const std::string out = program->Out();
        return out.find('\n', out.find("note: ")) != std::string::npos;
      },
      10s));

  // Up to the round's note: the network, still in range, may be told again
  // after it.
  std::vector<std::string> told = linesStarting(program->Out(), {"wifi: ", "save: ", "note: "});
  for (std::size_t i = 0; i < told.size(); ++i) {
    if (told[i].starts_with("note: ")) told.resize(i + 1);
  }
  EXPECT_EQ(told,
            (std::vector<std::string>{"wifi: AiM-MYC5-1234 is in range (signal 82 %)", "wifi: joining AiM-MYC5-1234",
                                      "wifi: joined AiM-MYC5-1234", "wifi: back on PitWifi", "save: saved 2, skipped 0",
                                      "note: Saved 2 new sessions from AiM-MYC5-1234; back on PitWifi."}))
      << program->Out();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a_0001.xrz", "a_0002.xrz"})) << "nothing else, no .part";
  for (const sim::SessionFile& f : o.sessions) {
    EXPECT_EQ(readFile(folder / f.name), std::string(f.data.begin(), f.data.end())) << f.name;
  }
  const std::vector<std::string> joins = wlan->Calls("connect temporary");
  ASSERT_EQ(joins.size(), 1u) << wlan->Record();
  EXPECT_NE(joins[0].find("<connectionMode>manual</connectionMode>"), std::string::npos) << joins[0];
  EXPECT_EQ(wlan->Calls("connect profile"), std::vector<std::string>{"connect profile PitWifi"});
  program->Kill();
  program->Wait();
}

}  // namespace
}  // namespace ombrel::test

#endif  // _WIN32
