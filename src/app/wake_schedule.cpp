/*
 * Picks the earliest due moment from the controller's timers, and the wait before the next look
 * from what the last one saw, remembering only the caller's lookCount.
 */
#include "app/wake_schedule.h"

#include <algorithm>

namespace ombrel::app {

std::optional<util::Clock::TimePoint> nextWake(const wakeInputs& in) {
  std::optional<util::Clock::TimePoint> at;
  auto consider = [&at](bool due, util::Clock::TimePoint when) {
    if (due) at = at ? std::min(*at, when) : when;
  };
  consider(in.bridgeDown, in.nextBridgeTry);
  consider(in.ticking, in.nextTick);
  if (in.autoSaveRetry) consider(true, *in.autoSaveRetry);
  return at;
}

link::Duration nextLookWait(lookCount& count, const logger::DeviceSighting& seen) {
  const std::string key = seen.ThisMac.value_or("none");
  if (!count.network || *count.network != key) {
    count.silentLooks = 0;
    count.network = key;
  }
  if (seen.Found) {
    count.silentLooks = 0;
    return kLookAfterFound;
  }
  if (seen.Keepalive == "silent") {
    // Silent looks one to four wait 3 seconds each, the fifth and later 15, until a find or
    // another network resets the count.
    ++count.silentLooks;
    return count.silentLooks >= kSilentLooksBeforeBackoff ? kLookAfterLongSilence : kLookAfterSilent;
  }
  return kLookOtherwise;
}

}  // namespace ombrel::app
