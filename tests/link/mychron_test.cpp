/*
 * Runs the logger client against a simulated MyChron or a port that refuses connections, and
 * checks three things: the bytes or error returned, the log lines, and what the simulator
 * recorded. Each simulator test puts its files and faults in the options before starting it,
 * because the client is configured from the running simulator. Where waits or stalls are tested,
 * the operation runs in a second thread on a hand-moved clock. The test must then see the client
 * waiting before it advances that clock, or the deadline would be taken from the later time. The
 * last test needs no logger and checks the zlib helpers.
 */
#include "link/mychron.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <future>
#include <thread>

#include "support/link_fakes.h"
#include "util/log.h"
#include "util/text.h"
#include "mychron-sim/simulator.h"
#include "support/log_capture.h"
#include "support/logger.h"
#include "support/surroundings.h"

namespace ombrel::link {
namespace {

using namespace std::chrono_literals;
using namespace test;
using ombrel::test::logCapture;

// Cancels a session client when a test leaves early, so that a wait the test
// meant to end by hand does not hold the test up for ever.
struct cancelOnExit {
  // Held by reference, so the guard must be declared after the client. The tests also declare it
  // after the std::async future, whose destructor blocks until the operation ends. Locals are
  // destroyed in reverse order, so the cancel comes first and that block can finish.
  MyChron& m;
  ~cancelOnExit() { m.Cancel(); }
};

// Builds the two kinds of peer the tests talk to: a simulator with chosen files and faults, and a
// port where no connection succeeds.
class MyChronTest : public ::testing::Test {
 protected:
  std::unique_ptr<sim::Simulator> Start(sim::Options o) { return ombrel::test::startSimulator(std::move(o)); }
  // The time-outs are fractions of a second so that fault tests end soon. A test that needs
  // another limit changes the returned Config before it makes the client.
  static Config ConfigFor(const sim::Simulator& s, std::int64_t attempts = 3) {
    return ombrel::test::clientConfig(
        s, {.frame = 800ms, .connect = 500ms, .attempts = attempts, .keepaliveStall = 400ms});
  }
  // A logger at a port that refuses every connection while the test runs.
  Config Refusing(std::int64_t attempts, Duration delay) const {
    Config c;
    c.DeviceHost = "127.0.0.1";
    c.TCPPort = refused_.Port();
    // Nothing answers on this port, so the keepalive never hears a first reply and cannot report a
    // stall. The refused connection is then the only failure the client can give.
    c.KeepalivePort = test::closedUdpPort();
    c.ConnectTimeout = 300ms;
    c.FrameTimeout = 300ms;
    c.RetryDelay = delay;
    c.Attempts = attempts;
    return c;
  }
  // The length served is that of the session's data, which can differ from the size asked for
  // here, so tests take it from data.size(). The piece size sets the offsets at which the client
  // acknowledges: 4096, 8192 and so on by default.
  static sim::Options WithFile(std::size_t size, std::size_t piece = 4096) {
    sim::Options o;
    o.pieceSize = piece;
    o.sessions.push_back(ombrel::test::madeSession("a_0001.xrz", size, 11));
    return o;
  }

  // A member and not a local of Refusing, because the port has to go on refusing after the Config
  // has been returned and the client starts to connect.
  RefusedPort refused_;
};

// Shows that bytes received before a drop are kept, including those of a piece cut off in the
// middle, and that the second connection asks only for the rest.
TEST_F(MyChronTest, ADroppedDownloadResumesAtTheByteItStopped) {
  auto o = WithFile(300000);
  auto want = o.sessions[0].data;
  // The drop at byte 40,000 has to fall well inside the file, or there would be nothing left to
  // resume.
  ASSERT_GT(want.size(), 100000u);
  o.faults.dropAfterBytes = 40000;
  auto s = Start(o);
  logCapture log;
  MyChron m(ConfigFor(*s), ombrel::test::around(util::RealClock()));
  std::vector<std::int64_t> held;
  auto got = m.Download({.Bytes = static_cast<std::int64_t>(want.size()), .Name = "a_0001.xrz"},
                        [&](std::int64_t h, std::int64_t) { held.push_back(h); });
  ASSERT_TRUE(got.has_value()) << got.error().Message;
  EXPECT_EQ(*got, want);
  sim::Record r = s->Seen();
  EXPECT_EQ(r.connections, 2);
  EXPECT_EQ(r.hellos, 2);
  EXPECT_EQ(r.paths, (std::vector<std::string>{"1:/mem/a_0001.xrz", "1:/mem/a_0001.xrz"}));
  // The acknowledgements climb without a restart; the second connection's
  // first one names byte 40,000.
  auto at = std::find(r.acks.begin(), r.acks.end(), 40000u);
  ASSERT_NE(at, r.acks.end());
  ASSERT_NE(at, r.acks.begin());
  // Nine whole pieces of 4096 make 36,864, the last acknowledgement before the drop. The other
  // 3,136 bytes belong to a piece that was cut short, and they still count towards the resume
  // offset.
  EXPECT_EQ(*(at - 1), 36864u);
  // Only the first connection starts at byte 0. A second zero would mean that the client had
  // thrown away what it held.
  EXPECT_EQ(std::count(r.acks.begin(), r.acks.end(), 0u), 1);
  EXPECT_TRUE(std::is_sorted(r.acks.begin(), r.acks.end()));
  EXPECT_EQ(m.LastTrace().Bytes, static_cast<std::int64_t>(want.size()));
  // The progress reported to the caller must not fall back when the connection is made again.
  EXPECT_TRUE(std::is_sorted(held.begin(), held.end()));
  EXPECT_EQ(log.lines("resuming").at(0),
            "[device] 1:/mem/a_0001.xrz: resuming at byte 40000 of " + std::to_string(want.size()));
  auto retry = log.lines("Reconnecting");
  ASSERT_EQ(retry.size(), 1u);
  EXPECT_EQ(retry[0].find("[device] WARNING: Downloading a_0001.xrz failed: The MyChron closed the connection"), 0u)
      << retry[0];
  EXPECT_NE(retry[0].find(". Reconnecting in 0.0 s (attempt 2 of 3)."), std::string::npos) << retry[0];
}

// The client asks for byte 40,000 and gets byte 0. It has to drop the 40,000 bytes it holds before
// taking the new ones, or the result would contain the start of the file twice.
TEST_F(MyChronTest, ALoggerThatRestartsFromZeroIsAccepted) {
  auto o = WithFile(200000);
  auto want = o.sessions[0].data;
  o.faults.dropAfterBytes = 40000;
  o.faults.restartOnResume = true;
  auto s = Start(o);
  logCapture log;
  MyChron m(ConfigFor(*s), ombrel::test::around(util::RealClock()));
  auto got = m.Download({.Name = "a_0001.xrz"}, nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().Message;
  EXPECT_EQ(*got, want);
  EXPECT_EQ(log.lines("did not resume"),
            std::vector<std::string>{"[device] WARNING: 1:/mem/a_0001.xrz: the MyChron did not resume at byte 40000; "
                                     "starting again from 0"});
}

TEST_F(MyChronTest, DropsAfterProgressCostNoAttempt) {
  // 3,000,000 bytes dropped every 96,775 bytes: 30 drops, 31 connections,
  // with the default 8 attempts.
  sim::Options o;
  o.pieceSize = 4096;
  sim::SessionFile f;
  f.name = "a_0001.xrk";
  f.data.resize(3000000);
  // A xorshift generator with a fixed seed gives the same bytes on every run. Their lack of a
  // short pattern lets the comparison below notice a piece that was repeated, lost or put in the
  // wrong place.
  std::uint32_t x = 2463534242u;
  for (std::uint8_t& b : f.data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  o.sessions.push_back(f);
  // Thirty connections bring 30 × 96,775 = 2,903,250 bytes. The remaining 96,750 are 25 fewer than
  // the next drop needs, so connection 31 completes the file.
  o.faults.dropAfterBytes = 96775;
  o.faults.dropEveryTime = true;
  auto s = Start(o);
  logCapture log;
  MyChron m(ConfigFor(*s, DefaultConfig().Attempts), ombrel::test::around(util::RealClock()));
  auto got = m.Download({.Bytes = 3000000, .Name = "a_0001.xrk"}, nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().Message;
  EXPECT_TRUE(*got == f.data);
  EXPECT_EQ(s->Seen().drops, 30);
  EXPECT_EQ(s->Seen().connections, 31);
  auto retries = log.lines("Reconnecting");
  ASSERT_EQ(retries.size(), 30u);
  // A connection that brought new bytes puts the count back, so its failure is always followed by
  // attempt 2. Without that, the eight attempts would be used up long before the thirtieth drop.
  for (const std::string& line : retries) {
    EXPECT_NE(line.find(". Reconnecting in 0.0 s (attempt 2 of 8)."), std::string::npos) << line;
  }
}

// The counterpart of the test above: when a connection gets no further than the ones before it,
// the count goes on rising and the download ends after the configured four attempts.
TEST_F(MyChronTest, AttemptsThatAddNothingUseUpTheBudget) {
  struct Case {
    const char* what;
    sim::Faults faults;
    DeviceErrorKind kind;
    int warnings;  // beyond the retry warnings
  };
  // Starts from default faults and lets the lambda set only the fields a case needs, so each row
  // of the table shows just what differs.
  auto faults = [](auto set) {
    sim::Faults f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"hung up before HELLO", faults([](sim::Faults& f) { f.refuseConnections = 1000; }), DeviceErrorKind::Dropped, 0},
      {"dropped before the first piece", faults([](sim::Faults& f) {
         f.dropAfterPieces = 0;
         f.dropEveryTime = true;
       }),
       DeviceErrorKind::Dropped, 0},
      {"starts again from 0 on every connection", faults([](sim::Faults& f) {
         f.dropAfterBytes = 40000;
         f.dropEveryTime = true;
         f.restartOnResume = true;
       }),
       DeviceErrorKind::Dropped, 3},
      {"answers every acknowledgement from 0", faults([](sim::Faults& f) { f.restartEveryAck = true; }),
       DeviceErrorKind::UnexpectedReply, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = WithFile(200000);
    o.faults = c.faults;
    auto s = Start(o);
    logCapture log;
    MyChron m(ConfigFor(*s, 4), ombrel::test::around(util::RealClock()));
    auto got = m.Download({.Name = "a_0001.xrz"}, nullptr);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Kind, c.kind) << got.error().Message;
    EXPECT_EQ(s->Seen().connections, 4);
    EXPECT_EQ(log.lines("Reconnecting").size(), 3u);
    // Four attempts give three retry warnings. In the two cases that restart from 0, connections
    // 2, 3 and 4 each add a warning that the logger did not resume, which makes six.
    EXPECT_EQ(log.lines("WARNING").size(), 3u + static_cast<std::size_t>(c.warnings)) << log.text();
    if (c.kind == DeviceErrorKind::UnexpectedReply) {
      // A start from 0 is accepted only as the first answer after a resume. Here piece one
      // arrives, byte 4096 is acknowledged, and data for byte 0 comes again, which is an error.
      EXPECT_EQ(got.error().Message, "The MyChron sent data for byte 0 when byte 4096 was asked for.");
    }
  }
}

TEST_F(MyChronTest, EveryAttemptNoticesAKeepaliveThatFellSilent) {
  // A 5S that answered the keepalive once, then stops answering it and goes
  // quiet on every connection: each attempt gives up after the stall rule
  // (keepalive silent, 2 s without a TCP byte on the clock, which here moves
  // only by hand), never after the frame time-out.
  auto o = WithFile(200000);
  o.faults.keepaliveAnswers = 1;
  o.faults.stallOnConnect = true;
  o.faults.stallEveryTime = true;
  auto s = Start(o);
  Config c = ConfigFor(*s, 2);
  // Far longer than the test should run, so that a frame time-out cannot be what ends an attempt.
  c.FrameTimeout = 60s;
  logCapture log;
  util::Verbose = true;  // the keepalive says when its first answer came
  ManualClock clock;
  MyChron m(c, ombrel::test::around(clock));
  auto downloaded = std::async(std::launch::async, [&] { return m.Download({.Name = "a_0001.xrz"}, nullptr); });
  cancelOnExit guard{m};
  // Both events must come before the clock moves. A keepalive answer heard after the step would
  // carry the new time and look fresh, and a HELLO sent after it would not have been waiting for 2
  // s.
  ASSERT_TRUE(eventually([&] { return log.has("[keepalive] first reply") && s->Seen().hellos == 1; }));
  clock.Advance(2001ms);  // the first connection's HELLO unanswered for over 2 s
  const auto due = clock.Now() + c.RetryDelay;
  // The client must already be in its retry wait. If the clock moved earlier, the client would add
  // the delay to the later time and wait for a step that never comes.
  ASSERT_TRUE(eventually([&] { return clock.Deadlines() == std::vector{due}; }));
  clock.Advance(c.RetryDelay);
  // The next keepalive starts from the answer the first one heard, so it is
  // silent from the start; the second connection gives up the same way.
  ASSERT_TRUE(eventually([&] { return s->Seen().hellos == 2; }));
  clock.Advance(2001ms);
  auto got = downloaded.get();
  util::Verbose = false;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Kind, DeviceErrorKind::Stalled);
  EXPECT_EQ(got.error().Message,
            "The MyChron stopped answering its keepalive while this helper was waiting for the reply to HELLO.");
  EXPECT_EQ(s->Seen().connections, 2);
  // The second keepalive heard nothing itself, so the second stall can only rest on the answer
  // passed on from the first.
  EXPECT_EQ(s->Seen().keepaliveAnswers, 1);
  EXPECT_EQ(log.lines("WARNING: Downloading a_0001.xrz failed: The MyChron stopped answering its keepalive").size(), 1u)
      << log.text();
}

TEST_F(MyChronTest, ANameTheRequestCannotCarryIsRefusedBeforeAnythingIsSent) {
  // "1:/mem/" and 24 characters fill the request's 31 bytes.
  const std::string fits = "abcdefghijklmnopqrst.xrz";
  const std::string tooLong = "endurance_race_sunday_0001.xrz";
  ASSERT_EQ(fits.size(), 24u);
  ASSERT_EQ(tooLong.size(), 30u);
  sim::Options o;
  o.sessions = {ombrel::test::madeSession(fits, 3000, 1), ombrel::test::madeSession(tooLong, 3000, 2)};
  auto s = Start(o);
  MyChron m(ConfigFor(*s), ombrel::test::around(util::RealClock()));
  // The long name still appears in the list. Only its download is refused.
  auto listed = m.ListSessions();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);

  auto refused = m.Download({.Name = tooLong}, nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Kind, DeviceErrorKind::NotFound);
  EXPECT_EQ(refused.error().Message,
            "The name endurance_race_sunday_0001.xrz is too long for the MyChron's file request: it carries names "
            "of up to 24 characters, and this one has 30.");
  EXPECT_EQ(refused.error().Advice(ombrel::test::commandWords()),
            "Sessions with shorter names can still be downloaded; this one has to be copied off the logger another "
            "way.");
  // The simulator records a list request as an empty path, so this single entry shows that no file
  // request was sent for the long name.
  EXPECT_EQ(s->Seen().paths, std::vector<std::string>{""});  // only the list was asked for

  auto got = m.Download({.Name = fits}, nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().Message;
  EXPECT_EQ(*got, o.sessions[0].data);
  EXPECT_EQ(s->Seen().paths, (std::vector<std::string>{"", "1:/mem/" + fits}));
}

TEST_F(MyChronTest, AWrongOffsetFails) {
  auto o = WithFile(50000);
  // The second piece should start at byte 4096 but is labelled 8192, one piece too far. Accepting
  // it would leave a gap in the file, so the client fails. With one attempt, that error is
  // returned directly.
  o.faults.wrongOffsetAtPiece = 2;
  auto s = Start(o);
  MyChron m(ConfigFor(*s, 1), ombrel::test::around(util::RealClock()));
  auto got = m.Download({.Name = "a_0001.xrz"}, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Kind, DeviceErrorKind::UnexpectedReply);
  EXPECT_EQ(got.error().Message, "The MyChron sent data for byte 8192 when byte 4096 was asked for.");
}

// The retry waits run on the clock, which here moves only by hand: each wait
// is seen for the time it asks for, and only then does the next attempt come.
TEST_F(MyChronTest, RetriesWaitLongerEachTimeThenGiveTheLastError) {
  logCapture log;
  Config c = Refusing(4, 100ms);
  ManualClock clock;
  MyChron m(c, ombrel::test::around(clock));
  auto listed = std::async(std::launch::async, [&] { return m.ListSessions(); });
  cancelOnExit guard{m};
  for (int i = 1; i <= 3; ++i) {
    const auto due = clock.Now() + i * 100ms;
    ASSERT_TRUE(eventually([&] { return clock.Deadlines() == std::vector{due}; })) << "wait " << i;
    // The warning is written before the wait begins, so wait i already has i lines in the log.
    EXPECT_EQ(log.lines("Reconnecting").size(), static_cast<std::size_t>(i));
    clock.Advance(i * 100ms);
  }
  auto got = listed.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Kind, DeviceErrorKind::Unreachable);
  // Kept without its full stop because the text is used twice: the final error ends it with one,
  // while the retry warnings continue with the reconnect notice.
  std::string refused = util::Sprintf(
      "127.0.0.1 refused the connection on port %lld. The MyChron takes one connection at a time, so Race Studio (or "
      "another copy of this helper) may be holding it",
      static_cast<long long>(c.TCPPort));
  EXPECT_EQ(got.error().Message, refused + ".");
  std::vector<std::string> want;
  for (int i = 1; i <= 3; ++i) {
    want.push_back(
        util::Sprintf("[device] WARNING: Reading the session list failed: %s. Reconnecting in 0.%d s (attempt %d "
                      "of 4).",
                      refused.c_str(), i, i + 1));
  }
  EXPECT_EQ(log.lines("Reconnecting"), want);
  EXPECT_EQ(clock.Waiters(), 0);

  // One attempt: no wait at all (the clock standing still would never end one).
  logCapture once;
  MyChron single(Refusing(1, 1s), ombrel::test::around(clock));
  EXPECT_FALSE(single.ListSessions().has_value());
  EXPECT_TRUE(once.lines("Reconnecting").empty());
}

TEST_F(MyChronTest, CancelEndsARetryWait) {
  logCapture log;
  ManualClock clock;  // never moved: only the cancel can end the wait
  MyChron m(Refusing(4, 3s), ombrel::test::around(clock));
  auto listed = std::async(std::launch::async, [&] { return m.ListSessions(); });
  cancelOnExit guard{m};
  // Waits until the client is inside the retry wait, so that the cancel is tested there and not
  // during the connection attempt.
  ASSERT_TRUE(eventually([&] { return clock.Waiters() == 1; }));
  m.Cancel();
  auto got = listed.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Kind, DeviceErrorKind::Cancelled);
  EXPECT_EQ(got.error().Message, "Stopped from the Ombrel Link menu.");
  EXPECT_EQ(log.lines("Reconnecting").size(), 1u);
  EXPECT_TRUE(m.IsCancelled());
  // Every later operation ends at once, without connecting.
  EXPECT_EQ(m.Download({.Name = "a_0001.xrz"}, nullptr).error().Kind, DeviceErrorKind::Cancelled);
}

// The deadline has to stop at the largest time point. If the sum overflowed, it could lie in the
// past and the wait would end at once.
TEST_F(MyChronTest, AnEndlessRetryDelayWaitsUntilCancelled) {
  // A delay from the environment too long to multiply or add to the clock
  // still means waiting, not an instant second attempt.
  logCapture log;
  ManualClock clock;
  MyChron m(Refusing(3, Duration::max()), ombrel::test::around(clock));
  auto listed = std::async(std::launch::async, [&] { return m.ListSessions(); });
  cancelOnExit guard{m};
  ASSERT_TRUE(eventually([&] { return clock.Deadlines() == std::vector{util::Clock::TimePoint::max()}; }));
  clock.Advance(24h * 365);
  // A year has passed on the clock and the operation still has not returned. The 50 ms are real
  // time, which gives a wrongly ended wait the chance to show.
  EXPECT_EQ(listed.wait_for(50ms), std::future_status::timeout);
  m.Cancel();
  auto got = listed.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Kind, DeviceErrorKind::Cancelled);
  EXPECT_EQ(log.lines("Reconnecting").size(), 1u);
}

// The connection stays open between operations: the second listing sends a new list request but
// neither connects nor says HELLO again.
TEST_F(MyChronTest, TwoListingsShareOneConnectionAndOneHello) {
  sim::Options o = WithFile(5000);
  o.sessions.push_back(ombrel::test::madeSession("a_0002.xrz", 3000, 2));
  auto s = Start(o);
  logCapture log;
  ManualClock clock;
  MyChron m(ConfigFor(*s), ombrel::test::around(clock));
  auto first = m.ListSessions();
  auto second = m.ListSessions();
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[1].Name, "a_0002.xrz");
  EXPECT_EQ(m.LastList().size(), 2u);
  EXPECT_EQ(log.lines("lists"), (std::vector<std::string>{"[device] the MyChron lists 2 sessions",
                                                          "[device] the MyChron lists 2 sessions"}));
  sim::Record r = s->Seen();
  EXPECT_EQ(r.connections, 1);
  EXPECT_EQ(r.hellos, 1);
  EXPECT_EQ(r.paths, (std::vector<std::string>{"", ""}));

  // With the clock standing still the keepalive sent its first datagram
  // only. Finish closes the connection and stops the keepalive: the clock
  // moving on draws no more.
  ASSERT_TRUE(eventually([&] { return s->Seen().keepalives == 1; }));
  m.Finish();
  // A second Finish must do no harm when the connection is already closed.
  m.Finish();
  clock.Advance(1h);
  // An hour on the clock would make a running keepalive send again. The real pause gives such a
  // datagram time to reach the simulator before the count is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(s->Seen().keepalives, 1);
}

// The number of recorded paths shows where each answer came from: it grows by one when the client
// asks the logger for its list, and stays the same when the last list or the name check is enough.
TEST_F(MyChronTest, SessionLookup) {
  auto s = Start(WithFile(5000));
  MyChron m(ConfigFor(*s), ombrel::test::around(util::RealClock()));
  // Upper and lower case are treated alike, and the result carries the logger's own spelling. The
  // first lookup has no list yet, so it fetches one.
  auto found = m.Session("A_0001.XRZ");
  ASSERT_TRUE(found.has_value()) << found.error().Message;
  EXPECT_EQ(found->Name, "a_0001.xrz");
  EXPECT_EQ(s->Seen().paths.size(), 1u);
  ASSERT_TRUE(m.Session("a_0001.xrz").has_value());  // from the last list
  EXPECT_EQ(s->Seen().paths.size(), 1u);

  auto missing = m.Session("b_0009.xrz");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Kind, DeviceErrorKind::NotFound);
  EXPECT_EQ(missing.error().Message, "The MyChron has no session called b_0009.xrz.");
  EXPECT_EQ(s->Seen().paths.size(), 2u);  // listed once more, not retried

  // A name that cannot be a session file is refused before anything is sent, so the count stays at
  // 2.
  auto bad = m.Session("../a b.xrz");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Kind, DeviceErrorKind::NotFound);
  EXPECT_EQ(bad.error().Message, "../a b.xrz is not a session file name.");
  EXPECT_EQ(s->Seen().paths.size(), 2u);
}

TEST_F(MyChronTest, ListedSizeMismatchAndEmptyFile) {
  sim::Options o;
  o.sessions.push_back({"a_0001.xrz", std::vector<std::uint8_t>(900, 0x78), true, "", "", "", ""});
  o.sessions.push_back({"e_0001.xrz", {}, true, "", "", "", ""});
  auto s = Start(o);
  logCapture log;
  MyChron m(ConfigFor(*s), ombrel::test::around(util::RealClock()));
  // The expected size comes from the caller's entry. A difference of 100 bytes only causes a
  // warning, and the 900 bytes that arrived are returned.
  auto got = m.Download({.Bytes = 1000, .Name = "a_0001.xrz"}, nullptr);
  ASSERT_TRUE(got.has_value()) << got.error().Message;
  EXPECT_EQ(got->size(), 900u);
  EXPECT_EQ(log.lines("the list says"),
            std::vector<std::string>{"[device] WARNING: a_0001.xrz: the list says 1000 bytes, 900 arrived"});
  EXPECT_EQ(log.lines("a_0001.xrz: 900 B in ").size(), 1u);

  auto empty = m.Download({.Name = "e_0001.xrz"}, nullptr);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Kind, DeviceErrorKind::UnexpectedReply);
  EXPECT_EQ(empty.error().Message, "The MyChron sent an empty file for e_0001.xrz.");
  EXPECT_TRUE(empty.error().OfOneFile()) << "the other sessions can still be fetched";
}

TEST_F(MyChronTest, BadBytesFromTheLoggerEndInKind3AfterTheRetries) {
  sim::Options o = WithFile(20000);
  o.faults.garbageAtPiece = 1;
  auto s = Start(o);
  MyChron m(ConfigFor(*s, 1), ombrel::test::around(util::RealClock()));
  auto got = m.Download({.Name = "a_0001.xrz"}, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Kind, DeviceErrorKind::UnexpectedReply);
  EXPECT_EQ(got.error().Code(), "unexpected-reply");
  // The empty file above gives the same kind of error, so the kind alone cannot tell a caller
  // whether to go on with the other sessions. OfOneFile makes that distinction.
  EXPECT_FALSE(got.error().OfOneFile()) << "bytes that are no frame are the link's failure";
}

// The two header bytes of a zlib stream, read as one big-endian number, must divide by 31. 0x789C
// is 30,876 = 996 × 31 and passes, while 0x789D leaves a remainder of 1. Inputs of one byte or
// none must be refused too.
TEST(Zlib, LooksLikeZlibAndInflate) {
  struct Case {
    std::vector<std::uint8_t> data;
    bool zlib;
  } cases[] = {
      {{0x78, 0x9c}, true}, {{0x78, 0xda}, true},  {{0x78, 0x01}, true}, {{0x78, 0x9d}, false},
      {{0x78}, false},      {{0x79, 0x9c}, false}, {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLikeZlib(c.data), c.zlib) << util::Hex(c.data, 4);

  auto file = sim::MakeSessionFile("a_0001.xrz", 100000, 5);
  ASSERT_TRUE(LooksLikeZlib(file));
  auto inflated = inflateZlib(file);
  ASSERT_TRUE(inflated.has_value());
  EXPECT_EQ(inflated->size(), 100000u);
  EXPECT_EQ(std::string(inflated->begin(), inflated->begin() + 5), "<hCNF");

  // A stream that stops early must give no result at all, not the part that could be inflated.
  EXPECT_FALSE(inflateZlib(std::span(file).first(file.size() - 10)).has_value());  // cut short
  EXPECT_FALSE(inflateZlib(std::span(file).first(6)).has_value());
  std::vector<std::uint8_t> broken = file;
  broken.back() ^= 0xFF;  // the Adler-32 check no longer matches
  EXPECT_FALSE(inflateZlib(broken).has_value());

  // A small stream that expands a thousandfold is given up at the limit, not
  // followed into gigabytes.
  std::vector<std::uint8_t> zeros(1 << 20, 0);
  // Holds the buffer's capacity when compress is called and the real packed length afterwards, so
  // the vector has to be cut to it before use.
  uLongf packedSize = compressBound(static_cast<uLong>(zeros.size()));
  std::vector<std::uint8_t> packed(packedSize);
  ASSERT_EQ(compress(packed.data(), &packedSize, zeros.data(), static_cast<uLong>(zeros.size())), Z_OK);
  packed.resize(packedSize);
  ASSERT_LT(packed.size(), 4096u);
  // The limit itself is still allowed: 1,048,576 bytes pass with a limit of 1,048,576 and fail
  // with one byte less.
  auto whole = inflateZlib(packed, zeros.size());
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), zeros.size());
  EXPECT_FALSE(inflateZlib(packed, zeros.size() - 1).has_value());
  EXPECT_FALSE(inflateZlib(packed, 1000).has_value());
  // Ties the two constants together: if the file size limit is raised above the inflating limit,
  // this fails.
  EXPECT_GE(kMaxInflated, static_cast<std::size_t>(kMaxFileSize));
  EXPECT_EQ(plural(1), "");
  EXPECT_EQ(plural(0), "s");
  EXPECT_EQ(plural(2), "s");
}

}  // namespace
}  // namespace ombrel::link
