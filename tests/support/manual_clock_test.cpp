/*
 * Checks ManualClock with a second thread that blocks in WaitUntil or SleepFor while the test's
 * thread moves the time, notifies or stops it. Three tests wait for Waiters() to reach 1 before
 * acting, so that the wake-up itself is exercised; one uses a promise instead, to act while the
 * condition is being checked. The last test needs no thread and checks the arithmetic of After.
 */
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/timing.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, AdvanceWakesAWaiterOnceItsDeadlineHasCome) {
  ManualClock clock;
  const auto start = clock.Now();
  std::mutex mu;
  std::condition_variable_any cv;
  auto waited = std::async(std::launch::async, [&] {
    std::unique_lock lock(mu);
    bool ready = clock.WaitUntil(lock, cv, start + 1s, {}, [] { return false; });
    return std::pair(ready, clock.Now() - start);
  });
  ASSERT_TRUE(eventually([&] { return clock.Waiters() == 1; }));
  clock.Advance(600ms);
  // At 600 ms of 1 s the waiter is woken, finds the deadline still ahead and waits on, so it stays
  // listed.
  EXPECT_EQ(waited.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(clock.Waiters(), 1);
  // 600 ms + 400 ms is exactly the deadline, which counts as reached.
  clock.Advance(400ms);
  auto [ready, after] = waited.get();
  EXPECT_FALSE(ready);
  EXPECT_EQ(after, 1s);
  EXPECT_EQ(clock.Waiters(), 0);
}

TEST(ManualClock, ANotifiedConditionEndsTheWaitWithoutTime) {
  ManualClock clock;
  std::mutex mu;
  std::condition_variable_any cv;
  bool flag = false;
  auto waited = std::async(std::launch::async, [&] {
    std::unique_lock lock(mu);
    return clock.WaitUntil(lock, cv, clock.After(1h), {}, [&] { return flag; });
  });
  ASSERT_TRUE(eventually([&] { return clock.Waiters() == 1; }));
  {
    // Set under the waiter's mutex, so the change cannot fall between its check and its wait.
    std::lock_guard lock(mu);
    flag = true;
  }
  cv.notify_all();
  EXPECT_TRUE(waited.get());
}

TEST(ManualClock, AStopCutsASleepShort) {
  ManualClock clock;
  const auto start = clock.Now();
  std::stop_source stop;
  auto slept = std::async(std::launch::async, [&] { return clock.SleepFor(1h, stop.get_token()); });
  ASSERT_TRUE(eventually([&] { return clock.Waiters() == 1; }));
  stop.request_stop();
  EXPECT_FALSE(slept.get());
  EXPECT_EQ(clock.Now(), start);
  EXPECT_FALSE(clock.SleepFor(1s, stop.get_token()));  // already stopped: no wait at all
}

// The waiter has looked at the time and not yet begun to wait when Advance
// runs: the notification must still reach it.
TEST(ManualClock, AnAdvanceWhileTheWaiterLooksIsNotLost) {
  ManualClock clock;
  const auto deadline = clock.Now() + 1s;
  std::mutex mu;
  std::condition_variable_any cv;
  std::promise<void> looking;
  bool first = true;
  auto waited = std::async(std::launch::async, [&] {
    std::unique_lock lock(mu);
    return clock.WaitUntil(lock, cv, deadline, {}, [&] {
      if (first) {
        // WaitUntil calls this again after the wake-up, and a second set_value would throw.
        first = false;
        looking.set_value();
        // mu is held during this sleep, so Advance moves the time, then blocks on mu until cv.wait
        // lets it go, and only then notifies.
        std::this_thread::sleep_for(50ms);  // Advance is called meanwhile
      }
      return false;
    });
  });
  looking.get_future().wait();
  clock.Advance(1s);
  const bool woke = waited.wait_for(5s) == std::future_status::ready;
  if (!woke) clock.Advance(0s);  // lets the lost waiter go before the test ends
  EXPECT_TRUE(woke);
}

// The sum is held at the largest time point: max - now lands on it exactly, one nanosecond more
// would overflow. A negative duration gives now.
TEST(ManualClock, AfterHoldsAtTheClocksEnds) {
  ManualClock clock;
  const auto now = clock.Now();
  struct row {
    util::Clock::Duration d;
    util::Clock::TimePoint want;
  } rows[] = {
      {0s, now},
      {1500ms, now + 1500ms},
      {-5s, now},
      {util::Clock::Duration::max(), util::Clock::TimePoint::max()},
      {util::Clock::TimePoint::max() - now, util::Clock::TimePoint::max()},
      {util::Clock::TimePoint::max() - now + 1ns, util::Clock::TimePoint::max()},
  };
  for (const row& r : rows) EXPECT_EQ(clock.After(r.d), r.want) << r.d.count();
}

}  // namespace
}  // namespace ombrel::test
