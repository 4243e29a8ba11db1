/*
 * Checks how link settings are built from environment variables, by giving ConfigFromEnv a lookup
 * over a plain map so that the values come from the test and not from the machine. Most tests go
 * through fromEnv and compare single fields with an accepted value or with the default that a
 * refused value leaves. The rest call the parsers millis and port directly, or call SetDevice on a
 * finished Config. Tests that look at warnings create their logCapture before the Config, because
 * the warnings are written while the environment is read.
 */
#include "link/config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace ombrel::link {
namespace {

using namespace std::chrono_literals;
using Env = std::map<std::string, std::string>;

// A name that is not in the map reads as an empty string, so unset and empty are the same case
// here. The lambda refers to env, so the lookup is good only while this call runs.
Config fromEnv(const Env& env) {
  return ConfigFromEnv([&](const std::string& name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  });
}

// Other tests here repeat these values as what remains after a refusal, such as 36002 for the
// keepalive port and 8 for the attempts, so a changed default must be changed there too.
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

// SetDevice works Overridden out afresh from host and port alone. The keepalive port had set it,
// and naming the default device clears it although 40000 stays in force.
TEST(Config, LaterDeviceWithoutPortKeepsThePortAndDecidesOverridden) {
  Config c = fromEnv({{"DURUZAV_IRIV_KEEPALIVE_PORT", "40000"}});
  EXPECT_TRUE(c.Overridden);
  c.SetDevice("10.0.0.1:2000");  // --device with the defaults replaces the earlier flag
  EXPECT_FALSE(c.Overridden);
  EXPECT_EQ(c.KeepalivePort, 40000);
  // The second call names no port, so the 3000 of the first one stays; it does not go back to
  // 2000.
  c.SetDevice("10.0.0.7:3000");
  c.SetDevice("10.0.0.8");
  EXPECT_EQ(c.DeviceHost, "10.0.0.8");
  EXPECT_EQ(c.TCPPort, 3000);
}

// Port 0 is a real value here and counts as a change, so it must not be mistaken for "not set".
// Blanks around the number are refused, unlike those around a duration.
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

// The connect time-out becomes the smaller of its 5 s default and the frame time-out: 30000 leaves
// it at 5 s, 2000 brings it down to 2 s. The blank and the tab around 2000 are trimmed first.
TEST(Config, TimeoutLowersButNeverRaisesTheConnectTimeout) {
  Config slow = fromEnv({{"DURUZAV_IRIV_TIMEOUT_MS", "30000"}});
  EXPECT_EQ(slow.FrameTimeout, 30s);
  EXPECT_EQ(slow.ConnectTimeout, 5s);
  Config fast = fromEnv({{"DURUZAV_IRIV_TIMEOUT_MS", " 2000\t"}});
  EXPECT_EQ(fast.FrameTimeout, 2s);
  EXPECT_EQ(fast.ConnectTimeout, 2s);
}

// The parser takes an optional sign and whole decimal digits and leaves ranges to its caller: -300
// is read here, yet a negative setting is refused later. The upper limit is that of a signed
// 64-bit count of nanoseconds: 9223372036854 ms times 1000000 still fits, one millisecond more
// does not.
TEST(Config, Millis) {
  struct Case {
    const char* text;
    // Empty when the text is refused, which keeps "0", a valid zero duration, apart from "" and
    // other text without a number.
    std::optional<Duration> want;
  } cases[] = {
      {"1500", 1500ms},
      {" 250\t", 250ms},
      {"0", Duration(0)},
      {"+250", 250ms},
      {"-300", -300ms},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"abc", std::nullopt},
      {"1500ms", std::nullopt},
      {"0x10", std::nullopt},
      {"0.5", std::nullopt},
      {"1e3", std::nullopt},
      {"inf", std::nullopt},
      {"NaN", std::nullopt},
      {"1 500", std::nullopt},
      {"+", std::nullopt},
      {"9223372036854", 9223372036854ms},
      {"9223372036855", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(millis(c.text), c.want) << "'" << c.text << "'";
}

// Attempts are read more strictly than durations: a plus sign is fine, but blanks are refused and
// the least value is 1. None of the three settings given here touches Overridden.
TEST(Config, OtherDurationsAndAttempts) {
  Config c = fromEnv({{"DURUZAV_IRIV_RETRY_DELAY_MS", "5"},
                      {"DURUZAV_IRIV_KEEPALIVE_STALL_MS", "800"},
                      {"DURUZAV_IRIV_ATTEMPTS", "+3"}});
  EXPECT_EQ(c.RetryDelay, 5ms);
  EXPECT_EQ(c.KeepaliveStall, 800ms);
  EXPECT_EQ(c.Attempts, 3);
  EXPECT_FALSE(c.Overridden);
  for (const char* refused : {"0", "-2", "word", " 3", "3 ", "99999999999999999999"}) {
    EXPECT_EQ(fromEnv({{"DURUZAV_IRIV_ATTEMPTS", refused}}).Attempts, 8) << "'" << refused << "'";
  }
  EXPECT_EQ(fromEnv({}).SaveRetry, 60s);
  EXPECT_EQ(fromEnv({{"DURUZAV_IRIV_SAVE_RETRY_MS", "1500"}}).SaveRetry, 1500ms);
  EXPECT_EQ(fromEnv({}).SiteWait, 120s);
  EXPECT_EQ(fromEnv({{"DURUZAV_IRIV_SITE_WAIT_MS", "250"}}).SiteWait, 250ms);
  EXPECT_EQ(fromEnv({{"DURUZAV_IRIV_SITE_WAIT_MS", "0"}}).SiteWait, Duration(0));  // busy at once
}

// Each duration variable at the ends of its range, and just past them.
TEST(Config, DurationRanges) {
  // The lower end is 0 for the retry delay and the site wait, and 1 for the others. A value
  // outside its range is dropped, not moved to the nearest end: 600001 for the frame time-out
  // gives 15 s, not 600 s.
  struct Case {
    const char* name;
    const char* value;
    // A pointer to member lets one loop read a different field for each row.
    Duration Config::*field;
    Duration want;
  } cases[] = {
      {"DURUZAV_IRIV_TIMEOUT_MS", "1", &Config::FrameTimeout, 1ms},
      {"DURUZAV_IRIV_TIMEOUT_MS", "600000", &Config::FrameTimeout, 600s},
      {"DURUZAV_IRIV_TIMEOUT_MS", "0", &Config::FrameTimeout, 15s},
      {"DURUZAV_IRIV_TIMEOUT_MS", "600001", &Config::FrameTimeout, 15s},
      {"DURUZAV_IRIV_RETRY_DELAY_MS", "0", &Config::RetryDelay, Duration(0)},
      {"DURUZAV_IRIV_RETRY_DELAY_MS", "600000", &Config::RetryDelay, 600s},
      {"DURUZAV_IRIV_RETRY_DELAY_MS", "-1", &Config::RetryDelay, 1s},
      {"DURUZAV_IRIV_RETRY_DELAY_MS", "600001", &Config::RetryDelay, 1s},
      {"DURUZAV_IRIV_KEEPALIVE_STALL_MS", "1", &Config::KeepaliveStall, 1ms},
      {"DURUZAV_IRIV_KEEPALIVE_STALL_MS", "-1", &Config::KeepaliveStall, 4s},
      {"DURUZAV_IRIV_KEEPALIVE_STALL_MS", "600001", &Config::KeepaliveStall, 4s},
      {"DURUZAV_IRIV_SAVE_RETRY_MS", "86400000", &Config::SaveRetry, 86400s},
      {"DURUZAV_IRIV_SAVE_RETRY_MS", "0", &Config::SaveRetry, 60s},
      {"DURUZAV_IRIV_SAVE_RETRY_MS", "86400001", &Config::SaveRetry, 60s},
      {"DURUZAV_IRIV_SITE_WAIT_MS", "3600000", &Config::SiteWait, 3600s},
      {"DURUZAV_IRIV_SITE_WAIT_MS", "3600001", &Config::SiteWait, 120s},
      {"DURUZAV_IRIV_SITE_WAIT_MS", "-1", &Config::SiteWait, 120s},
      {"DURUZAV_IRIV_WIFI_JOIN_MS", "1", &Config::WifiJoinWait, 1ms},
      {"DURUZAV_IRIV_WIFI_JOIN_MS", "600000", &Config::WifiJoinWait, 600s},
      {"DURUZAV_IRIV_WIFI_JOIN_MS", "0", &Config::WifiJoinWait, 30s},
      {"DURUZAV_IRIV_WIFI_JOIN_MS", "600001", &Config::WifiJoinWait, 30s},
  };
  test::logCapture log;  // the refused ones are warned of
  for (const Case& c : cases) EXPECT_EQ(fromEnv({{c.name, c.value}}).*c.field, c.want) << c.name << "=" << c.value;
}

// A value that is refused leaves the default and is named in one warning;
// a good value says nothing.
TEST(Config, RefusedDurationsAreNamedOnceAndLeaveTheDefault) {
  struct Case {
    const char* name;
    const char* value;
    Duration Config::*field;
    // The range and the fallback are spelled as the warning prints them, in milliseconds, so they
    // must follow any change to the limits or defaults.
    const char* range;
    const char* fallback;
  } cases[] = {
      {"DURUZAV_IRIV_SITE_WAIT_MS", "abc", &Config::SiteWait, "0 to 3600000", "120000"},
      {"DURUZAV_IRIV_SITE_WAIT_MS", "1500ms", &Config::SiteWait, "0 to 3600000", "120000"},
      {"DURUZAV_IRIV_SITE_WAIT_MS", "0x10", &Config::SiteWait, "0 to 3600000", "120000"},
      {"DURUZAV_IRIV_SITE_WAIT_MS", "99999999999999999999", &Config::SiteWait, "0 to 3600000", "120000"},
      {"DURUZAV_IRIV_SITE_WAIT_MS", "9000000000", &Config::SiteWait, "0 to 3600000", "120000"},
      {"DURUZAV_IRIV_TIMEOUT_MS", "2.5", &Config::FrameTimeout, "1 to 600000", "15000"},
      {"DURUZAV_IRIV_TIMEOUT_MS", "-5", &Config::FrameTimeout, "1 to 600000", "15000"},
      {"DURUZAV_IRIV_RETRY_DELAY_MS", "soon", &Config::RetryDelay, "0 to 600000", "1000"},
      {"DURUZAV_IRIV_KEEPALIVE_STALL_MS", "4s", &Config::KeepaliveStall, "1 to 600000", "4000"},
      {"DURUZAV_IRIV_SAVE_RETRY_MS", "later", &Config::SaveRetry, "1 to 86400000", "60000"},
      {"DURUZAV_IRIV_WIFI_JOIN_MS", "soon", &Config::WifiJoinWait, "1 to 600000", "30000"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each row, so the single line expected below can only come from this
    // row's value.
    test::logCapture log;
    Config got = fromEnv({{c.name, c.value}});
    EXPECT_EQ(got.*c.field, DefaultConfig().*c.field) << c.name << "=" << c.value;
    // A refused frame time-out must not reach the connect time-out either: -5 taken as a number
    // would be smaller than 5 s.
    EXPECT_EQ(got.ConnectTimeout, 5s);
    std::string warning = std::string("[config] WARNING: ") + c.name + "=\"" + c.value +
                          "\" is not a whole number of milliseconds from " + c.range + "; the default, " + c.fallback +
                          ", is used";
    // Comparing the whole list checks the count as well as the text, so a second warning for the
    // same value fails too.
    EXPECT_EQ(log.lines("WARNING"), std::vector<std::string>{warning});
  }
  test::logCapture quiet;
  Config good = fromEnv({{"DURUZAV_IRIV_TIMEOUT_MS", "2000"}, {"DURUZAV_IRIV_SITE_WAIT_MS", "250"}});
  EXPECT_EQ(good.FrameTimeout, 2s);
  EXPECT_EQ(good.ConnectTimeout, 2s);
  EXPECT_EQ(quiet.unstamped(), "");
}

// Only the exact text "1" switches it on. Empty and "0" are off without a word, and other text,
// even " 1" with a blank, is off with one warning.
TEST(Config, WifiForLocal) {
  struct Case {
    const char* value;
    bool on;
    bool warned;
  } cases[] = {{"", false, false}, {"1", true, false}, {"0", false, false}, {"yes", false, true}, {" 1", false, true}};
  for (const Case& c : cases) {
    test::logCapture log;
    EXPECT_EQ(fromEnv({{"DURUZAV_IRIV_WIFI_FOR_LOCAL", c.value}}).WifiForLocal, c.on) << c.value;
    EXPECT_EQ(log.lines("WARNING").size(), c.warned ? 1u : 0u) << c.value;
  }
}

// The range is 0 to 65535, both ends included, with an optional plus sign and no blanks. Refused
// text gives no value at all, so it stays distinct from port 0.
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
