// The bridge's state, its device token and the two session endpoints, in
// front of the logger simulator.
#include "bridge/bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "bridge/fixture.h"
#include "support/manual_clock.h"
#include "support/timing.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;
using link::MyChron;
using logger::LoggerResult;
using logger::LoggerSnapshot;
using logger::OpError;

// Turns session bytes into a string so that they can be compared directly with an HTTP body.
std::string str(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The tests fill tune_ and bridgeClock_ before they call start(), because the bridge is set up
// there. After it they talk to the bridge over port_, and look at logger_, sim_ and log_ to see
// what happened behind the answer.
class Sessions : public bridgeFixture {
 protected:
  ManualClock clock_;  // given to a bridge by the tests that move time by hand
};

TEST_F(Sessions, ListAndFileAreServedAsTheLoggerHasThem) {
  auto a = session("a_0001.xrz", 30000, 1);
  auto b = session("a_0002.xrz", 3000, 2);
  start({a, b});

  response list = parse(roundTrip(port_, get("/sessions", kSiteOrigin)));
  ASSERT_EQ(list.code, 200);
  auto j = nlohmann::ordered_json::parse(list.body);
  ASSERT_EQ(j.size(), 1u);
  ASSERT_EQ(j["sessions"].size(), 2u);
  EXPECT_EQ(j["sessions"][0]["name"], "a_0001.xrz");
  EXPECT_EQ(j["sessions"][0]["bytes"], static_cast<std::int64_t>(a.data.size()));
  EXPECT_EQ(j["sessions"][1]["name"], "a_0002.xrz");
  EXPECT_EQ(j["sessions"][0].begin().key(), "bytes");  // keys in declared order, absent ones left out
  EXPECT_TRUE(log_.has("GET /sessions (" + kSiteOrigin + ") -> 200, 2 sessions"));
  EXPECT_FALSE(logger_->Snapshot().Last);  // a successful list records no outcome

  // Asked for in capitals on purpose: the headers, the log line and the outcome must all carry the
  // logger's own spelling, a_0001.xrz.
  response file = parse(roundTrip(port_, get("/sessions/A_0001.XRZ", kWwwOrigin)));
  ASSERT_EQ(file.code, 200);
  EXPECT_EQ(file.body, str(a.data));  // byte for byte
  EXPECT_EQ(file.get("Content-Length"), std::to_string(a.data.size()));
  EXPECT_EQ(file.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(file.get("Content-Disposition"), "attachment; filename=\"a_0001.xrz\"");
  EXPECT_EQ(file.get("X-MyChron-Session"), "a_0001.xrz");
  // Compares the complete list of header names in order, so an added, lost or moved header fails
  // here.
  EXPECT_EQ(file.names(),
            (std::vector<std::string>{"Content-Type", "Content-Disposition", "X-MyChron-Session", "Content-Length",
                                      "Cache-Control", "X-Content-Type-Options", "Connection", "Vary",
                                      "Access-Control-Allow-Origin", "Access-Control-Expose-Headers"}));
  std::string size = util::HumanBytes(static_cast<std::int64_t>(a.data.size()));
  EXPECT_TRUE(log_.has("GET /sessions/a_0001.xrz (" + kWwwOrigin + ") -> 200, " + size)) << log_.text();

  // The download does record an outcome, unlike the list before it, and by then both Busy and
  // Transfer are cleared.
  LoggerSnapshot snap = logger_->Snapshot();
  ASSERT_TRUE(snap.Last);
  EXPECT_EQ(snap.Last->Text, "Sent a_0001.xrz (" + size + ") to " + kSite + ".");
  EXPECT_FALSE(snap.Last->Failed);
  EXPECT_FALSE(snap.Busy);
  EXPECT_FALSE(snap.Transfer);

  // Each request had its own device session.
  EXPECT_EQ(sim_->Seen().hellos, 2);
  // The last path the simulator was asked for, which shows that the lower-case name also went to
  // the device.
  auto paths = sim_->Seen().paths;
  EXPECT_EQ(paths.back(), "1:/mem/a_0001.xrz");
}

TEST_F(Sessions, EmptyLoggerListsAnEmptyArray) {
  start({});
  response r = parse(roundTrip(port_, get("/sessions", kWwwOrigin)));
  EXPECT_EQ(r.code, 200);
  // The key must be there with an empty array, so a page can loop over it without a special case.
  EXPECT_EQ(r.body, "{\"sessions\":[]}");
}

TEST_F(Sessions, MissingSessionIs404WithAdviceErrorMessage) {
  start({session("a_0001.xrz", 2000, 1)});
  response r = parse(roundTrip(port_, get("/sessions/ZZ_9999.xrz", kWwwOrigin)));
  EXPECT_EQ(r.code, 404);
  auto j = nlohmann::ordered_json::parse(r.body);
  // Collected by walking the ordered object, which keeps the order of the text, so this checks the
  // order of the keys as well as their presence.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"advice", "error", "message"}));
  EXPECT_EQ(j["error"], "not-found");
  EXPECT_FALSE(j["advice"].get<std::string>().empty());
  // The message is read from the answer and then expected in the outcome and in the log. The test
  // leaves its wording open but requires the three to agree.
  std::string message = j["message"];
  EXPECT_EQ(r.get("Access-Control-Allow-Origin"), kWwwOrigin);
  LoggerSnapshot snap = logger_->Snapshot();
  ASSERT_TRUE(snap.Last);
  EXPECT_EQ(snap.Last->Text, "ZZ_9999.xrz did not download: " + message);  // the name as requested
  EXPECT_TRUE(snap.Last->Failed);
  EXPECT_TRUE(log_.has("GET /sessions/ZZ_9999.xrz (" + kWwwOrigin + ") -> 404: " + message));
}

TEST_F(Sessions, UnreachableLoggerIs502WithItsCodeAndANote) {
  start({});
  sim::Faults refuse;
  // A high count, so that repeated connection attempts within this test are refused too.
  refuse.refuseConnections = 1000;
  sim_->SetFaults(refuse);
  response r = parse(roundTrip(port_, get("/sessions", kWwwOrigin)));
  EXPECT_EQ(r.code, 502);
  auto j = nlohmann::ordered_json::parse(r.body);
  EXPECT_TRUE(j.contains("advice"));
  // A failure to reach the device must come with a code of its own, not the one kept for faults
  // inside the program.
  EXPECT_NE(j["error"], "internal");
  LoggerSnapshot snap = logger_->Snapshot();
  ASSERT_TRUE(snap.Last);
  EXPECT_EQ(snap.Last->Text, "Could not read the MyChron's sessions: " + j["message"].get<std::string>());
  EXPECT_TRUE(snap.Last->Failed);
}

TEST_F(Sessions, UnexpectedFailureIs500WithFixedWordsAndItsOwnTextInTheLogOnly) {
  // Something inside the program fails once the download has begun, as a
  // thread that cannot be started would.
  auto thrown = std::make_shared<std::atomic<bool>>(false);
  // Points to the fixture's member, not to a copy, because the hook is built before start() has
  // filled it. The null check in the hook covers a call that comes before then.
  std::shared_ptr<logger::LoggerAccess>* access = &logger_;
  tune_ = [thrown, access](bridgeSetup& o) {
    o.Logger.OnChange = [thrown, access] {
      // Waits for a transfer, so the failure falls inside the download, and exchange makes it
      // happen once. Without that, the change notices that follow while the logger is given back
      // could throw again.
      if (*access && (*access)->Snapshot().Transfer && !thrown->exchange(true)) {
        throw std::system_error(EAGAIN, std::generic_category(), "/home/anna/secret: Resource temporarily unavailable");
      }
    };
  };
  start({session("a_0001.xrz", 3000, 1)});
  response r = parse(roundTrip(port_, get("/sessions/a_0001.xrz", kWwwOrigin)));
  // Makes sure the hook really threw; otherwise a 500 from some other cause could pass for the one
  // meant here.
  ASSERT_TRUE(thrown->load());
  EXPECT_EQ(r.code, 500);
  auto j = nlohmann::ordered_json::parse(r.body);
  // Two members only: an internal failure carries no advice, unlike the device errors above.
  EXPECT_EQ(j.size(), 2u);
  EXPECT_EQ(j["error"], "internal");
  EXPECT_EQ(j["message"],
            "Something went wrong inside Ombrel Link. Try again; if it keeps happening, quit Ombrel Link and start it "
            "again.");
  // The exception's text holds a path, which belongs in the log and must not reach the page.
  EXPECT_EQ(r.body.find("secret"), std::string::npos);
  EXPECT_EQ(r.body.find("temporarily"), std::string::npos);
  EXPECT_TRUE(
      log_.has("WARNING: an operation with the MyChron failed unexpectedly: /home/anna/secret: Resource "
               "temporarily unavailable"))
      << log_.text();
  EXPECT_FALSE(logger_->Snapshot().Busy);  // the logger was given back
}

TEST_F(Sessions, RequestsOneAfterTheOtherAndTwoAtOnce) {
  auto a = session("a_0001.xrz", 20000, 7);
  sim::Options opts;
  // Small pieces with a delay stretch the download, so the two requests sent at once are likely to
  // overlap.
  opts.pieceSize = 1024;
  opts.faults.pieceDelay = 5ms;
  start({a}, opts);

  for (int i = 0; i < 2; ++i) {
    response r = parse(roundTrip(port_, get("/sessions/a_0001.xrz", kWwwOrigin)));
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, str(a.data));
  }
  // Two at once: the second waits for the logger, then gets its own session.
  auto first =
      std::async(std::launch::async, [&] { return parse(roundTrip(port_, get("/sessions/a_0001.xrz", kWwwOrigin))); });
  // Either request may get the logger first. The checks hold in both orders, because they look
  // only at the two codes and the total number of device sessions.
  auto second = std::async(std::launch::async, [&] { return parse(roundTrip(port_, get("/sessions", kWwwOrigin))); });
  EXPECT_EQ(first.get().code, 200);
  EXPECT_EQ(second.get().code, 200);
  // Two downloads in the loop and two requests at once make four hellos, so no device session was
  // shared between requests.
  EXPECT_EQ(sim_->Seen().hellos, 4);
}

TEST_F(Sessions, PageHangingUpStopsTheTransferAndNothingIsWritten) {
  auto big = session("a_0001.xrz", 400000, 3);
  sim::Options opts;
  // Slow, small pieces leave plenty of the transfer ahead when the page hangs up.
  opts.pieceSize = 512;
  opts.faults.pieceDelay = 5ms;
  start({big}, opts);

  net::Socket s = dial(port_);
  ASSERT_TRUE(s.SendAll(bytes(get("/sessions/a_0001.xrz", kWwwOrigin)), 1s));
  // More than 2048 bytes means more than four pieces of 512 have come in, so the socket is closed
  // in the middle of the transfer and not before it began.
  ASSERT_TRUE(eventually([&] {
    auto snap = logger_->Snapshot();
    return snap.Transfer && snap.Transfer->Received > 2048;
  }));
  s.Close();  // the page went away
  ASSERT_TRUE(eventually([&] { return !logger_->Snapshot().Busy; }));
  // Counted only after Busy has cleared, then again 300 ms later. At 5 ms a piece that is time for
  // about sixty more, so a transfer still running would show up as a higher count.
  auto acks = sim_->Seen().acks.size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sim_->Seen().acks.size(), acks);  // no further acknowledgements: the logger was let go
  // Fewer bytes than the whole file shows that the download was cut short, not quietly finished
  // after the page had left.
  EXPECT_LT(sim_->Seen().bytes, static_cast<std::int64_t>(big.data.size()));

  LoggerSnapshot snap = logger_->Snapshot();
  ASSERT_TRUE(snap.Last);
  EXPECT_EQ(snap.Last->Text, "a_0001.xrz did not download: the page stopped waiting for it.");
  EXPECT_TRUE(snap.Last->Failed);
  std::string log = log_.text();
  EXPECT_NE(log.find("the page stopped waiting for a_0001.xrz; stopping the download"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /sessions/a_0001.xrz (" + kWwwOrigin + "): the page went away before it arrived"),
            std::string::npos);
  // No answer was attempted.
  EXPECT_EQ(log.find("the browser went away before the reply was sent"), std::string::npos);
  EXPECT_EQ(log.find("-> 502"), std::string::npos);
}

TEST_F(Sessions, PageThatStopsReadingIsCutOffAndItsFileLetGo) {
  // Larger than the loopback socket buffers can hold, so the write must wait
  // for a page that never reads.
  sim::SessionFile big;
  big.name = "a_0001.xrz";
  big.data.resize(24u << 20);
  // A fixed pattern instead of zeros. The multiplication is done before the shift, and the cast
  // keeps the low byte.
  for (std::size_t i = 0; i < big.data.size(); ++i) big.data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  sim::Options opts;
  opts.pieceSize = 1 << 20;
  // Shortens the deadline for a socket that takes nothing, so the test need not sit out the usual
  // one.
  tune_ = [](bridgeSetup& o) { o.Server.Times.WriteIdle = 300ms; };
  start({big}, opts);
  // The starting level. The later checks look at the difference, so bytes the bridge already holds
  // do not disturb them.
  const std::int64_t before = bridge_->Load().HeldBytes;

  net::Socket s = dial(port_);
  ASSERT_TRUE(s.SendAll(bytes(get("/sessions/a_0001.xrz", kWwwOrigin)), 1s));
  // The page stays connected and reads nothing: the file is held while the
  // bridge waits for it to read...
  ASSERT_TRUE(eventually([&] { return bridge_->Load().HeldBytes >= before + std::int64_t{24 << 20}; }, 20s));
  // ...until the socket has taken nothing for the idle deadline.
  ASSERT_TRUE(eventually([&] { return logger_->Snapshot().Last != nullptr; }, 20s));
  EXPECT_TRUE(log_.has("the browser went away before the reply was sent"));
  // The 8 MiB are slack for buffers still in use. A file of 24 MiB that was still held could not
  // fit under this limit.
  EXPECT_LE(bridge_->Load().HeldBytes, before + std::int64_t{8 << 20});
  LoggerSnapshot snap = logger_->Snapshot();
  EXPECT_EQ(snap.Last->Text, "a_0001.xrz did not download: the page stopped waiting for it.");
  EXPECT_TRUE(snap.Last->Failed);
  // Polled, because the connection may be taken down a little after the outcome is recorded.
  EXPECT_TRUE(eventually([&] { return bridge_->Load().Connections == 0; }));
}

TEST_F(Sessions, StopAnswersRequestsWaitingForTheLoggerBusyAtOnce) {
  // Two minutes is far beyond the one second allowed below, so a quick answer can only come from
  // the stop and not from the wait running out.
  tune_ = [](bridgeSetup& o) { o.Logger.Config.SiteWait = 120s; };
  start({session("a_0001.xrz", 2000, 1)});
  // Takes the logger before the requests are sent, so both have to queue behind it.
  loggerHold holder(*logger_);
  net::Socket list = dial(port_);
  ASSERT_TRUE(list.SendAll(bytes(get("/sessions", kWwwOrigin)), 1s));
  net::Socket file = dial(port_);
  ASSERT_TRUE(file.SendAll(bytes(get("/sessions/a_0001.xrz", kWwwOrigin)), 1s));
  // Both requests must be waiting before Stop() is called, or the test would not show that a stop
  // wakes waiting ones.
  ASSERT_TRUE(eventually([&] { return bridge_->Load().WaitingForLogger == 2; }));

  auto start = std::chrono::steady_clock::now();
  bridge_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  for (net::Socket* s : {&list, &file}) {
    // Read after Stop() has returned: the waiting pages still get a complete answer, not just a
    // closed connection.
    response r = parse(readAll(*s));
    EXPECT_EQ(r.code, 503);
    EXPECT_EQ(r.body,
              "{\"error\":\"busy\",\"message\":\"The helper is still busy with the MyChron. Try again in a "
              "moment.\"}");
  }
  // No device session starts after a stop, and nobody waits for one.
  start = std::chrono::steady_clock::now();
  // Asks for up to 5 s but must be turned away at once, as the time check below confirms.
  EXPECT_FALSE(logger_->WithLogger(5s, [](MyChron&) -> std::optional<OpError> { return std::nullopt; }).Obtained);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The holder had the logger before the stop and keeps it until it lets go, so its own result
  // still says Obtained.
  EXPECT_TRUE(holder.release().Obtained);
  EXPECT_EQ(sim_->Seen().hellos, 0);
}

TEST_F(Sessions, AnOperationThatThrowsGivesTheLoggerBack) {
  start({});
  // The exception passes through WithLogger to the caller unchanged. The checks below then show
  // that the logger was released on the way out.
  EXPECT_THROW(
      (void)logger_->WithLogger(
          1s, [](MyChron&) -> std::optional<OpError> { throw std::runtime_error("a failure nobody expected"); }),
      std::runtime_error);
  LoggerSnapshot snap = logger_->Snapshot();
  EXPECT_FALSE(snap.Busy);
  EXPECT_FALSE(snap.Transfer);
  // A wait of 50 ms is enough only if the logger is free, so this would fail had the throwing
  // operation kept it.
  EXPECT_TRUE(logger_->WithLogger(50ms, [](MyChron&) -> std::optional<OpError> { return std::nullopt; }).Obtained);
}

// The site's wait for the logger runs on the bridge's clock, here moved only
// by hand: each request waits exactly the site's wait, then gets 503.
TEST_F(Sessions, BusyLoggerGives503AfterTheWait) {
  ManualClock& clock = clock_;
  // Set before start(), so that the bridge waits on this clock from its first request on.
  bridgeClock_ = &clock;
  tune_ = [&](bridgeSetup& o) { o.Logger.Config.SiteWait = 300ms; };
  start({session("a_0001.xrz", 2000, 1)});
  loggerHold holder(*logger_);
  for (const char* target : {"/sessions", "/sessions/a_0001.xrz"}) {
    auto answer = std::async(std::launch::async, [&] { return parse(roundTrip(port_, get(target, kWwwOrigin))); });
    // Time stands still until the test moves it, so the deadline can be computed exactly and not
    // just estimated.
    const auto due = clock.Now() + 300ms;
    // The request has to be waiting before the clock moves. Were time advanced earlier, its 300 ms
    // would count from the later moment and the deadline would no longer equal due.
    ASSERT_TRUE(eventually([&] { return clock.Deadlines() == std::vector{due}; })) << target;
    // One millisecond short of the wait there must be no answer. The 50 ms on the next line are
    // real time, giving a wrong early answer the chance to show itself.
    clock.Advance(299ms);
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout) << target;
    clock.Advance(1ms);
    response r = answer.get();
    EXPECT_EQ(r.code, 503) << target;
    EXPECT_EQ(r.body,
              "{\"error\":\"busy\",\"message\":\"The helper is still busy with the MyChron. Try again in a "
              "moment.\"}");
    EXPECT_EQ(r.get("Access-Control-Allow-Origin"), kWwwOrigin);
  }
  EXPECT_TRUE(holder.release().Obtained);
  // With the logger free again the same bridge serves the list, so the two refusals left nothing
  // behind that blocks it.
  EXPECT_EQ(parse(roundTrip(port_, get("/sessions", kWwwOrigin))).code, 200);
}

TEST_F(Sessions, StateThroughASessionAndStopCurrent) {
  // Counts change notices. The whole run gives three: logger taken, stop asked for, logger given
  // back. Setting Stopping and clearing Busy each raise just one.
  std::atomic<int> changes{0};
  tune_ = [&](bridgeSetup& o) { o.Logger.OnChange = [&] { ++changes; }; };
  start({session("a_0001.xrz", 2000, 1)});

  // Idle: a stop changes nothing and calls nobody.
  logger_->StopCurrent();
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(logger_->Snapshot().Equal(LoggerSnapshot{}));

  // Two signals fix the order between the threads: inside says that the operation is running, and
  // stopped keeps it there until the test has asked for the stop and looked at the state.
  std::promise<void> inside, stopped;
  auto run = std::async(std::launch::async, [&] {
    return logger_->WithLogger(1s, [&](MyChron& m) -> std::optional<OpError> {
      inside.set_value();
      stopped.get_future().wait();
      // A stop does not interrupt the operation by force. It is seen through the MyChron, and the
      // operation itself has to return.
      EXPECT_TRUE(m.IsCancelled());
      return OpError(link::deviceErr(link::DeviceErrorKind::Cancelled, "%s", link::kStopMessage));
    });
  });
  inside.get_future().wait();
  EXPECT_TRUE(logger_->Snapshot().Busy);
  EXPECT_EQ(changes, 1);
  logger_->StopCurrent();
  EXPECT_TRUE(logger_->Snapshot().Stopping);
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(log_.has("stop asked for"));
  stopped.set_value();
  LoggerResult r = run.get();
  EXPECT_TRUE(r.Obtained);
  ASSERT_TRUE(r.Err);
  // Device() is null for an error that is plain text, as the end of this test shows, so it is
  // checked before its Kind is read.
  ASSERT_TRUE(r.Err->Device());
  EXPECT_EQ(r.Err->Device()->Kind, link::DeviceErrorKind::Cancelled);
  LoggerSnapshot end = logger_->Snapshot();
  // Stopping is cleared together with Busy, so an old stop does not carry over to the next
  // operation.
  EXPECT_FALSE(end.Busy);
  EXPECT_FALSE(end.Stopping);
  EXPECT_EQ(changes, 3);

  // A logger that stays taken: the operation never runs.
  loggerHold holder(*logger_, OpError(std::string("a failure of another kind")));
  bool ran = false;
  LoggerResult missed = logger_->WithLogger(50ms, [&](MyChron&) -> std::optional<OpError> {
    ran = true;
    return std::nullopt;
  });
  // Not getting the logger is told by Obtained alone. Err stays empty, so a caller that looks only
  // at Err would take this for success.
  EXPECT_FALSE(missed.Obtained);
  EXPECT_FALSE(missed.Err);
  EXPECT_FALSE(ran);
  LoggerResult other = holder.release();
  ASSERT_TRUE(other.Err);
  EXPECT_FALSE(other.Err->Device());
  EXPECT_EQ(other.Err->Text(), "a failure of another kind");
}

TEST_F(Sessions, DownloadKeepsTransferUpToDate) {
  auto a = session("a_0001.xrz", 40000, 5);
  sim::Options opts;
  opts.pieceSize = 4096;
  // Guards seen, which the hook fills and the checks at the end read.
  std::mutex mu;
  std::vector<LoggerSnapshot> seen;
  tune_ = [&](bridgeSetup& o) {
    o.Logger.OnChange = [&] {
      std::lock_guard lock(mu);
      // The hook asks for a snapshot from within the change notice, so Snapshot() must remain
      // callable from there.
      seen.push_back(logger_->Snapshot());
    };
  };
  start({a}, opts);
  std::vector<std::uint8_t> got;
  LoggerResult r = logger_->WithLogger(1s, [&](MyChron& m) -> std::optional<OpError> {
    // Download takes the session's record, not its name, so it is looked up first in the same
    // device session.
    auto info = m.Session("a_0001.xrz");
    if (!info) return OpError(info.error());
    auto bytes = logger_->Download(m, *info);
    if (!bytes) return OpError(bytes.error());
    got = *bytes;
    return std::nullopt;
  });
  ASSERT_TRUE(r.Obtained);
  ASSERT_FALSE(r.Err) << r.Err->Text();
  EXPECT_EQ(got, a.data);
  std::lock_guard lock(mu);
  // The least a complete run can show: logger taken, transfer at 0, transfer complete, logger
  // given back. Further progress notices may come between the second and the third.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_TRUE(seen.front().Busy);
  EXPECT_FALSE(seen.front().Transfer);
  ASSERT_TRUE(seen[1].Transfer);
  EXPECT_EQ(seen[1].Transfer->Name, "a_0001.xrz");
  EXPECT_EQ(seen[1].Transfer->Received, 0);
  EXPECT_EQ(seen[1].Transfer->Total, static_cast<std::int64_t>(a.data.size()));
  // The last notice is the release, so the one before it must show the full size. Dropping the
  // final progress step would leave a display short of its total.
  const LoggerSnapshot& last = seen[seen.size() - 2];
  ASSERT_TRUE(last.Transfer);
  EXPECT_EQ(last.Transfer->Received, static_cast<std::int64_t>(a.data.size()));
  EXPECT_FALSE(seen.back().Busy);
  EXPECT_FALSE(seen.back().Transfer);
  // No two neighbouring snapshots are equal, so a notice is not sent when nothing has changed.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_FALSE(seen[i].Equal(seen[i - 1])) << i;
}

TEST(LoggerSnapshot, EqualComparesContentsNotRecords) {
  using link::TransferProgress;
  using logger::Outcome;
  LoggerSnapshot a, b;
  EXPECT_TRUE(a.Equal(b));
  a.Transfer = std::make_shared<const TransferProgress>(TransferProgress{"x.xrz", 1, 2});
  EXPECT_FALSE(a.Equal(b));
  // A separate record with the same contents. Comparing the pointers would call the two snapshots
  // different.
  b.Transfer = std::make_shared<const TransferProgress>(TransferProgress{"x.xrz", 1, 2});
  EXPECT_TRUE(a.Equal(b));
  b.Transfer = std::make_shared<const TransferProgress>(TransferProgress{"x.xrz", 2, 2});
  EXPECT_FALSE(a.Equal(b));
  // Makes the transfers agree again, so that the next comparisons depend on Last alone.
  b.Transfer = a.Transfer;
  // One time for all the outcomes, since two calls to now() could differ and hide what is being
  // compared.
  auto at = std::chrono::system_clock::now();
  a.Last = std::make_shared<const Outcome>(Outcome{"t", true, at});
  b.Last = std::make_shared<const Outcome>(Outcome{"t", true, at});
  EXPECT_TRUE(a.Equal(b));
  b.Last = std::make_shared<const Outcome>(Outcome{"t", false, at});
  EXPECT_FALSE(a.Equal(b));
  // Brings the two snapshots back to equal, so Stopping is the only difference left.
  b.Last = a.Last;
  b.Stopping = true;
  EXPECT_FALSE(a.Equal(b));
}

}  // namespace
}  // namespace ombrel::test
