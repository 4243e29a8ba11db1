/*
 * Ties tests to a logger simulator running in the same process: it starts one, makes the session
 * data it can serve, and reads back what it was asked for. The running simulator's ports become
 * settings in one of two forms, a Config for a link inside the test or environment variables for a
 * program started separately.
 */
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
  // The data is made while the name is still whole; moving the name into the file first would
  // leave an unspecified string for this call.
  f.data = sim::MakeSessionFile(name, inflated, seed);
  f.name = std::move(name);
  return f;
}

std::vector<std::string> fileRequests(const sim::Simulator& s) {
  std::vector<std::string> out;
  for (const std::string& p : s.Seen().paths) {
    // An empty path stands for a request for the session list.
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

EnvList linkEnv(const sim::Simulator* s, std::chrono::milliseconds frame, int attempts,
                std::chrono::milliseconds keepaliveStall) {
  return {{"DURUZAV_IRIV_KEEPALIVE_PORT", std::to_string(s != nullptr ? s->KeepalivePort() : 9)},
          {"DURUZAV_IRIV_TIMEOUT_MS", std::to_string(frame.count())},
          {"DURUZAV_IRIV_ATTEMPTS", std::to_string(attempts)},
          {"DURUZAV_IRIV_RETRY_DELAY_MS", "10"},
          {"DURUZAV_IRIV_KEEPALIVE_STALL_MS", std::to_string(keepaliveStall.count())}};
}

}  // namespace ombrel::test
