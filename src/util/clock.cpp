/*
 * Builds deadlines and sleeps on the virtual Now and WaitUntil, so a substituted clock governs
 * them too, and supplies the steady clock.
 */
#include "util/clock.h"

#include "util/mutex.h"

namespace ombrel::util {
namespace {

class steadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }

  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, TimePoint deadline,
                 std::stop_token stop, const std::function<bool()>& ready) override {
    return cv.wait_until(lock, std::move(stop), deadline, ready);
  }
};

}  // namespace

Clock::TimePoint Clock::After(Duration d) const {
  const TimePoint now = Now();
  if (d <= Duration::zero()) return now;
  // Compares d with the room left, since now + d could overflow.
  if (d > TimePoint::max() - now) return TimePoint::max();
  return now + std::chrono::duration_cast<TimePoint::duration>(d);
}

bool Clock::SleepFor(Duration d, std::stop_token stop) {
  Mutex mu;
  std::condition_variable_any cv;
  // The mutex and condition variable are local and ready is always false, so only the deadline or
  // a stop ends the wait.
  MutexLock lock(mu);
  (void)WaitUntil(lock.Native(), cv, After(d), stop, [] { return false; });
  return !stop.stop_requested();
}

Clock& RealClock() {
  static steadyClock clock;
  return clock;
}

}  // namespace ombrel::util
