/*
 * Makes session files from a seed, starts a simulator in the test's own process, and derives from
 * the running simulator what a client needs: a link::Config for code in the same process,
 * environment variables for a started program. fileRequests then reads back which files were asked
 * for. The one thing kept between calls is a constant table of cases.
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
  // The bytes are made from the name, so this comes before the name is moved into the file.
  f.data = sim::MakeSessionFile(name, inflated, seed);
  f.name = std::move(name);
  return f;
}

const std::vector<storedOnceCase>& storedOnceCases() {
  static const std::vector<storedOnceCase> cases = {
      {"no sizes", listedSizes::None, false},
      {"wrong sizes", listedSizes::Wrong, false},
      {"a folder at a session's name", listedSizes::Right, true},
  };
  return cases;
}

const char* const kFolderInTheWay =
    "Could not save a_0002.xrz: a folder of that name is in the way; move or rename it, then save again";

std::vector<sim::SessionFile> numberedSessions(int n, std::size_t inflated, listedSizes sizes) {
  std::vector<sim::SessionFile> out;
  for (int i = 1; i <= n; ++i) {
    // Three zeros and one digit keep the names four digits wide up to 9; n = 10 would add a_00010.
    sim::SessionFile f = madeSession("a_000" + std::to_string(i) + ".xrz", inflated, static_cast<std::uint32_t>(i));
    f.listSize = sizes != listedSizes::None;
    // One byte more than the data, so the listed size is wrong whatever the data's length.
    if (sizes == listedSizes::Wrong) f.listedSize = f.data.size() + 1;
    out.push_back(std::move(f));
  }
  return out;
}

void sendEmpty(sim::SessionFile& f) {
  // Recorded first: after the clear the size would be 0.
  f.listedSize = f.data.size();
  f.data.clear();
}

std::vector<std::string> fileRequests(const sim::Simulator& s) {
  std::vector<std::string> out;
  for (const std::string& p : s.Seen().paths) {
    // An empty path is how a request for the session list shows up here.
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
