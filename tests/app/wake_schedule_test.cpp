/*
 * Checks the two functions that time the app's loop: nextWake picks the moment it must wake, and
 * nextLookWait says how long to wait after a look for the logger. The first depends on its inputs
 * alone, so its rows stand apart. The second updates a count handed from call to call, so its rows
 * form one run whose order matters.
 */
#include "app/wake_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;
using TimePoint = util::Clock::TimePoint;

// A bridge or tick time counts only while the flag before it is set; the save's retry counts
// whenever it has a value. Rows with a time but no flag show that a leftover time wakes nothing.
TEST(NextWake, TheEarliestOfWhatIsDueAndNothingWhenNothingIs) {
  const TimePoint t0{1000s};
  struct row {
    const char* what;
    wakeInputs in;
    std::optional<TimePoint> want;
  };
  const row rows[] = {
      {"nothing due: the looks wake the loop themselves", {false, {}, false, {}, std::nullopt}, std::nullopt},
      {"a transfer ticking", {false, {}, true, t0 + 1s, std::nullopt}, t0 + 1s},
      {"the bridge tried again", {true, t0 + 10s, false, {}, std::nullopt}, t0 + 10s},
      {"the bridge tried again before the tick", {true, t0 + 1s, true, t0 + 2s, std::nullopt}, t0 + 1s},
      {"a running bridge is not tried", {false, t0, false, {}, std::nullopt}, std::nullopt},
      {"no tick outside a transfer", {false, {}, false, t0, std::nullopt}, std::nullopt},
      {"an automatic save tried again", {false, {}, false, {}, t0 + 60s}, t0 + 60s},
      {"the save's retry before the bridge's", {true, t0 + 10s, false, {}, t0 + 5s}, t0 + 5s},
      {"all three", {true, t0 + 4s, true, t0 + 6s, t0 + 5s}, t0 + 4s},
  };
  for (const row& r : rows) EXPECT_EQ(nextWake(r.in), r.want) << r.what;
}

// OnDeviceNetwork follows from thisMac, so a row cannot contradict itself about being on the
// logger's network.
logger::DeviceSighting seen(const char* keepalive, std::optional<std::string> thisMac, bool found = false) {
  logger::DeviceSighting s;
  s.Keepalive = keepalive;
  s.ThisMac = std::move(thisMac);
  s.OnDeviceNetwork = s.ThisMac.has_value();
  s.Found = found;
  return s;
}

// One run of looks through the schedule, each row the look's result and the
// wait it sets, the count carried from row to row.
TEST(NextLookWait, FollowsTheScheduleAndStartsTheSilentCountAfreshOnAnotherNetwork) {
  struct row {
    const char* what;
    logger::DeviceSighting sighting;
    link::Duration wait;
  };
  // Four silent looks in a row on one network wait 3 s each; from the fifth it is 15 s. The row
  // after "greeted" would be such a fifth look had the count run on, and so would "silent 4 on it"
  // without the break off the network. In the greeted row, found outweighs a keepalive that is
  // silent.
  const std::vector<row> rows = {
      {"found", seen("answering", std::nullopt, true), 3s},
      {"silent 1", seen("silent", "10.0.0.2"), 3s},
      {"silent 2", seen("silent", "10.0.0.2"), 3s},
      {"silent 3", seen("silent", "10.0.0.2"), 3s},
      {"silent 4", seen("silent", "10.0.0.2"), 3s},
      {"silent 5: less often", seen("silent", "10.0.0.2"), 15s},
      {"silent 6", seen("silent", "10.0.0.2"), 15s},
      {"another network: afresh", seen("silent", "10.0.0.3"), 3s},
      {"off the network: 2 s", seen("not-checked", std::nullopt), 2s},
      {"back on it: afresh", seen("silent", "10.0.0.3"), 3s},
      {"silent 2 on it", seen("silent", "10.0.0.3"), 3s},
      {"silent 3 on it", seen("silent", "10.0.0.3"), 3s},
      {"silent 4 on it", seen("silent", "10.0.0.3"), 3s},
      {"greeted on the same network: the count ends", seen("silent", "10.0.0.3", true), 3s},
      {"silent 1 again", seen("silent", "10.0.0.3"), 3s},
      {"in use (a download): found", seen("in-use", "10.0.0.3", true), 3s},
  };
  // Declared outside the loop so the count carries over; the macro evaluates the call, which
  // changes it, once per row.
  lookCount count;
  for (const row& r : rows) EXPECT_EQ(nextLookWait(count, r.sighting), r.wait) << r.what;
  // The last look found the logger, which clears the count but leaves the network on record.
  EXPECT_EQ(count.silentLooks, 0);
  EXPECT_EQ(count.network, "10.0.0.3");
}

}  // namespace
}  // namespace ombrel::app
