// The headless mode's lines: the state text, the save and note lines, and
// the printer fed a run of States.
#include "cli/headless.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "util/product.h"
#include "support/files.h"
#include "support/manual_clock.h"

namespace ombrel::cli {
namespace {

using app::Phase;

// The address is filled in for Found alone, where the printed line shows it.
app::State inPhase(Phase phase) {
  app::State s;
  s.Phase = phase;
  if (phase == Phase::Found) s.Address = "127.0.0.1";
  return s;
}

app::State downloading(std::int64_t received, std::int64_t total, bool stopping = false) {
  app::State s = inPhase(Phase::Downloading);
  s.Transfer = {"a_0001.xrz", received, total};
  s.Stopping = stopping;
  return s;
}

// Works on a copy of the given state, so a retry can be laid over any phase while its transfer and
// stopping flag are kept.
app::State reconnecting(app::State s, std::int64_t attempt) {
  s.Retry = link::RetryStatus{attempt, 8, "The MyChron went quiet."};
  return s;
}

TEST(HeadlessText, StateSaveAndNoteLines) {
  // Percentages are cut, not rounded, and capped: 419 of 1000 gives 41%, and 1001 of 1000 gives
  // 100%. A total of 0 has no percentage, so the number is left out. Reconnecting comes before
  // stopping when both apply.
  struct StateCase {
    app::State state;
    std::string text;
  } states[] = {
      {inPhase(Phase::Starting), "starting"},
      {inPhase(Phase::BridgeFailed), "bridge-failed"},
      {inPhase(Phase::Found), "found"},
      {inPhase(Phase::Working), "working"},
      {downloading(419, 1000), "downloading 41%"},
      {downloading(1001, 1000), "downloading 100%"},
      {downloading(0, 0), "downloading"},
      {downloading(500, 1000, true), "downloading 50% stopping"},
      {reconnecting(inPhase(Phase::Working), 2), "working reconnecting 2 of 8"},
      {reconnecting(downloading(450, 1000, true), 3), "downloading 45% reconnecting 3 of 8 stopping"},
  };
  for (const StateCase& c : states) EXPECT_EQ(stateText(c.state), c.text);

  // The counts come from the result itself: two paths in the list make "saved 2", and the 4 is the
  // skipped count. A failed result still reports how many files were saved before it broke off.
  app::SaveResult done{app::SaveKind::Done, "/d", {"/d/a.xrz", "/d/b.xrz"}, 4, "", ""};
  app::SaveResult busy{app::SaveKind::Busy, "/d", {}, 0, "", ""};
  app::SaveResult failed{app::SaveKind::Failed, "/d", {"/d/a.xrz"}, 0, "The MyChron stopped answering.", ""};
  EXPECT_EQ(saveLine(done), "save: saved 2, skipped 4");
  EXPECT_EQ(saveLine(busy), "save: busy");
  EXPECT_EQ(saveLine(failed), "save: failed after 1: The MyChron stopped answering.");
  // Sessions that failed on their own do not turn a Done result into a failed one; they are
  // counted and appended. Their messages keep their full stops and are parted by a space.
  app::SaveResult partly = done;
  partly.Failures = {{.Name = "c.xrz", .Message = "The MyChron sent an empty file for c.xrz."},
                     {.Name = "d.xrz", .Message = "Could not save d.xrz: Permission denied."}};
  EXPECT_EQ(saveLine(partly),
            "save: saved 2, skipped 4, failed 2: c.xrz: The MyChron sent an empty file for c.xrz. d.xrz: Could not "
            "save d.xrz: Permission denied.");

  // A null outcome still gives a line, with nothing after the prefix.
  EXPECT_EQ(noteLine(nullptr), "note: ");
  EXPECT_EQ(noteLine(std::make_shared<const logger::Outcome>(logger::Outcome{"Saved.", false, {}})), "note: Saved.");
}

// Gives each test its own temporary file to print into, so the output can be compared as a whole.
class HeadlessPrinter : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(out_, nullptr); }
  // TearDown runs even when the assertion in SetUp fails, so the file may be null here. Closing it
  // also deletes it.
  void TearDown() override {
    if (out_) std::fclose(out_);
  }
  std::string printed() { return test::readStream(out_); }

  std::FILE* out_ = std::tmpfile();
};

TEST_F(HeadlessPrinter, PrintsChangesOnlyAndStartsTheSaveOnce) {
  test::ManualClock clock;
  int saves = 0;
  // The callback only counts the saves asked for. The test reports the end of a save itself
  // through OnSaved, and until then the printer takes the save as running.
  headlessPrinter p(
      out_, [&] { ++saves; }, clock, std::chrono::seconds(60));
  // 15 of 1000 is 1%, the same as the state before it in the run, so only the time estimate
  // differs and no new line may appear.
  app::State estimated = downloading(15, 1000);
  estimated.SecondsLeft = 40;
  // Thirteen states give ten lines. 9 of 1000 is still 0%, the estimate changes nothing shown, and
  // 25 of 1000 is still 2%; those three are dropped.
  for (const app::State& s : {inPhase(Phase::Waiting), inPhase(Phase::Found), inPhase(Phase::Working),
                              downloading(0, 1000), downloading(9, 1000), downloading(10, 1000), estimated,
                              downloading(20, 1000, true), downloading(25, 1000, true), downloading(30, 1000, true),
                              inPhase(Phase::Found), inPhase(Phase::Waiting), inPhase(Phase::Found)}) {
    p.OnState(s);
  }
  const std::string site(util::SiteHost);
  EXPECT_EQ(printed(),
            "state: waiting: Waiting for a MyChron\n"
            "state: found: MyChron found at 127.0.0.1\n"
            "state: working: Talking to the MyChron\u2026\n"
            "state: downloading 0%: Downloading a_0001.xrz: 0%\n"
            "state: downloading 1%: Downloading a_0001.xrz: 1%\n"
            "state: downloading 2% stopping: Stopping\u2026\n"
            "state: downloading 3% stopping: Stopping\u2026\n"
            "state: found: MyChron found at 127.0.0.1\n"
            "state: waiting: Waiting for a MyChron\n"
            "state: found: MyChron found at 127.0.0.1\n");
  // Found comes three times, but no OnSaved has ended the first save, so no other may start.
  EXPECT_EQ(saves, 1);

  p.OnSaved({app::SaveKind::Done, "/d", {"/d/a.xrz"}, 0, "", ""},
            std::make_shared<const logger::Outcome>(
                logger::Outcome{"Saved 1 new session to Downloads > MyChron.", false, {}}));
  EXPECT_TRUE(printed().ends_with("save: saved 1, skipped 0\nnote: Saved 1 new session to Downloads > MyChron.\n"));
}

// A save that did not go through is started again: at once when the logger
// is found again after it was lost, else once a minute while it stays found.
TEST_F(HeadlessPrinter, SaveThatDidNotGoThroughIsStartedAgain) {
  using namespace std::chrono_literals;
  test::ManualClock clock;
  int saves = 0;
  headlessPrinter p(
      out_, [&] { ++saves; }, clock, 60s);
  const app::SaveResult failed{app::SaveKind::Failed, "/d", {}, 0, "The MyChron went quiet.", ""};
  const app::SaveResult busy{app::SaveKind::Busy, "/d", {}, 0, "", ""};
  const app::SaveResult done{app::SaveKind::Done, "/d", {"/d/a.xrz"}, 0, "", ""};

  // The first finding starts a save at once, without waiting for a tick.
  p.OnState(inPhase(Phase::Found));
  EXPECT_EQ(saves, 1);
  p.OnState(inPhase(Phase::Working));
  p.OnState(inPhase(Phase::Waiting));  // lost during the save: it is the save's own failure
  // The minute until the next try counts from this result, not from the start of the save.
  p.OnSaved(failed, nullptr);
  p.OnState(inPhase(Phase::Found));
  EXPECT_EQ(saves, 1) << "found again right after the failure is the same finding";

  // Staying found, busy phases included: again a minute after the failure.
  clock.Advance(30s);
  p.OnState(downloading(10, 100));
  p.OnState(inPhase(Phase::Found));
  clock.Advance(29s);
  // 59 seconds after the failure, one short of the interval; the tick a second later starts the
  // save.
  p.OnTick();
  EXPECT_EQ(saves, 1);
  clock.Advance(1s);
  p.OnTick();
  EXPECT_EQ(saves, 2);
  p.OnTick();
  EXPECT_EQ(saves, 2) << "one save at a time";
  // Busy counts as not gone through, just like a failure, so the save stays due.
  p.OnSaved(busy, nullptr);

  // Lost and found again: at once.
  clock.Advance(5s);
  // This loss comes after the save's result, unlike the earlier one during the save. That makes
  // the next Found a new finding, which starts a save only 5 seconds after the busy result,
  // without the minute's wait.
  p.OnState(inPhase(Phase::Silent));
  p.OnTick();
  EXPECT_EQ(saves, 2) << "not while the logger is lost";
  p.OnState(inPhase(Phase::Found));
  EXPECT_EQ(saves, 3);
  p.OnSaved(done, nullptr);

  // Gone through: never again in this run.
  p.OnState(inPhase(Phase::Waiting));
  p.OnState(inPhase(Phase::Found));
  // Twice the retry interval, and a fresh finding before it: either would start a save again had
  // the last one not been Done.
  clock.Advance(120s);
  p.OnTick();
  EXPECT_EQ(saves, 3);
  // Ticks and the start of a save print nothing. A save line is followed by its note line even
  // when the outcome was null.
  EXPECT_EQ(printed(),
            "state: found: MyChron found at 127.0.0.1\n"
            "state: working: Talking to the MyChron\u2026\n"
            "state: waiting: Waiting for a MyChron\n"
            "save: failed after 0: The MyChron went quiet.\n"
            "note: \n"
            "state: found: MyChron found at 127.0.0.1\n"
            "state: downloading 10%: Downloading a_0001.xrz: 10%\n"
            "state: found: MyChron found at 127.0.0.1\n"
            "save: busy\n"
            "note: \n"
            "state: silent: No MyChron answering\n"
            "state: found: MyChron found at 127.0.0.1\n"
            "save: saved 1, skipped 0\n"
            "note: \n"
            "state: waiting: Waiting for a MyChron\n"
            "state: found: MyChron found at 127.0.0.1\n");
}

TEST_F(HeadlessPrinter, WithoutAFolderNothingIsSaved) {
  test::ManualClock clock;
  // The empty callback means there is nothing to start, so Found must be printed without calling
  // it. The repeated Found adds no second line.
  headlessPrinter p(out_, {}, clock, std::chrono::seconds(60));
  p.OnState(inPhase(Phase::Found));
  p.OnState(inPhase(Phase::Found));
  EXPECT_EQ(printed(), "state: found: MyChron found at 127.0.0.1\n");
}

}  // namespace
}  // namespace ombrel::cli
