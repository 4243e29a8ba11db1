#include "link/keepalive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/link_fakes.h"
#include "util/log.h"
#include "support/log_capture.h"

namespace ombrel::link {
namespace {

using namespace std::chrono_literals;
using namespace test;

// A keepalive answerer on loopback: answers "aim-ka" as a MyChron 5S while
// `answering` is on, and counts what it received.
class fake5S {
 public:
  fake5S() {
    sock_ = std::move(*net::Socket::BindUDP(net::kLoopback, 0));
    port_ = sock_.LocalPort();
    thread_ = std::thread([this] {
      std::uint8_t buf[64];
      while (!stopping_.load()) {
        auto d = sock_.ReceiveFrom(buf, 50ms);
        if (!d) continue;
        ++received;
        if (!answering.load()) continue;
        std::vector<std::uint8_t> answer(236, 0x11);
        answer[0] = 0xEC;
        answer[1] = answer[2] = answer[3] = 0;
        (void)sock_.SendTo(answer, d->address, d->port);
      }
    });
  }
  ~fake5S() {
    stopping_.store(true);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

  std::atomic<bool> answering{true};
  std::atomic<int> received{0};

 private:
  net::Socket sock_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The keepalive sends one datagram at its start and one each time the clock
// has passed another interval; it is stalled once its latest answer is older
// than the limit. The clock here moves only by hand.
TEST(Keepalive, OneDatagramPerIntervalAndSilenceTurnsIntoAStall) {
  fake5S logger;
  ManualClock clock;
  keepalive ka("127.0.0.1", logger.port(), 50ms, std::nullopt, clock);
  ka.start();
  ka.start();  // one loop only
  ASSERT_TRUE(eventually([&] { return ka.Replies() == 1; }));
  for (int i = 2; i <= 4; ++i) {
    clock.Advance(50ms);
    ASSERT_TRUE(eventually([&] { return ka.Replies() == i; })) << i;
  }
  EXPECT_EQ(logger.received.load(), 4);
  auto first = ka.FirstReply();
  ASSERT_EQ(first.size(), 236u);
  EXPECT_EQ(first[0], 0xEC);
  EXPECT_FALSE(ka.isStalled(300ms));

  logger.answering.store(false);
  clock.Advance(300ms);  // the latest answer is exactly 300 ms old
  ASSERT_TRUE(eventually([&] { return logger.received.load() == 5; }));
  EXPECT_FALSE(ka.isStalled(300ms));
  clock.Advance(1ms);
  EXPECT_TRUE(ka.isStalled(300ms));
  EXPECT_EQ(ka.Replies(), 4);

  ka.stop();
  EXPECT_FALSE(ka.isRunning());
  EXPECT_TRUE(ka.isStalled(300ms));  // answers stay readable after stop
  EXPECT_EQ(logger.received.load(), 5);
}

TEST(Keepalive, StartsFromTheAnswerAnEarlierOneHeard) {
  fake5S logger;
  logger.answering.store(false);
  ManualClock clock;
  const auto heard = clock.Now() - 1s;
  keepalive ka("127.0.0.1", logger.port(), 30ms, heard, clock);
  EXPECT_EQ(ka.LastReply(), heard);
  EXPECT_TRUE(ka.isStalled(300ms));  // before it has sent anything
  EXPECT_FALSE(ka.isStalled(2s));
  logger.answering.store(true);
  ka.start();
  ASSERT_TRUE(eventually([&] { return ka.Replies() > 0; }, 2s));
  EXPECT_FALSE(ka.isStalled(300ms));
  EXPECT_GT(*ka.LastReply(), heard);
}

TEST(Keepalive, ALoggerThatNeverAnswersNeverStalls) {
  fake5S logger;
  logger.answering.store(false);
  ManualClock clock;
  keepalive ka("127.0.0.1", logger.port(), 30ms, std::nullopt, clock);
  ka.start();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(eventually([&] { return logger.received.load() == i; })) << i;
    clock.Advance(30ms);
  }
  clock.Advance(1h);
  EXPECT_EQ(ka.Replies(), 0);
  EXPECT_FALSE(ka.isStalled(1ns));
}

// How fast a closed socket wakes the loop's receive is the system's affair:
// the bound is generous, and far short of the interval.
TEST(Keepalive, StopWakesTheLoopAtOnce) {
  fake5S logger;
  auto ka = std::make_unique<keepalive>("127.0.0.1", logger.port(), 1h, std::nullopt, util::RealClock());
  ka->start();
  ASSERT_TRUE(eventually([&] { return logger.received.load() >= 1; }, 2s));
  auto start = std::chrono::steady_clock::now();
  ka.reset();  // stop, then join the loop
  EXPECT_LT(msSince(start), 5000);
  EXPECT_EQ(logger.received.load(), 1);
}

TEST(Keepalive, ASendFailureIsLoggedOnce) {
  std::string text;
  {
    ombrel::test::logCapture log;
    ASSERT_TRUE(log.open());
    util::Verbose = true;
    {
      // Every datagram to a closed port draws a port-unreachable, which the
      // system reports on a later send.
      keepalive ka("127.0.0.1", test::closedUdpPort(), 20ms, std::nullopt, util::RealClock());
      ka.start();
      std::this_thread::sleep_for(400ms);
    }
    util::Verbose = false;
    text = log.text();
  }
  std::size_t count = 0;
  for (std::size_t at = text.find("send failed"); at != std::string::npos; at = text.find("send failed", at + 1)) {
    ++count;
  }
  EXPECT_LE(count, 1u) << text;
  EXPECT_NE(text.find("[keepalive] started, aim-ka to 127.0.0.1:"), std::string::npos) << text;
  EXPECT_NE(text.find("every 0.0s"), std::string::npos) << text;
  EXPECT_NE(text.find("[keepalive] stopped"), std::string::npos) << text;
}

TEST(Keepalive, ProbeSilentAndAnswering) {
  fake5S logger;
  logger.answering.store(false);
  // The probe's waits are the socket's own.
  auto start = std::chrono::steady_clock::now();
  auto silent = probeKeepalive("127.0.0.1", logger.port(), 3, 100ms);
  double took = msSince(start);
  EXPECT_FALSE(silent.answered);
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 5000);
  EXPECT_EQ(logger.received.load(), 3);

  logger.answering.store(true);
  auto answered = probeKeepalive("127.0.0.1", logger.port(), 3, 1s);
  EXPECT_TRUE(answered.answered);
  EXPECT_EQ(answered.bytes.size(), 236u);
  EXPECT_GT(answered.rtt.count(), 0);
  EXPECT_LT(answered.rtt, 5s);

  EXPECT_FALSE(probeKeepalive("not-an-address", 36002, 1, 100ms).answered);
}

}  // namespace
}  // namespace ombrel::link
