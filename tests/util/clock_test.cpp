#include "util/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace ombrel::util {
namespace {

using namespace std::chrono_literals;

// The real clock's waits end on a stop and on their deadline; bounds are the
// operating system's, so they are generous.
TEST(RealClock, WaitsEndOnAStopAndOnTheirDeadline) {
  Clock& clock = RealClock();
  std::stop_source stop;
  auto slept = std::async(std::launch::async, [&] { return clock.SleepFor(1h, stop.get_token()); });
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  ASSERT_EQ(slept.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(slept.get());

  const auto start = clock.Now();
  EXPECT_TRUE(clock.SleepFor(30ms));
  EXPECT_GE(clock.Now() - start, 30ms);
}

}  // namespace
}  // namespace ombrel::util
