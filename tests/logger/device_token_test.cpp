#include "logger/device_token.h"

#include <gtest/gtest.h>

#include <future>

#include "support/manual_clock.h"
#include "support/timing.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

TEST(DeviceToken, OneHolderAtATime) {
  ManualClock clock;
  logger::DeviceToken token(clock);
  EXPECT_TRUE(token.TryTake());
  EXPECT_FALSE(token.TryTake());
  EXPECT_FALSE(token.Take(0ms));  // no wait: taken now is taken
  token.Give();
  EXPECT_TRUE(token.Take(0ms));
  token.Give();
  EXPECT_TRUE(token.TryTake());
}

// A wait for a taken token runs on the clock (here moved only by hand): it
// lasts exactly the time given, and a Give ends it at once.
TEST(DeviceToken, AWaitGivesUpAtItsEndAndAGiveHandsTheTokenOver) {
  ManualClock clock;
  logger::DeviceToken token(clock);
  ASSERT_TRUE(token.TryTake());

  auto late = std::async(std::launch::async, [&] { return token.Take(2s); });
  const auto due = clock.Now() + 2s;
  ASSERT_TRUE(eventually([&] { return clock.Deadlines() == std::vector{due}; }));
  clock.Advance(1999ms);
  EXPECT_EQ(late.wait_for(20ms), std::future_status::timeout);
  clock.Advance(1ms);
  EXPECT_FALSE(late.get());

  auto next = std::async(std::launch::async, [&] { return token.Take(1h); });
  ASSERT_TRUE(eventually([&] { return clock.Waiters() == 1; }));
  token.Give();
  EXPECT_TRUE(next.get());
  EXPECT_FALSE(token.TryTake());  // the waiter holds it now
  token.Give();
}

}  // namespace
}  // namespace ombrel::test
