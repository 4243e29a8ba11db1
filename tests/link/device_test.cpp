/*
 * Tests the device side of the link at three levels: the codes, advice and wording of DeviceError,
 * a deviceConnection that was never opened, and real fetches over loopback sockets. For the
 * fetches, DeviceScenario starts a simulated logger, points a Config with short time-outs at it,
 * then opens a connection and downloads one session file while a chosen fault is active. Two kinds
 * of time are at work: socket waits run in real time, while the keepalive's silence and the quiet
 * line are measured on a clock passed in, which some tests move by hand.
 */
#include "link/device.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "support/link_fakes.h"
#include "util/text.h"
#include "link/wording.h"
#include "mychron-sim/simulator.h"
#include "support/log_capture.h"
#include "support/logger.h"
#include "support/surroundings.h"

namespace ombrel::link {
namespace {

using namespace std::chrono_literals;
using namespace test;

// TCP silence that, with a keepalive fallen silent, ends a wait.
constexpr auto kLineQuietForTest = 2s;

// The numbers in these names are the error kinds the advice belongs to; kinds 1 and 2 share
// kAdviceWiFi. The texts are those for commandWords(), and other words give other sentences, as
// the end of the first test shows.
const char* const kAdvice0 =
    "Check this PC is joined to the MyChron's Wi-Fi (AiM-MYC5- and its serial number on a MyChron 5), that the logger "
    "is on with Menu > Wi-Fi set to AUTO or ON, and that Race Studio is closed on every computer: the MyChron accepts "
    "one connection at a time. Then try again. For a step-by-step check, run `ombrel-link diagnose`.";
const char* const kAdviceWiFi =
    "The MyChron's Wi-Fi stopped answering, which it sometimes does. Switch the logger off and on, rejoin its Wi-Fi, "
    "and try again.";
const char* const kAdvice3 =
    "The MyChron answered in a way this helper does not recognise. At the car, run `ombrel-link diagnose` and send the "
    "report it saves; it shows exactly what the logger said.";
const char* const kAdvice4 = "List the sessions again; the logger may have been cleared or renumbered.";
const char* const kAdvice5 = "Choose the session again when you want it.";

// The kinds are given as numbers, so the table pins their values as well as their codes. 6 and -1
// lie outside 0 to 5 and act as cancelled, which means an unknown kind is not retried. A lost link
// is kinds 0 to 2, while a retry is also worth making after kind 3.
TEST(DeviceError, KindsCodesRetryAndAdvice) {
  struct Case {
    std::int64_t kind;
    const char* code;
    bool retry;
    bool lostLink;
    const char* advice;
  } cases[] = {
      {0, "unreachable", true, true, kAdvice0}, {1, "stalled", true, true, kAdviceWiFi},
      {2, "dropped", true, true, kAdviceWiFi},  {3, "unexpected-reply", true, false, kAdvice3},
      {4, "not-found", false, false, kAdvice4}, {5, "cancelled", false, false, kAdvice5},
      {6, "cancelled", false, false, kAdvice5}, {-1, "cancelled", false, false, kAdvice5},
  };
  for (const Case& c : cases) {
    // The message is built printf-style, and Error() gives back just that text, without the code
    // or the advice.
    DeviceError e = deviceErr(static_cast<DeviceErrorKind>(c.kind), "Failed at %d.", 3);
    EXPECT_EQ(e.Code(), c.code) << c.kind;
    EXPECT_EQ(e.Retryable(), c.retry) << c.kind;
    EXPECT_EQ(e.LostLink(), c.lostLink) << c.kind;
    EXPECT_EQ(e.Advice(ombrel::test::commandWords()), c.advice) << c.kind;
    EXPECT_EQ(e.Error(), "Failed at 3.");
  }
  // The advice follows the words it is given.
  std::string advice = DeviceError{DeviceErrorKind::Unreachable, "x."}.Advice(WordsFor("linux", true));
  EXPECT_NE(advice.find("Check this computer is joined"), std::string::npos) << advice;
  EXPECT_NE(advice.find("choose Check the Connection in the Ombrel Link menu"), std::string::npos) << advice;
}

// The kind is looked at before the scope. A missing file concerns one file even when marked as the
// link's, and only for an unexpected reply does the scope decide.
TEST(DeviceError, OfOneFile) {
  const struct {
    DeviceErrorKind kind;
    DeviceErrorScope scope;
    bool oneFile;
  } cases[] = {
      {DeviceErrorKind::NotFound, DeviceErrorScope::Link, true},
      {DeviceErrorKind::UnexpectedReply, DeviceErrorScope::File, true},
      {DeviceErrorKind::UnexpectedReply, DeviceErrorScope::Link, false},
      // A link failure stays one whatever it is marked.
      {DeviceErrorKind::Unreachable, DeviceErrorScope::File, false},
      {DeviceErrorKind::Stalled, DeviceErrorScope::File, false},
      {DeviceErrorKind::Dropped, DeviceErrorScope::File, false},
      {DeviceErrorKind::Cancelled, DeviceErrorScope::File, false},
  };
  for (const auto& c : cases) {
    DeviceError e{c.kind, "x."};
    e.Scope = c.scope;
    EXPECT_EQ(e.OfOneFile(), c.oneFile) << e.Code() << (c.scope == DeviceErrorScope::File ? " (file)" : " (link)");
  }
  // The same error with and without the ofOneFile wrapper: the wrapper is what turns a reply into
  // one file's problem.
  EXPECT_TRUE((ofOneFile(DeviceError{DeviceErrorKind::UnexpectedReply, "x."}).OfOneFile()));
  EXPECT_FALSE((DeviceError{DeviceErrorKind::UnexpectedReply, "x."}.OfOneFile())) << "a reply is the link's by default";
}

// The system's own text is fitted into a sentence by dropping one full stop from its end. "No
// route to host." loses it inside the brackets, and "ends twice.." loses one and gets the
// sentence's own, so two remain. An error that is not a connect error, such as errClosed, takes
// the general wording.
TEST(DeviceError, ExplainConnect) {
  struct Case {
    wireError err;
    const char* host;
    std::int64_t port;
    const char* message;
  } cases[] = {
      {connectError(connectKind::TimedOut, "timed out"), "10.0.0.1", 2000,
       "Nothing answered at 10.0.0.1:2000 within the time allowed."},
      {connectError(connectKind::Refused, "connection refused"), "10.0.0.1", 2000,
       "10.0.0.1 refused the connection on port 2000. The MyChron takes one connection at a time, so Race Studio (or "
       "another copy of this helper) may be holding it."},
      {connectError(connectKind::Unreachable, "No route to host."), "10.0.0.1", 2000,
       "This PC has no route to 10.0.0.1 (No route to host). It is probably not on the MyChron's Wi-Fi, or a VPN is "
       "sending 10.0.0.x traffic somewhere else."},
      {connectError(connectKind::Other, "not an IPv4 address: kart.local"), "kart.local", 2000,
       "Could not connect to kart.local:2000: not an IPv4 address: kart.local."},
      {connectError(connectKind::Other, "ends twice.."), "10.0.0.1", 2001,
       "Could not connect to 10.0.0.1:2001: ends twice.."},
      {errClosed(), "10.0.0.1", 2000, "Could not connect to 10.0.0.1:2000: the other side closed the connection."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(explainConnect(c.err, c.host, c.port, ombrel::test::commandWords()), c.message) << c.message;
}

// Only the bytes at index 4 and 5 count: 0x06, then 0x09 or 0x19. The first four may hold anything
// and extra bytes at the end do no harm, but five bytes are too few to tell.
TEST(DeviceError, FamiliarHello) {
  struct Case {
    std::vector<std::uint8_t> payload;
    bool familiar;
  } cases[] = {
      {{0, 0, 0, 0, 0x06, 0x09}, true},
      {{0, 0, 0, 0, 0x06, 0x09, 0xAA, 0xBB}, true},
      {{1, 2, 3, 4, 0x06, 0x19}, true},
      {{0, 0, 0, 0, 0x06}, false},
      {{0, 0, 0, 0, 0x06, 0x08}, false},
      {{0, 0, 0, 0, 0x07, 0x09}, false},
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(familiarHello(c.payload), c.familiar) << util::Hex(c.payload, 8);
}

// Using a connection before open() reports a dropped link instead of touching a socket. With a
// null stop flag checkStop finds nothing to report, and close() may be called without an open and
// more than once.
TEST(DeviceConnection, NotOpen) {
  Config c;
  c.DeviceHost = "127.0.0.1";
  deviceConnection conn(c, nullptr, nullptr, ombrel::test::around(util::RealClock()));
  const std::uint8_t b[1] = {0};
  EXPECT_EQ(conn.send(b)->Message, "The connection to the MyChron is not open.");
  EXPECT_EQ(conn.send(b)->Kind, DeviceErrorKind::Dropped);
  EXPECT_EQ(conn.nextFrame("x").error().Message, "The connection to the MyChron is not open.");
  EXPECT_FALSE(conn.checkStop().has_value());
  conn.close();
  conn.close();
}

// ---------------------------------------------------------------------------
// Every kind through real sockets.

class DeviceScenario : public ::testing::Test {
 protected:
  // A session is added only when the test brought none of its own. The caller owns the simulator
  // and must hold it until the fetch has ended, or the logger disappears in the middle of the
  // download.
  std::unique_ptr<sim::Simulator> Start(sim::Options o) {
    if (o.sessions.empty()) o.sessions.push_back({"a_0001.xrz", file_, true, "", "", "", ""});
    return ombrel::test::startSimulator(std::move(o));
  }
  // The waits are well under a second so that a silent logger ends a test soon. Tests that must
  // rule out the frame time-out as the cause raise it to 60 s afterwards.
  Config ConfigFor(const sim::Simulator& s) {
    return ombrel::test::clientConfig(s, {.frame = 600ms, .connect = 600ms, .attempts = 1, .keepaliveStall = 300ms});
  }
  // Opens a connection and downloads a_0001.xrz.
  std::expected<std::vector<std::uint8_t>, DeviceError> Fetch(const Config& c, std::shared_ptr<keepalive> ka = nullptr,
                                                              std::shared_ptr<std::atomic<bool>> stop = nullptr,
                                                              util::Clock& clock = util::RealClock()) {
    // A null keepalive leaves the frame time-out as the only limit on silence, and a null stop
    // flag means the fetch cannot be stopped from outside.
    deviceConnection conn(c, std::move(ka), std::move(stop), ombrel::test::around(clock));
    // A failed open and a failed transfer come back the same way, so callers need not know the
    // stage: silence before the HELLO reply fails here, silence during the data fails in the
    // transfer.
    if (auto err = conn.open()) return std::unexpected(*err);
    // The trace and the partial bytes are handed in because transfer fills them, then dropped;
    // tests that use Fetch see only the final result.
    TransferTrace trace;
    std::vector<std::uint8_t> partial;
    return conn.transfer(readRequest{"1:/mem/a_0001.xrz"}, trace, partial, nullptr);
  }

  // Must be longer than 8192 bytes: with pieces of 4096 the faults strike after one or two pieces,
  // and the checksum test reads the second piece out of this buffer.
  std::vector<std::uint8_t> file_ = sim::MakeSessionFile("a_0001.xrz", 40000, 3);
};

// No simulator is started here. The refused object stays in scope for the whole test, and its port
// is found at run time, so the expected message has to be built from it.
TEST_F(DeviceScenario, RefusedConnect) {
  RefusedPort refused;
  Config c;
  c.DeviceHost = "127.0.0.1";
  c.TCPPort = refused.Port();
  c.ConnectTimeout = 500ms;
  deviceConnection conn(c, nullptr, nullptr, ombrel::test::around(util::RealClock()));
  auto err = conn.open();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Kind, DeviceErrorKind::Unreachable);
  EXPECT_EQ(err->Message,
            util::Sprintf("127.0.0.1 refused the connection on port %lld. The MyChron takes one connection at "
                          "a time, so Race Studio (or another copy of this helper) may be holding it.",
                          static_cast<long long>(c.TCPPort)));
  EXPECT_EQ(err->Advice(ombrel::test::commandWords()), kAdvice0);
}

TEST_F(DeviceScenario, TimedOutConnect) {
  // A listener that never accepts: once its queue is full, connection
  // attempts go unanswered.
  auto listener = net::Socket::ListenTCP(net::kLoopback, 0, 1);
  ASSERT_TRUE(listener.has_value());
  // These connections stay open on purpose: they hold their places in the listener's queue until
  // the real attempt has been made.
  std::vector<tcpSocket> held;
  // The first attempt that fails shows that the queue is full. Sixteen is only a bound, as systems
  // differ in how many they let in for a backlog of 1.
  for (int i = 0; i < 16; ++i) {
    auto s = dialTCP("127.0.0.1", listener->LocalPort(), 200ms);
    if (!s) break;
    held.push_back(std::move(*s));
  }
  Config c;
  c.DeviceHost = "127.0.0.1";
  c.TCPPort = listener->LocalPort();
  c.ConnectTimeout = 300ms;
  deviceConnection conn(c, nullptr, nullptr, ombrel::test::around(util::RealClock()));
  const auto start = std::chrono::steady_clock::now();
  auto err = conn.open();
  ASSERT_TRUE(err.has_value());
  // The lower bound shows that the error came from waiting and not from a refusal. It is 50 ms
  // below the 300 ms limit to allow for timer rounding.
  EXPECT_GE(msSince(start), 250);
  EXPECT_EQ(err->Kind, DeviceErrorKind::Unreachable);
  EXPECT_EQ(err->Message,
            util::Sprintf("Nothing answered at 127.0.0.1:%d within the time allowed.", listener->LocalPort()));
  EXPECT_EQ(err->Advice(ombrel::test::commandWords()), kAdvice0);
}

// A logger that misbehaves in one way ends the fetch with the kind, the
// message and the advice of that fault.
TEST_F(DeviceScenario, EachFaultEndsTheFetchWithItsKindMessageAndAdvice) {
  struct Case {
    const char* what;
    // Switches on one fault in options that already hold the piece size.
    std::function<void(sim::Options&)> fault;
    DeviceErrorKind kind;
    std::string message;  // exact, or a pattern when `pattern` is set
    bool pattern = false;
    std::string advice = "";  // "" when the case does not look at it
    int atLeastMs = 0;        // the shortest time it may take
  } cases[] = {
      {"silence after connect", [](sim::Options& o) { o.faults.stallOnConnect = true; }, DeviceErrorKind::Stalled,
       "The MyChron went quiet while this helper was waiting for the reply to HELLO.", false, kAdviceWiFi,
       550},  // the frame time-out is the socket's own wait
      {"stall during data", [](sim::Options& o) { o.faults.stallAfterPieces = 2; }, DeviceErrorKind::Stalled,
       "The MyChron went quiet while this helper was waiting for data at byte 8192 of 1:/mem/a_0001.xrz."},
      {"dropped connection", [](sim::Options& o) { o.faults.dropAfterPieces = 1; }, DeviceErrorKind::Dropped,
       "The MyChron closed the connection while this helper was waiting for data at byte 4096 of 1:/mem/a_0001.xrz.",
       false, kAdviceWiFi},
      {"header out of step", [](sim::Options& o) { o.faults.garbageAtPiece = 1; }, DeviceErrorKind::UnexpectedReply,
       "The MyChron's reply could not be read: the byte stream is out of step \\(expected a frame header, got "
       "([0-9a-f]{2} ){11}[0-9a-f]{2}\\)\\.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Options o;
    // Fixes the byte offsets in the messages: a stall after two pieces is reported at 2 * 4096 =
    // 8192, a drop after one piece at 4096.
    o.pieceSize = 4096;
    c.fault(o);
    auto s = Start(o);
    const auto start = std::chrono::steady_clock::now();
    auto r = Fetch(ConfigFor(*s));
    ASSERT_FALSE(r.has_value());
    // For silence after connect the floor is 550 ms against a frame time-out of 600 ms, which
    // shows the wait was really served. The ceiling below catches a fetch that hangs on.
    EXPECT_GE(msSince(start), c.atLeastMs);
    EXPECT_LT(msSince(start), 5000);
    EXPECT_EQ(r.error().Kind, c.kind);
    // The header bytes are not known in advance, so this case checks their form: twelve pairs of
    // hex digits, eleven followed by a blank and a last one without. regex_match must cover the
    // whole message.
    if (c.pattern) {
      EXPECT_TRUE(std::regex_match(r.error().Message, std::regex(c.message))) << r.error().Message;
    } else {
      EXPECT_EQ(r.error().Message, c.message);
    }
    if (!c.advice.empty()) {
      EXPECT_EQ(r.error().Advice(ombrel::test::commandWords()), c.advice);
    }
  }
}

// The early give-up: the keepalive has been answered and then fell silent,
// and no TCP byte has come for two seconds. Both are measured on the clock,
// which here moves only by hand; the frame time-out is far away.
TEST_F(DeviceScenario, KeepaliveThatFellSilentEndsTheWaitAfterTwoQuietSeconds) {
  sim::Options o;
  o.pieceSize = 4096;
  // One answer and then silence is what arms the early give-up; a logger that never answered is
  // treated differently, as the next test shows.
  o.faults.keepaliveAnswers = 1;
  o.faults.stallAfterPieces = 1;
  auto s = Start(o);
  Config c = ConfigFor(*s);
  // Longer than every real wait in this test, so the socket's own time-out cannot be what ends the
  // fetch.
  c.FrameTimeout = 60s;
  // Declared before the keepalive and the fetch, which both use it, so that it is destroyed after
  // them.
  ManualClock clock;
  auto ka = std::make_shared<keepalive>(c.DeviceHost, c.KeepalivePort, c.KeepaliveInterval, std::nullopt, clock);
  ka->start();
  // The one answer must be counted before the download begins, or the keepalive would look like
  // one that was never answered.
  ASSERT_TRUE(eventually([&] { return ka->Replies() == 1; }));
  // The fetch needs a thread of its own: it blocks waiting for data while this thread moves the
  // clock.
  auto fetch = std::async(std::launch::async, [&] { return Fetch(c, ka, nullptr, clock); });
  // The second acknowledgement goes out once the first piece has arrived:
  // from here on the line is quiet.
  ASSERT_TRUE(eventually([&] { return s->Seen().acks.size() >= 2; }));

  clock.Advance(kLineQuietForTest - 1ms);  // the keepalive is long silent, the line not yet quiet enough
  // The clock stands at 1999 ms of quiet. The 600 ms of real time give the fetch a chance to end
  // too early, and it must still be running.
  EXPECT_EQ(fetch.wait_for(600ms), std::future_status::timeout);
  // Brings the quiet to 2001 ms, just past the limit.
  clock.Advance(2ms);
  // Thirty seconds is half the frame time-out, so a result within it can only come from the early
  // give-up.
  ASSERT_EQ(fetch.wait_for(30s), std::future_status::ready);
  auto r = fetch.get();
  ka->stop();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Kind, DeviceErrorKind::Stalled);
  EXPECT_EQ(r.error().Message,
            "The MyChron stopped answering its keepalive while this helper was waiting for data at byte 4096 of "
            "1:/mem/a_0001.xrz.");
  EXPECT_EQ(ka->Replies(), 1);
}

TEST_F(DeviceScenario, ALoggerThatNeverAnsweredTheKeepaliveGetsTheFullTimeOut) {
  sim::Options o;
  // The simulator's model that leaves keepalives unanswered, as the zero replies at the end
  // confirm.
  o.model = sim::Model::MyChron5;
  o.faults.stallAfterPieces = 1;
  auto s = Start(o);
  // The frame time-out keeps its short value from ConfigFor. It runs in real time, so the hour
  // added to the manual clock below does not use it up.
  Config c = ConfigFor(*s);
  ManualClock clock;
  auto ka = std::make_shared<keepalive>(c.DeviceHost, c.KeepalivePort, c.KeepaliveInterval, std::nullopt, clock);
  ka->start();
  auto fetch = std::async(std::launch::async, [&] { return Fetch(c, ka, nullptr, clock); });
  ASSERT_TRUE(eventually([&] { return s->Seen().acks.size() >= 2; }));
  // Far past the early give-up: silence alone is no stall, so only the frame
  // time-out (the socket's own wait) ends it.
  clock.Advance(1h);
  auto r = fetch.get();
  ka->stop();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Kind, DeviceErrorKind::Stalled);
  EXPECT_EQ(r.error().Message,
            "The MyChron went quiet while this helper was waiting for data at byte 4096 of 1:/mem/a_0001.xrz.");
  EXPECT_EQ(ka->Replies(), 0);
  // The logger did receive keepalives, so the zero replies mean that it kept silent and not that
  // none were sent.
  EXPECT_GE(s->Seen().keepalives, 1);
}

TEST_F(DeviceScenario, BadChecksum) {
  sim::Options o;
  o.pieceSize = 4096;
  // Pieces are counted from 1 here: the damaged one starts at byte 4096, as the payload rebuilt
  // below shows.
  o.faults.badChecksumAtPiece = 2;
  auto s = Start(o);
  auto r = Fetch(ConfigFor(*s));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Kind, DeviceErrorKind::UnexpectedReply);
  // The matches point into the message held by r, so r must stay alive and unchanged while m is
  // read. Group 1 is the sum that was sent, group 2 the one computed on arrival.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.error().Message, m,
                               std::regex("The MyChron's reply could not be read: a STCP frame failed its checksum "
                                          "\\(sent ([0-9a-f]{4}), computed ([0-9a-f]{4})\\)\\.")))
      << r.error().Message;
  // The computed sum is that of the second piece's payload: its offset, then its bytes.
  std::vector<std::uint8_t> payload = {0x00, 0x10, 0x00, 0x00};
  // The offset 4096 is 0x1000, written low byte first as 00 10 00 00. The bytes from 4096 up to
  // but not including 8192 follow it.
  payload.insert(payload.end(), file_.begin() + 4096, file_.begin() + 8192);
  EXPECT_EQ(m[2].str(), util::Sprintf("%04x", unsigned{Checksum(payload)}));
  // The two sums must differ, otherwise the frame would have passed its check.
  EXPECT_NE(m[1].str(), m[2].str());
  EXPECT_EQ(r.error().Advice(ombrel::test::commandWords()), kAdvice3);
}

// The stop flag is looked at between the socket's receive slices: a stop
// ends a wait far short of the frame time-out.
TEST_F(DeviceScenario, StopRequestEndsTheWaitQuickly) {
  sim::Options o;
  o.faults.stallAfterPieces = 1;
  auto s = Start(o);
  Config c = ConfigFor(*s);
  // With a minute to wait, an end within five seconds can only be the work of the stop flag.
  c.FrameTimeout = 60s;
  // Shared by two threads: this one sets it and the fetch reads it, hence the atomic, held by a
  // shared pointer.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto fetch = std::async(std::launch::async, [&] { return Fetch(c, nullptr, stop); });
  // Two acknowledgements mean the first piece has arrived and the logger has gone silent, so the
  // stop falls into the wait for data and not into connecting.
  ASSERT_TRUE(eventually([&] { return s->Seen().acks.size() >= 2; }));
  const auto stoppedAt = std::chrono::steady_clock::now();
  stop->store(true);
  ASSERT_EQ(fetch.wait_for(30s), std::future_status::ready);
  EXPECT_LT(msSince(stoppedAt), 5000);
  auto r = fetch.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Kind, DeviceErrorKind::Cancelled);
  EXPECT_EQ(r.error().Message, "Stopped from the Ombrel Link menu.");
  EXPECT_EQ(r.error().Advice(ombrel::test::commandWords()), kAdvice5);
}

// An unfamiliar reply to HELLO earns a warning but does not fail open(): the connection stays
// usable and helloReply() gives the bytes as they came.
TEST_F(DeviceScenario, HelloRepliesOfBothModelsAndAnUnfamiliarOne) {
  for (auto model : {sim::Model::MyChron5S, sim::Model::MyChron5}) {
    sim::Options o;
    o.model = model;
    auto s = Start(o);
    deviceConnection conn(ConfigFor(*s), nullptr, nullptr, ombrel::test::around(util::RealClock()));
    ASSERT_FALSE(conn.open().has_value());
    EXPECT_TRUE(familiarHello(conn.helloReply()));
  }
  sim::Options o;
  o.helloReply = std::vector<std::uint8_t>{0, 0, 0, 0, 0x06, 0x08};
  auto s = Start(o);
  // Must exist before open(), which is where the warning is written.
  ombrel::test::logCapture log;
  deviceConnection conn(ConfigFor(*s), nullptr, nullptr, ombrel::test::around(util::RealClock()));
  EXPECT_FALSE(conn.open().has_value());  // still open
  std::string line = log.text();
  // The newline is kept so that the search below also proves nothing follows the bytes on that
  // line. With no newline in the log, npos + 1 wraps to 0 and the line is empty, which fails the
  // check.
  line = line.substr(0, line.find('\n') + 1);  // the first line
  EXPECT_NE(line.find("[device] WARNING: HELLO was answered with an unfamiliar reply: STCP 6 B, 00 00 00 00 06 08\n"),
            std::string::npos)
      << line;
  EXPECT_EQ(conn.helloReply(), (std::vector<std::uint8_t>{0, 0, 0, 0, 0x06, 0x08}));
}

// An accepted connection is not enough for Greets: the logger must also answer HELLO within the
// time given. The three parts are an answering logger, a refused port, and a logger that accepts
// and then says nothing.
TEST_F(DeviceScenario, Greets) {
  auto s = Start({});
  EXPECT_TRUE(Greets(1s, ConfigFor(*s), ombrel::test::around(util::RealClock())));

  RefusedPort refused;
  Config closed = ConfigFor(*s);
  closed.TCPPort = refused.Port();
  EXPECT_FALSE(Greets(1s, closed, ombrel::test::around(util::RealClock())));

  sim::Options o;
  o.faults.stallOnConnect = true;
  auto silent = Start(o);
  Config patient = ConfigFor(*silent);
  // Far above the 300 ms passed to Greets, so the quick end measured below shows that the shorter
  // limit is the one that counts.
  patient.FrameTimeout = 60s;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Greets(300ms, patient, ombrel::test::around(util::RealClock())));
  EXPECT_LT(msSince(start), 5000);  // the cap, not the frame time-out
}

}  // namespace
}  // namespace ombrel::link
