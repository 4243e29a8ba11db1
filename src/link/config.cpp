/*
 * Builds the link configuration by laying environment values over the defaults. ConfigFromEnv asks
 * the lookup function for each variable and takes an empty answer as not set. The durations run
 * through one table, whose entries hold the variable name, the accepted range and the Config
 * member to write; the other variables are handled one by one.
 */
#include "link/config.h"

#include <cstdlib>
#include <limits>

#include "util/log.h"
#include "util/text.h"

namespace ombrel::link {

Config DefaultConfig() { return Config{}; }

void Config::SetDevice(std::string_view address) {
  std::string_view host = address;
  std::optional<std::string_view> portPart;
  if (auto colon = address.find(':'); colon != std::string_view::npos) {
    host = address.substr(0, colon);
    portPart = address.substr(colon + 1);
  }
  DeviceHost = host == "localhost" ? "127.0.0.1" : std::string(host);
  if (portPart) {
    // A port that does not parse or is out of range leaves TCPPort as it was, while the host is
    // still taken.
    if (auto p = port(*portPart)) TCPPort = *p;
  }
  Overridden = !(DeviceHost == "10.0.0.1" && TCPPort == 2000);
}

std::optional<Duration> millis(std::string_view text) {
  std::optional<std::int64_t> ms = util::ParseDecimal(util::Trim(text));
  if (!ms) return std::nullopt;
  // Past this many milliseconds the count of nanoseconds would not fit.
  constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max() / 1000000;
  // Must come before the conversion, where signed overflow would be undefined.
  if (*ms > kLongest || *ms < -kLongest) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

const std::vector<MillisSetting>& MillisSettings() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<MillisSetting> settings = {
      {"DURUZAV_IRIV_TIMEOUT_MS", 1, 600000, &Config::FrameTimeout},
      {"DURUZAV_IRIV_RETRY_DELAY_MS", 0, 600000, &Config::RetryDelay},
      {"DURUZAV_IRIV_KEEPALIVE_STALL_MS", 1, 600000, &Config::KeepaliveStall},
      {"DURUZAV_IRIV_SAVE_RETRY_MS", 1, 86400000, &Config::SaveRetry},
      {"DURUZAV_IRIV_SITE_WAIT_MS", 0, 3600000, &Config::SiteWait},
      {"DURUZAV_IRIV_WIFI_JOIN_MS", 1, 600000, &Config::WifiJoinWait},
  };
  return settings;
}

std::optional<Duration> MillisSetting::Read(std::string_view text) const {
  std::optional<Duration> d = millis(text);
  // Both bounds are included, and a value outside them is refused rather than clamped: with Most
  // at 600000, "600001" gives nothing.
  if (!d || *d < std::chrono::milliseconds(Least) || *d > std::chrono::milliseconds(Most)) return std::nullopt;
  return d;
}

std::optional<std::int64_t> port(std::string_view text) {
  auto value = util::ParseDecimal(text);
  if (!value || *value < 0 || *value > 65535) return std::nullopt;
  return value;
}

std::string ProcessEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // getenv returns null for an unset variable, from which a string must not be built; unset and
  // empty thus look alike to the caller.
  return value ? std::string(value) : std::string();
}

Config ConfigFromEnv(const EnvLookup& lookup) {
  Config c = DefaultConfig();
  if (auto v = lookup("DURUZAV_IRIV_DEVICE"); !v.empty()) c.SetDevice(v);
  if (auto v = lookup("DURUZAV_IRIV_KEEPALIVE_PORT"); !v.empty()) {
    if (auto p = port(v)) {
      c.KeepalivePort = *p;
      c.Overridden = true;
    }
  }
  for (const MillisSetting& setting : MillisSettings()) {
    std::string v = lookup(setting.Name);
    if (v.empty()) continue;
    std::optional<Duration> d = setting.Read(v);
    if (!d) {
      // Said once, as the configuration is read once at start.
      util::Warnf("config",
                  "%s=\"%s\" is not a whole number of milliseconds from %lld to %lld; the default, %lld, is used",
                  setting.Name, v.c_str(), static_cast<long long>(setting.Least), static_cast<long long>(setting.Most),
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(DefaultConfig().*setting.Field).count()));
      continue;
    }
    c.*setting.Field = *d;
    // The time-out can lower the connect time-out, never raise it.
    if (setting.Field == &Config::FrameTimeout) c.ConnectTimeout = std::min(*d, c.ConnectTimeout);
  }
  if (auto v = lookup("DURUZAV_IRIV_WIFI_FOR_LOCAL"); !v.empty()) {
    if (v == "1" || v == "0") {
      c.WifiForLocal = v == "1";
    } else {
      util::Warnf("config", "DURUZAV_IRIV_WIFI_FOR_LOCAL=\"%s\" is neither 1 nor 0; 0 is used", v.c_str());
    }
  }
  if (auto v = lookup("DURUZAV_IRIV_ATTEMPTS"); !v.empty()) {
    // Zero, negative or unparsable counts leave the default in place.
    if (auto n = util::ParseDecimal(v); n && *n > 0) c.Attempts = *n;
  }
  return c;
}

}  // namespace ombrel::link
