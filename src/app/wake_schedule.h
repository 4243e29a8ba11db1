// When the controller's loop next has something to do by the clock: a
// decision only, for the loop (controller.cpp) to sleep on. Between those
// moments the loop sleeps, woken only by what it is sent (a refresh of the
// logger's state, a look's result, a job's end, a call).
#pragma once

#include <optional>

#include "util/clock.h"

namespace ombrel::app {

struct wakeInputs {
  // A look is asked for (the look thread waits for its time) or under way:
  // its result wakes the loop.
  bool looking = false;
  util::Clock::TimePoint nextLook{};  // no look before this; the epoch means now
  bool bridgeDown = false;            // the bridge did not start and is tried again by itself
  util::Clock::TimePoint nextBridgeTry{};
  bool ticking = false;  // a transfer runs: its time left changes by the second
  util::Clock::TimePoint nextTick{};
};

// The earliest of the moments due; nothing when none is (the loop then
// sleeps until it is sent something).
std::optional<util::Clock::TimePoint> nextWake(const wakeInputs& in);

}  // namespace ombrel::app
