// What "/status" says while a site's download meets a failing logger: the
// logger refuses, stalls on connect, or drops mid-transfer. "/status" is
// polled through the whole operation; the snapshot's retry records are
// recorded as the bridge publishes them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <mutex>
#include <thread>

#include "bridge/fixture.h"
#include "support/refused_port.h"
#include "support/timing.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

// One "/status" answer, as far as these tests look at it.
struct poll {
  bool busy = false;
  bool found = false;
  std::optional<std::int64_t> attempt, of;
  std::string error;
};

struct retryCase {
  const char* name;
  sim::Faults faults;
  bool closedPort = false;  // the logger's TCP port has nothing listening: refused
  int code = 0;             // the download's answer
  // The attempt numbers of the retry records in the order published, 0 for
  // the retry's end.
  std::vector<std::int64_t> published;
};

sim::Faults stallOnConnect() {
  sim::Faults f;
  f.stallOnConnect = true;
  f.stallEveryTime = true;
  return f;
}

sim::Faults dropOnce() {
  sim::Faults f;
  f.dropAfterPieces = 20;
  return f;
}

class RetryStatus : public bridgeFixture, public ::testing::WithParamInterface<retryCase> {
 protected:
  poll status() const {
    response r = parse(roundTrip(port_, get("/status", kSiteOrigin)));
    poll p;
    if (r.code != 200) return p;
    auto j = nlohmann::json::parse(r.body);
    p.busy = j["busy"];
    p.found = j["device"]["found"];
    if (j.contains("retry")) {
      p.attempt = j["retry"]["attempt"];
      p.of = j["retry"]["of"];
      p.error = j["retry"]["error"];
      EXPECT_EQ(j["retry"].size(), 3u) << r.body;
    }
    return p;
  }

  std::mutex mu_;
  std::vector<std::int64_t> published_;  // guarded by mu_
};

TEST_P(RetryStatus, FoundAndRetryFollowTheOperation) {
  const retryCase& c = GetParam();
  RefusedPort closed;
  tune_ = [&](bridgeSetup& o) {
    // Waits of 1 s, then 2 s: polls 20 ms apart see each of them even when a
    // poll takes a few hundred milliseconds (a sanitizer build on a loaded
    // machine).
    o.Logger.Config.RetryDelay = 1s;
    o.Logger.Config.Attempts = 3;
    o.Logger.Config.FrameTimeout = 400ms;
    if (c.closedPort) {
      o.Logger.Config.TCPPort = closed.Port();
      o.Logger.Config.KeepalivePort = closed.Port();  // nothing answers the probe either
    }
    o.Logger.Times.HeardRecently = 200ms;
    o.Logger.OnChange = [this] {
      std::shared_ptr<const link::RetryStatus> r = logger_->Snapshot().Retry;
      std::lock_guard lock(mu_);
      std::int64_t attempt = r ? r->Attempt : 0;
      if (published_.empty() ? attempt != 0 : published_.back() != attempt) published_.push_back(attempt);
    };
  };
  sim::Options o;
  o.pieceSize = 512;
  o.faults = c.faults;
  o.faults.pieceDelay = 25ms;  // about 40 pieces: 1 s of transfer, half of it on each side of a drop
  start({session("a_0001.xrz", 20000, 1)}, o);

  auto answer = std::async(std::launch::async,
                           [&] { return parse(roundTrip(port_, get("/sessions/a_0001.xrz", kSiteOrigin), 30s)); });
  // The polls begin once the download holds the logger: a poll before that
  // probes the keepalive, which the simulator answers, and a logger heard
  // that recently (HeardRecently) counts as found while it is held.
  ASSERT_TRUE(eventually([&] { return logger_->Snapshot().Busy; }, 10s));
  std::vector<poll> polls;
  while (answer.wait_for(20ms) != std::future_status::ready) polls.push_back(status());
  response got = answer.get();
  EXPECT_EQ(got.code, c.code) << got.body;

  bool sawRetry = false;
  for (const poll& p : polls) {
    if (!p.attempt) continue;
    sawRetry = true;
    EXPECT_TRUE(p.busy);
    EXPECT_FALSE(p.found) << "a logger that is being reconnected to is not found";
    EXPECT_EQ(p.of, 3);
    EXPECT_GE(*p.attempt, 2);
    EXPECT_LE(*p.attempt, 3);
    EXPECT_FALSE(p.error.empty());
  }
  EXPECT_TRUE(sawRetry);
  if (c.code == 502) {
    // Every attempt failed: the logger never counted as found while held,
    // and the retry told the error the site finally got.
    for (const poll& p : polls) EXPECT_FALSE(p.busy && p.found);
    auto last = std::find_if(polls.rbegin(), polls.rend(), [](const poll& p) { return p.attempt.has_value(); });
    ASSERT_NE(last, polls.rend());
    EXPECT_EQ(last->error, nlohmann::json::parse(got.body)["message"].get<std::string>());
  } else {
    // While the file arrived, the held logger was found.
    EXPECT_TRUE(std::any_of(polls.begin(), polls.end(), [](const poll& p) { return p.busy && p.found; }));
  }
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(published_, c.published);
  }
  poll after = status();
  EXPECT_FALSE(after.busy);
  EXPECT_FALSE(after.attempt) << "no retry once the operation has ended";
}

INSTANTIATE_TEST_SUITE_P(Logger, RetryStatus,
                         ::testing::Values(retryCase{"Refuses", {}, true, 502, {2, 3, 0}},
                                           retryCase{"StallsOnConnect", stallOnConnect(), false, 502, {2, 3, 0}},
                                           retryCase{"DropsMidTransfer", dropOnce(), false, 200, {2, 0}}),
                         [](const ::testing::TestParamInfo<retryCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ombrel::test
