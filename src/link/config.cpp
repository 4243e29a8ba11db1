#include "link/config.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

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
    if (auto p = port(*portPart)) TCPPort = *p;
  }
  Overridden = !(DeviceHost == "10.0.0.1" && TCPPort == 2000);
}

std::optional<Duration> millis(std::string_view text) {
  std::string s(util::Trim(text));
  if (s.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || errno == ERANGE || std::isnan(value) || std::isinf(value)) {
    return std::nullopt;
  }
  // strtod also reads hexadecimal and "inf"/"nan" forms; only decimals count.
  for (char c : s) {
    if (c == 'x' || c == 'X' || c == 'n' || c == 'N' || c == 'i' || c == 'I') return std::nullopt;
  }
  double ns = std::trunc(value * 1e6);
  if (ns >= 9.2233720368547758e18 || ns < -9.2233720368547758e18) return std::nullopt;
  return Duration(static_cast<std::int64_t>(ns));
}

std::optional<std::int64_t> port(std::string_view text) {
  auto value = util::ParseDecimal(text);
  if (!value || *value < 0 || *value > 65535) return std::nullopt;
  return value;
}

std::string ProcessEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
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
  if (auto v = lookup("DURUZAV_IRIV_TIMEOUT_MS"); !v.empty()) {
    if (auto d = millis(v)) {
      c.FrameTimeout = *d;
      c.ConnectTimeout = std::min(*d, c.ConnectTimeout);
    }
  }
  if (auto v = lookup("DURUZAV_IRIV_RETRY_DELAY_MS"); !v.empty()) {
    if (auto d = millis(v)) c.RetryDelay = *d;
  }
  if (auto v = lookup("DURUZAV_IRIV_KEEPALIVE_STALL_MS"); !v.empty()) {
    if (auto d = millis(v)) c.KeepaliveStall = *d;
  }
  if (auto v = lookup("DURUZAV_IRIV_SAVE_RETRY_MS"); !v.empty()) {
    if (auto d = millis(v)) c.SaveRetry = *d;
  }
  if (auto v = lookup("DURUZAV_IRIV_SITE_WAIT_MS"); !v.empty()) {
    if (auto d = millis(v)) c.SiteWait = *d;
  }
  if (auto v = lookup("DURUZAV_IRIV_WIFI_JOIN_MS"); !v.empty()) {
    if (auto d = millis(v)) c.WifiJoinWait = *d;
  }
  if (auto v = lookup("DURUZAV_IRIV_ATTEMPTS"); !v.empty()) {
    if (auto n = util::ParseDecimal(v); n && *n > 0) c.Attempts = *n;
  }
  return c;
}

}  // namespace ombrel::link
