// DeviceToken: the one-at-a-time rule for the logger inside this process.
// Whoever holds the token talks to the logger; everyone else waits or, for
// a look that must never disturb it, gives up at once.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "link/clock.h"

namespace ombrel::link {

class DeviceToken {
 public:
  // Waits measure their time on `clock`, which must outlive the token.
  explicit DeviceToken(Clock& clock = RealClock()) : clock_(clock) {}

  // Takes the token, waiting up to `wait` for it. False when it stayed taken.
  [[nodiscard]] bool Take(std::chrono::nanoseconds wait);
  // Takes the token only if it is free now.
  [[nodiscard]] bool TryTake();
  // Gives back a token taken with Take or TryTake.
  void Give();

 private:
  Clock& clock_;
  std::mutex mu_;
  std::condition_variable_any freed_;
  bool taken_ = false;  // guarded by mu_
};

}  // namespace ombrel::link
