// Looking for the logger: the cached keepalive probe and the cached greeting.
#include "logger/sighting.h"

#include "logger/logger_access.h"
#include "link/interface_cache.h"
#include "link/keepalive.h"
#include "util/log.h"

namespace ombrel::logger {

DeviceSighting NewSighting(std::string address, std::string keepalive, bool onDeviceNetwork,
                           std::optional<std::string> thisMac, std::optional<bool> greeted) {
  DeviceSighting s;
  s.Address = std::move(address);
  s.Found = keepalive == "answering" || keepalive == "in-use" || (greeted && *greeted);
  s.Greeted = greeted;
  s.Keepalive = std::move(keepalive);
  s.OnDeviceNetwork = onDeviceNetwork;
  s.ThisMac = std::move(thisMac);
  return s;
}

nlohmann::ordered_json ToJSON(const DeviceSighting& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["address"] = s.Address;
  j["found"] = s.Found;
  if (s.Greeted) j["greeted"] = *s.Greeted;
  j["keepalive"] = s.Keepalive;
  j["onDeviceNetwork"] = s.OnDeviceNetwork;
  if (s.ThisMac) j["thisMac"] = *s.ThisMac;
  return j;
}

DeviceSighting LoggerAccess::Sighting(link::Duration maxAge) {
  const link::Config& config = options_.Config;
  link::deviceNetworkMatch net = around_.Interfaces->OnDeviceNetwork(config.DeviceHost);

  const LoggerSnapshot snap = state_.Snapshot();
  const bool busy = snap.Busy;
  std::optional<bool> cached;
  {
    util::MutexLock lock(mu_);
    if (probe_ && around_.Clock.Now() - probe_->at < maxAge) cached = probe_->answered;
  }

  std::string keepalive;
  if (busy) {
    keepalive = "in-use";
  } else if (!net.Found && !config.Overridden) {
    keepalive = "not-checked";
  } else {
    bool answered;
    if (cached) {
      answered = *cached;
    } else {
      // Probed without the lock; two callers may both probe, the later result wins.
      answered = link::probeKeepalive(config.DeviceHost, config.KeepalivePort, 1, options_.Times.ProbeWait).answered;
      auto result = std::make_shared<const probeResult>(probeResult{around_.Clock.Now(), answered});
      util::MutexLock lock(mu_);
      probe_ = std::move(result);
    }
    keepalive = answered ? "answering" : "silent";
  }

  std::optional<bool> greeted;
  if (keepalive == "silent") greeted = greet(net.Found ? net.Address : "override");
  std::optional<std::string> thisMac;
  if (net.Found) thisMac = net.Address;
  DeviceSighting s = NewSighting(config.DeviceHost, keepalive, net.Found, thisMac, greeted);
  // Held by a device session, the logger counts as found only while that
  // session is not retrying and the logger was heard a moment ago: a held
  // logger that stopped answering is not reported as there.
  if (busy) s.Found = !snap.Retry && heardWhileHeld();
  return s;
}

bool LoggerAccess::heardWhileHeld() {
  const link::Duration recently = options_.Times.HeardRecently;
  // The device sessions run on the real clock; the probe cache on the bridge's.
  const auto now = util::RealClock().Now();
  auto fresh = [&](std::optional<util::Clock::TimePoint> at) { return at && now - *at < recently; };
  if (fresh(state_.Heard())) return true;
  util::MutexLock lock(mu_);
  if (fresh(heard_)) return true;
  return probe_ && probe_->answered && around_.Clock.Now() - probe_->at < recently;
}

bool LoggerAccess::greet(const std::string& key) {
  const link::Config& config = options_.Config;
  const LoggerTimes& times = options_.Times;
  std::shared_ptr<const greetResult> cached;
  {
    util::MutexLock lock(mu_);
    cached = greeting_;
  }
  // A greeting, good or failed, is made again once it is GreetRetry old: a
  // logger switched off after a good one must not stay found for ever.
  if (cached && cached->network == key && around_.Clock.Now() - cached->at < times.GreetRetry) return cached->ok;
  if (!device_.TryTake()) {
    // The logger is in use: never wait for it, and never disturb it.
    return cached && cached->network == key && cached->ok;
  }
  link::Config capped = config;
  capped.ConnectTimeout = std::min(capped.ConnectTimeout, times.GreetCap);
  capped.FrameTimeout = std::min(capped.FrameTimeout, times.GreetCap);
  bool ok = link::Greets(times.GreetCap, capped, sessionAround_);
  if (ok) {
    util::Infof("serve", "a MyChron answered HELLO at %s (it does not answer the keepalive)",
                config.DeviceHost.c_str());
  } else {
    util::Infof("serve", "nothing answered HELLO at %s", config.DeviceHost.c_str());
  }
  auto result = std::make_shared<const greetResult>(greetResult{key, ok, around_.Clock.Now()});
  {
    util::MutexLock lock(mu_);
    greeting_ = std::move(result);
  }
  device_.Give();
  return ok;
}

}  // namespace ombrel::logger
