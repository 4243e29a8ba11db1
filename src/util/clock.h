// Clock: "now" and the waits of logic that depends on time, so that such
// logic runs on the steady clock in the program and on a clock moved by hand
// in tests (tests/support/manual_clock.h).
//
// Thread safety: a Clock is shared by every thread that uses it; Now and the
// waits may be called from any thread at once. RealClock() lives for the
// whole process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace ombrel::util {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;

  virtual TimePoint Now() const = 0;

  // Waits until `ready()` holds, `deadline` has come on this clock, or a stop
  // is requested, and returns ready(). `lock` holds the mutex that guards
  // what ready() reads, on entry and on return; it is let go while waiting.
  // Whoever makes ready() true changes it under that mutex and notifies `cv`.
  [[nodiscard]] virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                                       TimePoint deadline, std::stop_token stop,
                                       const std::function<bool()>& ready) = 0;

  // Now() + d, held at the clock's end when d is too large for it (and at
  // Now() when d is negative).
  TimePoint After(Duration d) const;

  // Sleeps for `d` on this clock. False when a stop request cut it short.
  bool SleepFor(Duration d, std::stop_token stop = {});
};

// The steady clock of the operating system.
Clock& RealClock();

}  // namespace ombrel::util
