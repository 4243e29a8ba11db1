// When the automatic save of new sessions starts: once for each new finding
// of the logger (found at start, or found after it had not been), never
// while the bridge is busy (the site, or a job, holds the logger), and again
// about a minute on while the logger stays found when the save failed or
// found the logger busy. A save stopped from the menu waits for the next
// finding; one that let go of the logger for the site goes on as soon as the
// bridge is idle again.
//
// Thread safety: none; the controller's loop thread owns it.
#pragma once

#include <chrono>
#include <optional>

#include "util/clock.h"
#include "link/config.h"

namespace ombrel::app {

// How long a failed or busy automatic save waits before it is tried again
// while the logger stays found.
inline constexpr std::chrono::nanoseconds kAutoSaveRetry = std::chrono::seconds(60);

// How an automatic save ended, as far as its schedule cares.
enum class autoSaveEnd {
  Saved,    // it went through the whole list (also when nothing was new)
  Retry,    // it failed, or the logger stayed busy: again a minute on, or at the next finding
  Stopped,  // Stop Download: again at the next finding only
  Yielded,  // it let go of the logger for the site: again once the bridge is idle
};

class autoSaveSchedule {
 public:
  explicit autoSaveSchedule(link::Duration retry = kAutoSaveRetry) : retry_(retry) {}

  // Switches the automatic save on or off. Switched on while the logger is
  // found, that finding gets its save.
  void enable(bool on);
  bool enabled() const { return enabled_; }

  // Takes in what the controller sees now: the logger found (and the bridge
  // idle), or the bridge busy (neither lost nor found). True when a save is
  // to start now; it then counts as running until ended.
  bool due(bool found, bool busy, util::Clock::TimePoint now);
  // The running save ended at `now`.
  void ended(autoSaveEnd how, util::Clock::TimePoint now);
  bool running() const { return running_; }
  // When a save that did not go through is to be tried again, while that
  // is still ahead of `now` (one whose time has come waits for the logger to
  // be found and the bridge idle, which the controller is told of anyway);
  // nothing when none is waiting.
  std::optional<util::Clock::TimePoint> retryAt(util::Clock::TimePoint now) const {
    if (!enabled_ || running_ || !retryAt_ || *retryAt_ <= now) return std::nullopt;
    return retryAt_;
  }

 private:
  const link::Duration retry_;
  bool enabled_ = false;
  bool running_ = false;
  // The current (or next) finding has not had its save yet. True at start,
  // so that a logger found at start is saved.
  bool owed_ = true;
  // A save that did not go through is tried again at this time, while found.
  std::optional<util::Clock::TimePoint> retryAt_;
};

}  // namespace ombrel::app
