/*
 * Pins down when a cached list of local addresses is read again and who has to wait for that
 * reading. Each test gives the cache a counting callback in place of the system and a clock moved
 * by hand, so the list's age is exact.
 */
#include "link/interface_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/manual_clock.h"

namespace ombrel::link {
namespace {

using namespace std::chrono_literals;

TEST(InterfaceCache, ReadsTheSystemAtMostEveryTwoSeconds) {
  test::ManualClock clock;
  std::atomic<int> reads{0};
  std::vector<localAddress> now{{"wlan0", "10.0.0.4"}};
  InterfaceCache cache(clock, [&] {
    ++reads;
    return now;
  });
  EXPECT_EQ(*cache.List(), now);
  now = {{"wlan0", "192.168.1.20"}};
  // One millisecond short of two seconds the old list still serves; at exactly 2000 ms the next
  // call reads again.
  clock.Advance(1999ms);
  EXPECT_EQ(cache.OnDeviceNetwork("10.0.0.1").Address, "10.0.0.4");  // the list read before
  EXPECT_EQ(reads, 1);
  clock.Advance(1ms);
  EXPECT_FALSE(cache.OnDeviceNetwork("10.0.0.1").Found);
  EXPECT_EQ(reads, 2);
}

TEST(InterfaceCache, OthersUseTheLastListWhileOneReadsAfresh) {
  test::ManualClock clock;
  std::promise<void> reading, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> reads{0};
  InterfaceCache cache(clock, [&]() -> std::vector<localAddress> {
    if (++reads == 1) return {{"eth0", "10.0.0.4"}};
    reading.set_value();
    released.wait();
    return {{"eth0", "10.0.0.5"}};
  });
  (void)cache.List();
  clock.Advance(2s);
  auto slow = std::async(std::launch::async, [&] { return cache.List(); });
  // Once this returns, the second reading is inside the callback, so the List call below truly
  // overlaps it.
  reading.get_future().wait();
  EXPECT_EQ(cache.List()->front().Address, "10.0.0.4");  // at once, without waiting for the reading
  release.set_value();
  EXPECT_EQ(slow.get()->front().Address, "10.0.0.5");
  EXPECT_EQ(cache.List()->front().Address, "10.0.0.5");
  EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace ombrel::link
