// ManualClock: a clock that stands still until a test moves it.
//
// Thread safety: every method may be called from any thread. Advance wakes
// every thread waiting on this clock (WaitUntil, SleepFor) with no wake-up
// lost: a waiter looks at the time under its own mutex, and Advance takes
// that mutex before it notifies. So Advance must not be called while holding
// the mutex of a waiter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "util/clock.h"

namespace ombrel::test {

class ManualClock final : public util::Clock {
 public:
  // Starts at the steady clock's present reading, so that time points of
  // either clock compare sensibly.
  ManualClock() : ManualClock(std::chrono::steady_clock::now()) {}
  explicit ManualClock(TimePoint start) : now_(start.time_since_epoch().count()) {}

  TimePoint Now() const override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, TimePoint deadline,
                 std::stop_token stop, const std::function<bool()>& ready) override;

  // Moves the clock on by `d` and wakes every waiter to look again.
  void Advance(Duration d);
  // How many threads wait on this clock now.
  int Waiters() const;
  // The deadlines those threads wait for, in the order they began waiting.
  std::vector<TimePoint> Deadlines() const;

 private:
  struct waiter {
    std::mutex* mu;  // the waiter's own mutex
    std::condition_variable_any* cv;
    TimePoint deadline;
    std::mutex gate;      // taken before *mu, never after it
    bool waiting = true;  // guarded by gate; false once mu and cv may go away
  };

  std::atomic<TimePoint::rep> now_;               // read without a lock, so a waiter's check needs only its own mutex
  mutable std::mutex mu_;                         // taken last: nothing else is locked while it is held
  std::vector<std::shared_ptr<waiter>> waiters_;  // guarded by mu_
};

}  // namespace ombrel::test
