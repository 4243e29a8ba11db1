/*
 * Checks what a State shows to the user (tag, icon, headline, detail, percentage, last line), the
 * functions that word a time left, a save or a folder, and the RateMeter that estimates the
 * seconds left. The State tests fill in values by hand through small helpers and compare the
 * finished strings, so a reworded sentence fails here. Tables of cases run through one loop that
 * names the failing row. In the RateMeter tests the order of calls matters, because each report is
 * measured against the ones the meter has already taken in.
 */
#include "app/state.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <utility>

#include "util/product.h"

namespace ombrel::app {
namespace {

using std::chrono::seconds;

// Expected texts follow util::SiteHost through this string instead of spelling out the host.
const std::string kSite(util::SiteHost);

// Every field but the phase keeps its default, so a test sets only what it is about.
State inPhase(Phase phase) {
  State s;
  s.Phase = phase;
  return s;
}

// Both counts are in bytes and go in unchecked, so a total of zero or less can be tested too. The
// name is fixed because the expected headlines spell it out.
State downloading(std::int64_t received, std::int64_t total) {
  State s = inPhase(Phase::Downloading);
  s.Transfer = {"a_0001.xrz", received, total};
  return s;
}

// The moment at hour:minute:30 local time on an ordinary day.
std::chrono::system_clock::time_point localAt(int hour, int minute) {
  // tm counts years from 1900 and months from 0, so this is 15 March 2024.
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 15;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // Half a minute past shows that LastLine cuts to the minute: rounding would turn 23:59:30 into
  // 00:00.
  tm.tm_sec = 30;
  // Lets mktime work out whether daylight saving time holds on that day. A fixed 0 could move the
  // hour by one in some time zones, and the expected "09:07" would not match.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// The record is const and shared between copies of a State, so a test changes an outcome by
// putting a new record in its place.
std::shared_ptr<const logger::Outcome> outcome(std::string text, bool failed,
                                               std::chrono::system_clock::time_point at) {
  return std::make_shared<const logger::Outcome>(logger::Outcome{std::move(text), failed, at});
}

// Runs each phase twice, as it is and then with Stopping set, to show that a stop outranks the
// phase's own words but leaves the icon alone.
TEST(State, EveryPhaseHasItsTagIconAndWords) {
  struct Case {
    Phase phase;
    const char* tag;
    icon::Kind icon;
    bool busy;
    std::string headline;
    std::string detail;
  };
  // The last row casts a number instead of naming a phase and expects exactly what Starting gives,
  // so such a value must fall back to harmless words and an idle icon.
  const Case cases[] = {
      {Phase::Starting, "starting", icon::Kind::Idle, false, "Starting\u2026", ""},
      {Phase::BridgeFailed, "bridge-failed", icon::Kind::Failed, false, "Could not start the link for " + kSite,
       "Port 47815 is taken."},
      {Phase::Waiting, "waiting", icon::Kind::Idle, false, "Waiting for a MyChron",
       "Join the MyChron's Wi-Fi (AiM-MYC5- and its serial number) to download."},
      {Phase::Silent, "silent", icon::Kind::Idle, false, "No MyChron answering",
       "This PC is on 10.0.0.7, but nothing answers there as a MyChron. Check the logger is on with Menu > "
       "Wi-Fi set to AUTO or ON, and that Race Studio is closed: the MyChron takes one connection at a time."},
      {Phase::Found, "found", icon::Kind::Found, false, "MyChron found at 10.0.0.1",
       "On " + kSite + ", choose Download from MyChron (WiFi), or save new sessions here."},
      {Phase::Working, "working", icon::Kind::Working, true, "Talking to the MyChron\u2026", ""},
      {Phase::Downloading, "downloading", icon::Kind::Working, true, "Downloading a_0001.xrz: 50%", "512 KB of 1.0 MB"},
      {static_cast<Phase>(7), "starting", icon::Kind::Idle, false, "Starting\u2026", ""},
  };
  for (const Case& c : cases) {
    // Every phase-specific field is filled in: only its own phase may show it.
    State s = inPhase(c.phase);
    s.Why = "Port 47815 is taken.";
    s.ThisMac = "10.0.0.7";
    s.Address = "10.0.0.1";
    // 524288 is exactly half of 1048576, which gives 50%, and with units of 1024 it reads 512 KB
    // of 1.0 MB.
    if (c.phase == Phase::Downloading) s.Transfer = {"a_0001.xrz", 524288, 1048576};
    // Names the row when a check fails. The first and last rows share the tag "starting", so that
    // one can mean either.
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(s.Tag(), c.tag);
    EXPECT_EQ(s.Icon(), c.icon);
    EXPECT_EQ(s.Busy(), c.busy);
    EXPECT_EQ(s.Found(), c.phase == Phase::Found);
    EXPECT_EQ(s.Headline(), c.headline);
    EXPECT_EQ(s.Detail("this PC"), c.detail);

    // Stopping changes the words in every phase, never the icon.
    s.Stopping = true;
    EXPECT_EQ(s.Headline(), "Stopping\u2026");
    EXPECT_EQ(s.Detail("this PC"), "The MyChron lets go at the end of the piece it is sending.");
    EXPECT_EQ(s.Icon(), c.icon);
  }
}

// The machine word opens the sentence here, so its first letter is raised. The lengths given to
// substr, 28 and 15, are those of the expected beginnings.
TEST(State, SilentDetailCapitalisesTheMachineWord) {
  State s = inPhase(Phase::Silent);
  s.ThisMac = "10.0.0.7";
  EXPECT_EQ(s.Detail("this computer").substr(0, 28), "This computer is on 10.0.0.7");
  // An empty word has no first letter to raise: the sentence then begins with the space that
  // follows the word.
  EXPECT_EQ(s.Detail("").substr(0, 15), " is on 10.0.0.7");
}

// SecondsLeft is set by hand, so this covers the wording alone. 150 seconds is two and a half
// minutes and rounds up to 3.
TEST(State, DownloadingDetailAddsTheTimeLeft) {
  State s = downloading(1048576, 5242880);
  s.SecondsLeft = 30;
  EXPECT_EQ(s.Detail("this PC"), "1.0 MB of 5.0 MB, under a minute left");
  s.SecondsLeft = 150;
  EXPECT_EQ(s.Detail("this PC"), "1.0 MB of 5.0 MB, about 3 minutes left");
}

// Fixes which detail wins: a stop comes before a retry, and a retry before the byte counts. The
// headline keeps to the phase during a retry, so the percentage stays in view.
TEST(State, RetryDetailTellsTheAttemptAndTheError) {
  const link::RetryStatus retry{3, 8, "127.0.0.1 refused the connection on port 1."};
  State working = inPhase(Phase::Working);
  working.Retry = retry;
  EXPECT_EQ(working.Headline(), "Talking to the MyChron\u2026");
  EXPECT_EQ(working.Detail("this PC"),
            "Reconnecting to the MyChron: attempt 3 of 8\u2026 127.0.0.1 refused the connection on port 1.");
  State file = downloading(512, 1024);
  file.Retry = retry;
  EXPECT_EQ(file.Headline(), "Downloading a_0001.xrz: 50%");
  // The retry sentence is the same in both phases, and the 512 of 1024 bytes are left out of it.
  EXPECT_EQ(file.Detail("this PC"), working.Detail("this PC"));
  file.Stopping = true;  // a stop asked for says what happens next
  EXPECT_EQ(file.Detail("this PC"), "The MyChron lets go at the end of the piece it is sending.");
}

// The percentage is cut, not rounded, and held at 100: 999 of 1000 is 99, so 100 appears only once
// all bytes are in, and 1001 of 1000 is still 100. A total of zero or less gives no value. kMax is
// odd, so kMax / 2 falls just short of half and gives 49.
TEST(State, Percent) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t received, total;
    std::optional<int> percent;
  } cases[] = {
      {0, 1000, 0},          {999, 1000, 99},       {1000, 1000, 100},    {1001, 1000, 100}, {1, 3, 33},
      {524288, 1048576, 50}, {kMax / 2, kMax, 49},  {kMax - 1, kMax, 99},  // received x 100 would not fit in 64 bits
      {5, 0, std::nullopt},  {5, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(downloading(c.received, c.total).Percent(), c.percent) << c.received << " of " << c.total;
  }
  // Percent has no value for a total of 0, but the headline still needs a number and shows 0%.
  EXPECT_EQ(downloading(0, 0).Headline(), "Downloading a_0001.xrz: 0%");

  // The transfer is half done, yet outside Downloading there is no percentage.
  State working = inPhase(Phase::Working);
  working.Transfer = {"a_0001.xrz", 500, 1000};
  EXPECT_EQ(working.Percent(), std::nullopt);
}

// Below 60 seconds, negative values included, the wording is the same. From there it goes to the
// nearest minute with halves rounded up: 89 is one minute, 90 is two, 149 still two, 150 three.
// The largest value guards the rounding, since adding 30 before dividing by 60 would overflow.
TEST(State, TimeLeft) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {-5, "under a minute left"},
      {0, "under a minute left"},
      {59, "under a minute left"},
      {60, "about a minute left"},
      {89, "about a minute left"},
      {90, "about 2 minutes left"},
      {149, "about 2 minutes left"},
      {150, "about 3 minutes left"},
      {std::numeric_limits<std::int64_t>::max(), "about 153722867280912930 minutes left"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeLeft(c.seconds), c.text) << c.seconds;
}

// The skipped count matters only when nothing was saved: it then tells an empty logger from one
// whose sessions are all here already. With 1 saved, 0 or 4 skipped give the same sentence.
TEST(State, SavedSentence) {
  struct Case {
    std::int64_t saved, skipped;
    const char* text;
  } cases[] = {
      {0, 0, "The MyChron has no sessions."},
      {0, 3, "Nothing new: every session is already in Downloads > MyChron."},
      {1, 0, "Saved 1 new session to Downloads > MyChron."},
      {1, 4, "Saved 1 new session to Downloads > MyChron."},
      {2, 5, "Saved 2 new sessions to Downloads > MyChron."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SavedSentence(c.saved, c.skipped, "Downloads > MyChron"), c.text) << c.saved << "/" << c.skipped;
  }
  EXPECT_EQ(SavedSentence(3, 0, "kart > sessions"), "Saved 3 new sessions to kart > sessions.");
  EXPECT_EQ(SavedSentence(0, 2, "/srv"), "Nothing new: every session is already in /srv.");
}

// Without failures the summary reads like SavedSentence. Each failure adds a sentence of its own,
// in the order given, and when nothing was saved the failures stand alone, without an opening
// sentence.
TEST(State, SaveSummaryTellsEachSessionThatWasNotSaved) {
  const SessionFailure empty{.Name = "a_2.xrz", .Message = "The MyChron sent an empty file for a_2.xrz."};
  const SessionFailure folder{.Name = "a_4.xrz", .Message = "Could not save a_4.xrz: a folder is in the way."};
  const struct {
    std::int64_t saved, skipped;
    std::vector<SessionFailure> failed;
    const char* text;
  } cases[] = {
      {2, 1, {}, "Saved 2 new sessions to dl > MyChron."},
      {0, 3, {}, "Nothing new: every session is already in dl > MyChron."},
      {0, 0, {}, "The MyChron has no sessions."},
      {3,
       0,
       {empty},
       "Saved 3 new sessions to dl > MyChron. a_2.xrz was not saved: The MyChron sent an empty file "
       "for a_2.xrz."},
      {1,
       2,
       {empty, folder},
       "Saved 1 new session to dl > MyChron. a_2.xrz was not saved: The MyChron sent an empty "
       "file for a_2.xrz. a_4.xrz was not saved: Could not save a_4.xrz: a folder is in the way."},
      // Not "every session is already in": one is not.
      {0, 3, {empty}, "a_2.xrz was not saved: The MyChron sent an empty file for a_2.xrz."},
      {0, 0, {empty}, "a_2.xrz was not saved: The MyChron sent an empty file for a_2.xrz."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaveSummary(c.saved, c.skipped, c.failed, "dl > MyChron"), c.text) << c.text;
  }
}

// Both kinds of slash separate parts on every platform, and one at the end is ignored. A drive or
// root does not count as a part, so C:\MyChron has only one and is shown as the whole path.
TEST(State, FolderWordsAreTheLastTwoPartsOrThePath) {
  struct Case {
    const char* path;
    const char* words;
  } cases[] = {
      {"C:\\Users\\anna\\Downloads\\MyChron", "Downloads > MyChron"},
      {"/home/anna/Downloads/MyChron", "Downloads > MyChron"},
      {"/home/anna/T\u00e9l\u00e9chargements/MyChron", "T\u00e9l\u00e9chargements > MyChron"},
      {"/home/anna/kart/sessions/", "kart > sessions"},
      {"Z:\\tmp\\out", "tmp > out"},
      {"C:\\MyChron", "C:\\MyChron"},
      {"/MyChron", "/MyChron"},
      {"sessions", "sessions"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FolderWords(c.path), c.words) << c.path;
}

// Without an outcome the line is empty. A failed outcome is laid out just like a good one; only
// its text tells them apart.
TEST(State, LastLineIsTheLocalTimeAndTheText) {
  State s = inPhase(Phase::Found);
  EXPECT_EQ(s.LastLine(), "");
  s.Last = outcome("Done", false, localAt(9, 7));
  EXPECT_EQ(s.LastLine(), "09:07: Done");
  s.Last = outcome("Save stopped: no room.", true, localAt(23, 59));
  EXPECT_EQ(s.LastLine(), "23:59: Save stopped: no room.");
}

TEST(State, EqualComparesEveryFieldAndOutcomesByContent) {
  const auto at = localAt(9, 7);
  State base = downloading(10, 100);
  base.Last = outcome("Done", false, at);

  State copy = base;
  // A second record at another address: comparing the pointers would call these two states
  // different.
  copy.Last = std::make_shared<const logger::Outcome>(*base.Last);  // another record, same content
  EXPECT_TRUE(base.Equal(copy));

  // Each row changes one thing in a copy of base. The outcome rows read the old time from s.Last
  // before replacing it, so that only the named part differs.
  struct Case {
    const char* change;
    void (*apply)(State&);
  } cases[] = {
      {"phase", [](State& s) { s.Phase = Phase::Working; }},
      {"why", [](State& s) { s.Why = "x"; }},
      {"address", [](State& s) { s.Address = "x"; }},
      {"this mac", [](State& s) { s.ThisMac = "x"; }},
      {"name", [](State& s) { s.Transfer.Name = "a_0002.xrz"; }},
      {"received", [](State& s) { s.Transfer.Received = 11; }},
      {"total", [](State& s) { s.Transfer.Total = 101; }},
      {"no outcome", [](State& s) { s.Last = nullptr; }},
      {"outcome text", [](State& s) { s.Last = outcome("Other", false, s.Last->At); }},
      {"outcome failed", [](State& s) { s.Last = outcome("Done", true, s.Last->At); }},
      {"outcome time", [](State& s) { s.Last = outcome("Done", false, s.Last->At + seconds(1)); }},
      {"stopping", [](State& s) { s.Stopping = true; }},
      {"seconds left", [](State& s) { s.SecondsLeft = 30; }},
      {"retry",
       [](State& s) {
         s.Retry = link::RetryStatus{2, 8, "x."};
       }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row keeps earlier changes from hiding a comparison that ignores this
    // one.
    State other = base;
    c.apply(other);
    // Checked both ways round, which also puts the missing outcome on either side.
    EXPECT_FALSE(base.Equal(other)) << c.change;
    EXPECT_FALSE(other.Equal(base)) << c.change;
  }
  // Neither state has an outcome here, so two null pointers must compare equal without being
  // followed.
  EXPECT_TRUE(State{}.Equal(State{}));
}

// Each test gets a meter of its own, as GoogleTest builds a new fixture object per test. Times are
// handed in, so nothing here sleeps.
class RateMeterTest : public ::testing::Test {
 protected:
  // `at` counts from t0, not from the previous report. It cannot express "no transfer"; for that a
  // test passes a null pointer to the meter itself.
  std::optional<std::int64_t> feed(const char* name, std::int64_t received, std::int64_t total, seconds at) {
    link::TransferProgress p{name, received, total};
    return meter.SecondsLeft(&p, t0 + at);
  }

  RateMeter meter;
  // Well away from the clock's zero, so that no report is ever timed at a default time point.
  const RateMeter::Clock::time_point t0 = RateMeter::Clock::time_point{} + std::chrono::hours(1000);
};

// The rate is the bytes gained since the first report over the time since then. At 20 s that is
// 2,000,000 bytes in 20 s, so 3,000,000 more take 30 s. The last two reports alone would give 22,
// and counting the first 1,000,000 as gained would give 20.
TEST_F(RateMeterTest, EstimatesFromTheAverageSinceTheFirstReport) {
  EXPECT_EQ(feed("a.xrz", 1000000, 6000000, seconds(0)), std::nullopt);  // starts the meter
  EXPECT_EQ(feed("a.xrz", 1500000, 6000000, seconds(9)), std::nullopt);  // under 10 s
  EXPECT_EQ(feed("a.xrz", 3000000, 6000000, seconds(20)), 30);           // 100,000 B/s, 3 MB to go
  EXPECT_EQ(feed("a.xrz", 3000000, 6090000, seconds(20)), 30);           // 30.9 s, cut to whole seconds

  State s = downloading(3000000, 6000000);
  s.SecondsLeft = 30;
  EXPECT_EQ(s.Detail("this PC"), "2.9 MB of 5.7 MB, under a minute left");
}

// The second report is well past the 10 s minimum, so it is the missing gain that withholds the
// estimate: a rate of zero has no time left to give.
TEST_F(RateMeterTest, NothingGainedGivesNoEstimate) {
  EXPECT_EQ(feed("a.xrz", 500, 1000, seconds(0)), std::nullopt);
  EXPECT_EQ(feed("a.xrz", 500, 1000, seconds(30)), std::nullopt);
}

TEST_F(RateMeterTest, RestartsForANewFileAStartOverOrAnEnd) {
  ASSERT_EQ(feed("a.xrz", 0, 6000000, seconds(0)), std::nullopt);
  ASSERT_EQ(feed("a.xrz", 2000000, 6000000, seconds(20)), 40);

  // Another file: the meter starts again from its first report.
  EXPECT_EQ(feed("b.xrz", 2000000, 6000000, seconds(21)), std::nullopt);
  EXPECT_EQ(feed("b.xrz", 3000000, 6000000, seconds(30)), std::nullopt);  // 9 s into b
  EXPECT_EQ(feed("b.xrz", 3000000, 6000000, seconds(31)), 30);            // 1 MB in 10 s

  // The logger resent from 0: measured from there, not from b's first report.
  EXPECT_EQ(feed("b.xrz", 0, 6000000, seconds(40)), std::nullopt);
  // 1,500,000 bytes in the 15 s since the restart is 100,000 B/s, with 4,500,000 to go.
  EXPECT_EQ(feed("b.xrz", 1500000, 6000000, seconds(55)), 45);

  // No transfer, or one without a total, resets the meter.
  EXPECT_EQ(meter.SecondsLeft(nullptr, t0 + seconds(56)), std::nullopt);
  // Starts the meter anew. Had it still counted from the report at 40 s, there would be an
  // estimate here.
  EXPECT_EQ(feed("b.xrz", 1600000, 6000000, seconds(70)), std::nullopt);
  EXPECT_EQ(feed("b.xrz", 1700000, 0, seconds(80)), std::nullopt);
  EXPECT_EQ(feed("b.xrz", 2700000, 6000000, seconds(90)), std::nullopt);
  // Measured from the report at 90 s. Without the reset at 80 s it would count from 70 s, at
  // 70,000 B/s, and give 32.
  EXPECT_EQ(feed("b.xrz", 3700000, 6000000, seconds(100)), 23);  // 100,000 B/s, 2.3 MB to go
}

}  // namespace
}  // namespace ombrel::app
