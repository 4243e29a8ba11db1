// The logger simulator for in-process tests: starting it, session files of
// made-up data for it, and the device link's configuration for it with a
// test's own short time-outs.
//
// Thread safety: the functions keep no state; a started simulator is as
// thread-safe as the simulator itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/config.h"
#include "mychron-sim/simulator.h"
#include "support/process.h"

namespace ombrel::test {

// Starts the simulator on loopback; a failure to start is a test failure and
// gives nullptr.
std::unique_ptr<sim::Simulator> startSimulator(sim::Options options);

// A session file of `inflated` made-up bytes (before compression), listed
// with its size and no other columns.
sim::SessionFile madeSession(std::string name, std::size_t inflated, std::uint32_t seed);

// How a list gives the sessions' sizes, when the bytes are all that tells a
// saved session from a new one.
enum class listedSizes { None, Wrong, Right };

// What every save is held to, run twice: no sizes in the list, wrong sizes,
// and a folder in the way at the second session's name.
struct storedOnceCase {
  const char* what;
  listedSizes sizes;
  bool folderAtSecond;
};
const std::vector<storedOnceCase>& storedOnceCases();

// What a save says of the folder at a_0002.xrz's name.
extern const char* const kFolderInTheWay;

// Sessions a_0001.xrz to a_000N.xrz (N up to 9) of `inflated` made-up bytes
// each, their sizes listed as `sizes` says.
std::vector<sim::SessionFile> numberedSessions(int n, std::size_t inflated, listedSizes sizes = listedSizes::Right);

// The session is listed with its size but sent as an empty file.
void sendEmpty(sim::SessionFile& f);

// The time-outs and tries a test gives the device link.
struct clientTimes {
  std::chrono::milliseconds frame, connect;
  std::int64_t attempts;
  std::chrono::milliseconds keepaliveStall;
  std::chrono::milliseconds retryDelay = std::chrono::milliseconds(5);
  std::chrono::milliseconds keepaliveInterval = std::chrono::milliseconds(50);
};

// The path of every file the simulator was asked for, in order, the session
// list left out.
std::vector<std::string> fileRequests(const sim::Simulator& s);

// The simulator's client configuration (127.0.0.1 and its ports) with `times`.
link::Config clientConfig(const sim::Simulator& s, const clientTimes& times);

// The environment that points a started program's link at the simulator's
// keepalive port (9, the discard port, without a simulator), with a test's
// short frame time-out, tries and keepalive stall, and a 10 ms retry delay.
EnvList linkEnv(const sim::Simulator* s, std::chrono::milliseconds frame, int attempts,
                std::chrono::milliseconds keepaliveStall);

}  // namespace ombrel::test
