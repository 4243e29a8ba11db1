#include "support/manual_clock.h"

#include <algorithm>

namespace ombrel::test {

ManualClock::TimePoint ManualClock::Now() const { return TimePoint(TimePoint::duration(now_.load())); }

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, TimePoint deadline,
                            std::stop_token stop, const std::function<bool()>& ready) {
  auto self = std::make_shared<waiter>(lock.mutex(), &cv, deadline);
  {
    // Listed before the first look at the time: an Advance that this waiter
    // does not see is one that will notify it.
    std::lock_guard guard(mu_);
    waiters_.push_back(self);
  }
  cv.wait(lock, stop, [&] { return Now() >= deadline || ready(); });
  // Advance holds the gate while it takes the waiter's mutex, so the gate is
  // taken with that mutex let go.
  lock.unlock();
  {
    std::lock_guard gate(self->gate);
    self->waiting = false;
  }
  {
    std::lock_guard guard(mu_);
    std::erase(waiters_, self);
  }
  lock.lock();
  return ready();
}

void ManualClock::Advance(Duration d) {
  std::vector<std::shared_ptr<waiter>> waiting;
  {
    std::lock_guard guard(mu_);
    now_.fetch_add(std::chrono::duration_cast<TimePoint::duration>(d).count());
    waiting = waiters_;
  }
  // A waiter that looked at the time before the change is inside cv.wait by
  // the time its mutex is free, and so gets the notification.
  for (const auto& w : waiting) {
    std::lock_guard gate(w->gate);
    if (!w->waiting) continue;
    std::lock_guard held(*w->mu);
    w->cv->notify_all();
  }
}

int ManualClock::Waiters() const {
  std::lock_guard guard(mu_);
  return static_cast<int>(waiters_.size());
}

std::vector<ManualClock::TimePoint> ManualClock::Deadlines() const {
  std::lock_guard guard(mu_);
  std::vector<TimePoint> out;
  for (const auto& w : waiters_) out.push_back(w->deadline);
  return out;
}

}  // namespace ombrel::test
