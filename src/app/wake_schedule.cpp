#include "app/wake_schedule.h"

#include <algorithm>

namespace ombrel::app {

std::optional<util::Clock::TimePoint> nextWake(const wakeInputs& in) {
  std::optional<util::Clock::TimePoint> at;
  auto consider = [&at](bool due, util::Clock::TimePoint when) {
    if (due) at = at ? std::min(*at, when) : when;
  };
  consider(!in.looking, in.nextLook);
  consider(in.bridgeDown, in.nextBridgeTry);
  consider(in.ticking, in.nextTick);
  return at;
}

}  // namespace ombrel::app
