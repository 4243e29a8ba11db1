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

// A duration in milliseconds ("1500", " 0.5 ", "-3e2"); nullopt when unusable.
std::optional<Duration> millis(std::string_view text);

// A port number 0..65535, untrimmed decimal with an optional sign.
std::optional<std::int64_t> port(std::string_view text);

}  // namespace ombrel::link
