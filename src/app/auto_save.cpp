/*
 * Turns findings, losses and passing time into single starts: due spends owed_ and sets running_,
 * and ended must follow before due can return true again.
 */
#include "app/auto_save.h"

namespace ombrel::app {

void autoSaveSchedule::enable(bool on) {
  if (on && !enabled_) owed_ = true;
  enabled_ = on;
}

bool autoSaveSchedule::due(bool found, bool busy, util::Clock::TimePoint now) {
  if (!found && !busy) {
    // Lost: the next finding is a new one, with a save of its own.
    owed_ = true;
    retryAt_.reset();
    return false;
  }
  if (!found || running_ || !enabled_) return false;
  // A retry time that passes while the bridge is busy stays set until the first idle call.
  if (retryAt_ && now >= *retryAt_) {
    retryAt_.reset();
    owed_ = true;
  }
  if (!owed_) return false;
  owed_ = false;
  running_ = true;
  return true;
}

void autoSaveSchedule::ended(autoSaveEnd how, util::Clock::TimePoint now) {
  running_ = false;
  switch (how) {
    case autoSaveEnd::Saved:
    case autoSaveEnd::Stopped:
      // owed_ is left alone: a loss seen during the save still earns the next finding its own.
      retryAt_.reset();
      return;
    case autoSaveEnd::Retry:
      retryAt_ = now + retry_;
      return;
    case autoSaveEnd::Yielded:
      owed_ = true;
      return;
  }
}

}  // namespace ombrel::app
