#include "app/wake_schedule.h"

#include <gtest/gtest.h>

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;
using TimePoint = util::Clock::TimePoint;

TEST(NextWake, TheEarliestOfWhatIsDueAndNothingWhenNothingIs) {
  const TimePoint t0{1000s};
  struct row {
    const char* what;
    wakeInputs in;
    std::optional<TimePoint> want;
  };
  const row rows[] = {
      {"the next look", {false, t0 + 3s, false, {}, false, {}}, t0 + 3s},
      {"a look asked for now", {false, TimePoint{}, false, {}, false, {}}, TimePoint{}},
      {"a look under way: its result wakes the loop", {true, t0 + 3s, false, {}, false, {}}, std::nullopt},
      {"a look under way, a transfer ticking", {true, t0 + 3s, false, {}, true, t0 + 1s}, t0 + 1s},
      {"ticks before the look", {false, t0 + 15s, false, {}, true, t0 + 1s}, t0 + 1s},
      {"the look before the tick", {false, t0 + 1s, false, {}, true, t0 + 2s}, t0 + 1s},
      {"the bridge tried again first", {false, t0 + 15s, true, t0 + 10s, false, {}}, t0 + 10s},
      {"the bridge tried again after the look", {false, t0 + 2s, true, t0 + 10s, false, {}}, t0 + 2s},
      {"a running bridge is not tried", {true, {}, false, t0, false, {}}, std::nullopt},
      {"no tick outside a transfer", {true, {}, false, {}, false, t0}, std::nullopt},
      {"all three", {false, t0 + 5s, true, t0 + 4s, true, t0 + 6s}, t0 + 4s},
  };
  for (const row& r : rows) EXPECT_EQ(nextWake(r.in), r.want) << r.what;
}

}  // namespace
}  // namespace ombrel::app
