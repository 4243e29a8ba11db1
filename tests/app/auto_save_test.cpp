// When the automatic save starts: one save per finding of the logger, none
// while the bridge is busy, a failed one again a minute on while found or at
// the next finding, a stopped one only at the next finding, one that gave
// way to the site as soon as the bridge is idle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/auto_save.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;
using app::autoSaveEnd;
using app::autoSaveSchedule;

// One step of a case: what the controller sees at a time (seconds from the
// start), or the end of the running save; and whether a save is to start.
struct Step {
  enum class Kind { Seen, Ended, Enable, Disable };
  Kind what;
  bool found = false;
  bool busy = false;
  autoSaveEnd how = autoSaveEnd::Saved;
  int at = 0;
  bool starts = false;
};

Step found(int at, bool starts) { return {Step::Kind::Seen, true, false, autoSaveEnd::Saved, at, starts}; }
Step lost(int at) { return {Step::Kind::Seen, false, false, autoSaveEnd::Saved, at, false}; }
Step busy(int at) { return {Step::Kind::Seen, false, true, autoSaveEnd::Saved, at, false}; }
Step end(autoSaveEnd how, int at) { return {Step::Kind::Ended, false, false, how, at, false}; }
Step on() { return {Step::Kind::Enable}; }
Step off() { return {Step::Kind::Disable}; }

TEST(AutoSaveSchedule, OneSavePerFinding) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"found at start", {on(), found(0, true), end(autoSaveEnd::Saved, 5), found(8, false), found(100, false)}},
      {"found after it had not been",
       {on(), lost(0), lost(2), found(4, true), end(autoSaveEnd::Saved, 6), found(9, false)}},
      {"gone and back: a save for the new finding",
       {on(), found(0, true), end(autoSaveEnd::Saved, 2), lost(5), found(8, true)}},
      {"a busy phase is not a loss", {on(), found(0, true), end(autoSaveEnd::Saved, 2), busy(3), found(9, false)}},
      {"never while the bridge is busy", {on(), busy(0), busy(4), found(6, true)}},
      {"not a second one while the first runs", {on(), found(0, true), found(3, false), found(200, false)}},
      {"off: nothing", {found(0, false), lost(3), found(5, false)}},
      {"switched on while found: that finding's save",
       {found(0, false), on(), found(1, true), end(autoSaveEnd::Saved, 2), found(4, false)}},
      {"switched off and on again while found: a save again",
       {on(), found(0, true), end(autoSaveEnd::Saved, 2), off(), found(3, false), on(), found(4, true)}},
      {"failed: again a minute on while found",
       {on(), found(0, true), end(autoSaveEnd::Retry, 10), found(40, false), found(69, false), found(70, true),
        end(autoSaveEnd::Retry, 71), found(100, false), found(131, true)}},
      {"failed: again at the next finding, before the minute",
       {on(), found(0, true), end(autoSaveEnd::Retry, 10), lost(12), found(15, true), end(autoSaveEnd::Saved, 16),
        found(80, false)}},
      {"stopped: not a minute on, only at the next finding",
       {on(), found(0, true), end(autoSaveEnd::Stopped, 10), found(75, false), found(500, false), lost(501),
        found(502, true)}},
      {"gave way to the site: goes on once the bridge is idle",
       {on(), found(0, true), end(autoSaveEnd::Yielded, 3), busy(3), busy(9), found(12, true),
        end(autoSaveEnd::Saved, 15), found(20, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    autoSaveSchedule s(60s);
    const util::Clock::TimePoint start{};
    int i = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE("step " + std::to_string(i++));
      const util::Clock::TimePoint now = start + std::chrono::seconds(step.at);
      switch (step.what) {
        case Step::Kind::Enable:
          s.enable(true);
          break;
        case Step::Kind::Disable:
          s.enable(false);
          break;
        case Step::Kind::Ended:
          ASSERT_TRUE(s.running());
          s.ended(step.how, now);
          EXPECT_FALSE(s.running());
          break;
        case Step::Kind::Seen:
          EXPECT_EQ(s.due(step.found, step.busy, now), step.starts);
          break;
      }
    }
  }
}

}  // namespace
}  // namespace ombrel::test
