// When the controller next has something to do by the clock: decisions only.
// nextWake is for the loop (controller.cpp) to sleep on: between those
// moments it sleeps, woken only by what it is sent (a refresh of the
// logger's state, a look's result that changes something, a job's end, a
// call). nextLookWait is the look schedule, which the look thread keeps
// itself, so that looks that find what the last one found wake nothing else.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "link/config.h"
#include "logger/sighting.h"
#include "util/clock.h"

namespace ombrel::app {

// The look schedule: the wait before the next look, by what the last one saw.
inline constexpr std::chrono::nanoseconds kLookAfterFound = std::chrono::seconds(3);
inline constexpr std::chrono::nanoseconds kLookAfterSilent = std::chrono::seconds(3);
inline constexpr std::chrono::nanoseconds kLookAfterLongSilence = std::chrono::seconds(15);
inline constexpr std::chrono::nanoseconds kLookOtherwise = std::chrono::seconds(2);
// From this many silent looks in a row on one network, looks come less often.
inline constexpr int kSilentLooksBeforeBackoff = 5;

struct wakeInputs {
  bool bridgeDown = false;  // the bridge did not start and is tried again by itself
  util::Clock::TimePoint nextBridgeTry{};
  bool ticking = false;  // a transfer runs: its time left changes by the second
  util::Clock::TimePoint nextTick{};
  // A failed automatic save is tried again then, while the logger stays found.
  std::optional<util::Clock::TimePoint> autoSaveRetry{};
};

// The earliest of the moments due; nothing when none is (the loop then
// sleeps until it is sent something).
std::optional<util::Clock::TimePoint> nextWake(const wakeInputs& in);

// What the look schedule carries from one look to the next: the silent looks
// in a row on one network, and that network's key (this computer's address
// on the logger's network, or "none").
struct lookCount {
  int silentLooks = 0;
  std::optional<std::string> network;
};

// The wait before the next look, counted from the moment `seen` is taken in;
// `count` is carried on. A change of network starts the count afresh.
link::Duration nextLookWait(lookCount& count, const logger::DeviceSighting& seen);

}  // namespace ombrel::app
