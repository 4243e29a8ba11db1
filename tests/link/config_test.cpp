#include "link/config.h"

#include <gtest/gtest.h>

#include <map>

namespace ombrel::link {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

Config fromEnv(const Env& env) {
  return ConfigFromEnv([&](const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  });
}

TEST(Config, DefaultsWithoutEnvironment) {
  Config c = fromEnv({});
  EXPECT_EQ(c.DeviceHost, "10.0.0.1");
  EXPECT_EQ(c.TCPPort, 2000);
  EXPECT_EQ(c.KeepalivePort, 36002);
  EXPECT_EQ(c.FrameTimeout, 15s);
  EXPECT_EQ(c.ConnectTimeout, 5s);
  EXPECT_EQ(c.RetryDelay, 1s);
  EXPECT_EQ(c.Attempts, 8);
  EXPECT_EQ(c.KeepaliveInterval, 1100ms);
  EXPECT_EQ(c.KeepaliveStall, 4s);
  EXPECT_FALSE(c.Overridden);
}

TEST(Config, DeviceAddress) {
  struct Case {
    const char* device;
    const char* host;
    std::int64_t port;
    bool overridden;
  } cases[] = {
      {"10.0.0.1:2000", "10.0.0.1", 2000, false},
      {"10.0.0.1", "10.0.0.1", 2000, false},
      {"10.0.0.1:2001", "10.0.0.1", 2001, true},
      {"192.168.4.1", "192.168.4.1", 2000, true},
      {"10.0.0.1:65536", "10.0.0.1", 2000, false},  // not a port: the host alone changes
      {"10.0.0.9:word", "10.0.0.9", 2000, true},
      {"10.0.0.9:20:00", "10.0.0.9", 2000, true},  // later colons stay in the port part
      {"10.0.0.9:-1", "10.0.0.9", 2000, true},
      {"localhost:9000", "127.0.0.1", 9000, true},
      {"LOCALHOST", "LOCALHOST", 2000, true},
  };
  for (const Case& c : cases) {
    Config got = fromEnv({{"DURUZAV_IRIV_DEVICE", c.device}});
    EXPECT_EQ(got.DeviceHost, c.host) << c.device;
    EXPECT_EQ(got.TCPPort, c.port) << c.device;
    EXPECT_EQ(got.Overridden, c.overridden) << c.device;
  }
}

TEST(Config, LaterDeviceWithoutPortKeepsThePortAndDecidesOverridden) {
  Config c = fromEnv({{"DURUZAV_IRIV_KEEPALIVE_PORT", "40000"}});
  EXPECT_TRUE(c.Overridden);
  c.SetDevice("10.0.0.1:2000");  // --device with the defaults replaces the earlier flag
  EXPECT_FALSE(c.Overridden);
  EXPECT_EQ(c.KeepalivePort, 40000);
  c.SetDevice("10.0.0.7:3000");
  c.SetDevice("10.0.0.8");
  EXPECT_EQ(c.DeviceHost, "10.0.0.8");
  EXPECT_EQ(c.TCPPort, 3000);
}

TEST(Config, KeepalivePort) {
  Config zero = fromEnv({{"DURUZAV_IRIV_KEEPALIVE_PORT", "0"}});
  EXPECT_EQ(zero.KeepalivePort, 0);
  EXPECT_TRUE(zero.Overridden);
  for (const char* refused : {"65536", " 4000", "4000 ", "word", "-1"}) {
    Config c = fromEnv({{"DURUZAV_IRIV_KEEPALIVE_PORT", refused}});
    EXPECT_EQ(c.KeepalivePort, 36002) << "'" << refused << "'";
    EXPECT_FALSE(c.Overridden) << "'" << refused << "'";
  }
}

TEST(Config, TimeoutLowersButNeverRaisesTheConnectTimeout) {
  Config slow = fromEnv({{"DURUZAV_IRIV_TIMEOUT_MS", "30000"}});
  EXPECT_EQ(slow.FrameTimeout, 30s);
  EXPECT_EQ(slow.ConnectTimeout, 5s);
  Config fast = fromEnv({{"DURUZAV_IRIV_TIMEOUT_MS", " 2000\t"}});
  EXPECT_EQ(fast.FrameTimeout, 2s);
  EXPECT_EQ(fast.ConnectTimeout, 2s);
}

TEST(Config, Millis) {
  struct Case {
    const char* text;
    std::optional<Duration> want;
  } cases[] = {
      {"1500", 1500ms},        {" 0.5 ", 500us},      {"0", Duration(0)},     {"-3e2", -300ms},
      {"+250", 250ms},         {"0.0000015", 1ns},    {"1.9e-6", 1ns},        {"-1.9e-6", -1ns},
      {"", std::nullopt},      {"  ", std::nullopt},  {"abc", std::nullopt},  {"12ms", std::nullopt},
      {"inf", std::nullopt},   {"NaN", std::nullopt}, {"0x10", std::nullopt}, {"1e300", std::nullopt},
      {"1e400", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(millis(c.text), c.want) << "'" << c.text << "'";
}

TEST(Config, OtherDurationsAndAttempts) {
  Config c = fromEnv({{"DURUZAV_IRIV_RETRY_DELAY_MS", "5"},
                      {"DURUZAV_IRIV_KEEPALIVE_STALL_MS", "-1"},
                      {"DURUZAV_IRIV_ATTEMPTS", "+3"}});
  EXPECT_EQ(c.RetryDelay, 5ms);
  EXPECT_EQ(c.KeepaliveStall, -1ms);  // no bounds: taken as it stands
  EXPECT_EQ(c.Attempts, 3);
  EXPECT_FALSE(c.Overridden);
  for (const char* refused : {"0", "-2", "word", " 3", "3 ", "99999999999999999999"}) {
    EXPECT_EQ(fromEnv({{"DURUZAV_IRIV_ATTEMPTS", refused}}).Attempts, 8) << "'" << refused << "'";
  }
  EXPECT_EQ(fromEnv({{"DURUZAV_IRIV_RETRY_DELAY_MS", "soon"}}).RetryDelay, 1s);
  EXPECT_EQ(fromEnv({}).SaveRetry, 60s);
  EXPECT_EQ(fromEnv({{"DURUZAV_IRIV_SAVE_RETRY_MS", "1500"}}).SaveRetry, 1500ms);
  EXPECT_EQ(fromEnv({{"DURUZAV_IRIV_SAVE_RETRY_MS", "later"}}).SaveRetry, 60s);
  EXPECT_EQ(fromEnv({}).SiteWait, 120s);
  EXPECT_EQ(fromEnv({{"DURUZAV_IRIV_SITE_WAIT_MS", "250"}}).SiteWait, 250ms);
  EXPECT_EQ(fromEnv({{"DURUZAV_IRIV_SITE_WAIT_MS", "a while"}}).SiteWait, 120s);
  EXPECT_EQ(fromEnv({}).WifiJoinWait, 30s);
  EXPECT_EQ(fromEnv({{"DURUZAV_IRIV_WIFI_JOIN_MS", "1500"}}).WifiJoinWait, 1500ms);
  EXPECT_EQ(fromEnv({{"DURUZAV_IRIV_WIFI_JOIN_MS", "soon"}}).WifiJoinWait, 30s);
}

TEST(Config, Port) {
  EXPECT_EQ(port("0"), 0);
  EXPECT_EQ(port("65535"), 65535);
  EXPECT_EQ(port("+80"), 80);
  EXPECT_EQ(port("65536"), std::nullopt);
  EXPECT_EQ(port("-1"), std::nullopt);
  EXPECT_EQ(port(" 80"), std::nullopt);
  EXPECT_EQ(port(""), std::nullopt);
  EXPECT_EQ(port("+"), std::nullopt);
}

}  // namespace
}  // namespace ombrel::link
