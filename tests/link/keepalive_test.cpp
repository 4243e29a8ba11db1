#include "link/keepalive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "link/link_fakes.h"
#include "link/log.h"
#include "support/log_capture.h"
#include "support/timing.h"

namespace ombrel::link {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ombrel::test::eventually;
using ombrel::test::msSince;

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

TEST(Keepalive, AnswersThenSilenceTurnIntoAStall) {
  fake5S logger;
  keepalive ka("127.0.0.1", logger.port(), 50ms);
  ka.start();
  ka.start();  // one loop only
  ASSERT_TRUE(eventually([&] { return ka.Replies() >= 3; }, 2s));
  auto first = ka.FirstReply();
  ASSERT_EQ(first.size(), 236u);
  EXPECT_EQ(first[0], 0xEC);
  EXPECT_FALSE(ka.isStalled(300ms));

  logger.answering.store(false);
  auto silentFrom = Clock::now();
  ASSERT_TRUE(eventually([&] { return ka.isStalled(300ms); }, 2s));
  double after = msSince(silentFrom);
  EXPECT_GE(after, 240);  // the last answer came at most one interval after silentFrom
  EXPECT_LT(after, 700);

  // Two starts made one loop: about one datagram per interval.
  int before = logger.received.load();
  std::this_thread::sleep_for(500ms);
  int sent = logger.received.load() - before;
  EXPECT_GE(sent, 5);
  EXPECT_LE(sent, 12);

  ka.stop();
  EXPECT_FALSE(ka.isRunning());
  EXPECT_TRUE(ka.isStalled(300ms));  // answers stay readable after stop
}

TEST(Keepalive, StartsFromTheAnswerAnEarlierOneHeard) {
  fake5S logger;
  logger.answering.store(false);
  const auto heard = Clock::now() - 1s;
  keepalive ka("127.0.0.1", logger.port(), 30ms, heard);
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
  keepalive ka("127.0.0.1", logger.port(), 30ms);
  ka.start();
  std::this_thread::sleep_for(400ms);
  EXPECT_GT(logger.received.load(), 3);
  EXPECT_EQ(ka.Replies(), 0);
  EXPECT_FALSE(ka.isStalled(1ns));
}

TEST(Keepalive, StopWakesTheLoopAtOnce) {
  fake5S logger;
  auto ka = std::make_unique<keepalive>("127.0.0.1", logger.port(), 10s);
  ka->start();
  ASSERT_TRUE(eventually([&] { return logger.received.load() >= 1; }, 2s));
  auto start = Clock::now();
  ka.reset();  // stop, then join the loop
  EXPECT_LT(msSince(start), 400);
  EXPECT_EQ(logger.received.load(), 1);
}

TEST(Keepalive, ASendFailureIsLoggedOnce) {
  std::string text;
  {
    ombrel::test::logCapture log;
    ASSERT_TRUE(log.open());
    Verbose = true;
    {
      // Every datagram to a closed port draws a port-unreachable, which the
      // system reports on a later send.
      keepalive ka("127.0.0.1", test::closedUdpPort(), 20ms);
      ka.start();
      std::this_thread::sleep_for(400ms);
    }
    Verbose = false;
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
  auto start = Clock::now();
  auto silent = probeKeepalive("127.0.0.1", logger.port(), 3, 100ms);
  double took = msSince(start);
  EXPECT_FALSE(silent.answered);
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 900);
  EXPECT_EQ(logger.received.load(), 3);

  logger.answering.store(true);
  auto answered = probeKeepalive("127.0.0.1", logger.port(), 3, 1s);
  EXPECT_TRUE(answered.answered);
  EXPECT_EQ(answered.bytes.size(), 236u);
  EXPECT_GT(answered.rtt.count(), 0);
  EXPECT_LT(answered.rtt, 500ms);

  EXPECT_FALSE(probeKeepalive("not-an-address", 36002, 1, 100ms).answered);
}

}  // namespace
}  // namespace ombrel::link
