// Config: where the logger is and how patient the device link is.
//
// Built once on the main thread at start-up (defaults, then the environment,
// then --device) and copied by value into every holder; never shared for
// writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::link {

using Duration = std::chrono::nanoseconds;

struct Config {
  std::string DeviceHost = "10.0.0.1";
  std::int64_t TCPPort = 2000;
  std::int64_t KeepalivePort = 36002;
  Duration FrameTimeout = std::chrono::seconds(15);
  Duration ConnectTimeout = std::chrono::seconds(5);
  Duration RetryDelay = std::chrono::seconds(1);
  std::int64_t Attempts = 8;
  Duration KeepaliveInterval = std::chrono::milliseconds(1100);
  Duration KeepaliveStall = std::chrono::seconds(4);
  // The headless mode starts a save that failed, or found the logger busy,
  // again after this long while the logger stays found.
  Duration SaveRetry = std::chrono::seconds(60);
  // How long a request of the site waits for the logger while another
  // operation holds it, before it is answered busy.
  Duration SiteWait = std::chrono::seconds(120);
  // How long a join of the logger's Wi-Fi waits for an address on it.
  Duration WifiJoinWait = std::chrono::seconds(30);
  // Whether the computer's Wi-Fi is used even for a logger on this computer
  // itself (127.x.x.x): a test that plays both a Wi-Fi and the logger
  // simulator sets it (DURUZAV_IRIV_WIFI_FOR_LOCAL=1).
  bool WifiForLocal = false;
  // True when the logger was moved away from 10.0.0.1:2000 or the keepalive
  // port was changed.
  bool Overridden = false;

  // Takes ADDRESS or ADDRESS:PORT. A port part that is not a port leaves
  // TCPPort as it was. Never fails.
  void SetDevice(std::string_view address);
};

Config DefaultConfig();

// Looks a variable up: its value, or "" when it is not set.
using EnvLookup = std::function<std::string(const std::string&)>;

// Defaults, changed by the DURUZAV_IRIV_* variables that hold usable values.
Config ConfigFromEnv(const EnvLookup& lookup);

// The process environment as an EnvLookup.
std::string ProcessEnv(const std::string& name);

// A whole number of milliseconds, with an optional sign and white space
// around it ("1500", " 250 ", "+10"); nullopt for anything else ("0.5",
// "1500ms", "0x10", "1e3") and for counts whose nanoseconds would not fit.
std::optional<Duration> millis(std::string_view text);

// A duration the environment sets, in whole milliseconds from Least to Most.
struct MillisSetting {
  const char* Name;  // the variable, "DURUZAV_IRIV_TIMEOUT_MS"
  std::int64_t Least;
  std::int64_t Most;
  Duration Config::*Field;  // the field it sets

  // The value of the text, or nullopt when millis refuses it or it lies
  // outside the range.
  std::optional<Duration> Read(std::string_view text) const;
};

// The duration variables, in the order they are read. A value that Read
// refuses leaves the default and is named in one warning.
const std::vector<MillisSetting>& MillisSettings();

// A port number 0..65535, untrimmed decimal with an optional sign.
std::optional<std::int64_t> port(std::string_view text);

}  // namespace ombrel::link
