#include "support/logger.h"

#include <gtest/gtest.h>

#include <utility>

namespace ombrel::test {

std::unique_ptr<sim::Simulator> startSimulator(sim::Options options) {
  auto started = sim::Simulator::Start(std::move(options));
  if (!started) {
    ADD_FAILURE() << "the logger simulator did not start: " << started.error();
    return nullptr;
  }
  return std::move(*started);
}

sim::SessionFile madeSession(std::string name, std::size_t inflated, std::uint32_t seed) {
  sim::SessionFile f;
  f.data = sim::MakeSessionFile(name, inflated, seed);
  f.name = std::move(name);
  return f;
}

std::vector<std::string> fileRequests(const sim::Simulator& s) {
  std::vector<std::string> out;
  for (const std::string& p : s.Seen().paths) {
    if (!p.empty()) out.push_back(p);
  }
  return out;
}

link::Config clientConfig(const sim::Simulator& s, const clientTimes& times) {
  link::Config c = s.ClientConfig();
  c.DeviceHost = "127.0.0.1";
  c.FrameTimeout = times.frame;
  c.ConnectTimeout = times.connect;
  c.RetryDelay = times.retryDelay;
  c.Attempts = times.attempts;
  c.KeepaliveInterval = times.keepaliveInterval;
  c.KeepaliveStall = times.keepaliveStall;
  return c;
}

}  // namespace ombrel::test
