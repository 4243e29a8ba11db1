// A site download read slowly: a page that keeps reading, however slowly,
// gets every byte, and one that stops reading is cut once nothing has moved
// for the bridge's idle time. The page is a plain socket that reads at about
// 20 KB/s with a small receive buffer, so that what it takes is acknowledged
// as it takes it (with the default buffer, half of it must be free before
// the window opens again, seconds at that rate). The bridge's send queue
// meanwhile holds megabytes, and Linux reports it writable again only once
// much of that has drained: a wait that counted only accepted writes cut
// this page after the idle time, while it was still reading.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#ifndef _WIN32
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "bridge/fixture.h"
#include "support/timing.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

#ifndef _WIN32

// A page's connection to the bridge, read by hand.
class slowPage {
 public:
  explicit slowPage(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    int buffer = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~slowPage() { ::close(fd_); }
  slowPage(const slowPage&) = delete;
  slowPage& operator=(const slowPage&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
  }

  // Reads up to `most` bytes, waiting up to `wait`; false once the bridge
  // has ended the connection (or nothing came in time).
  bool read(std::size_t most, std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, std::min(most, sizeof buf), 0);
    if (n <= 0) return false;
    got_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  // Reads 2 KB every 100 ms for `span`; false when the connection ended.
  bool readSlowly(std::chrono::milliseconds span) {
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      if (!read(2048, 2s)) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  // Reads as fast as it comes, until the bridge closes.
  void readToEnd() {
    while (read(65536, 5s)) {
    }
  }

  const std::string& got() const { return got_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string got_;
};

class SlowReader : public bridgeFixture {
 protected:
  // A file much larger than what the sockets between the bridge and the
  // page hold, served by a bridge that cuts a page after 2 s without
  // progress.
  void SetUp() override {
    file_.name = "a_0001.xrz";
    file_.data.resize(12u << 20);
    for (std::size_t i = 0; i < file_.data.size(); ++i) {
      file_.data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    }
    sim::Options opts;
    opts.pieceSize = 1 << 20;
    tune_ = [](bridgeSetup& o) { o.Server.Times.WriteIdle = 2s; };
    start({file_}, opts);
  }

  std::string body() const { return std::string(file_.data.begin(), file_.data.end()); }

  sim::SessionFile file_;
};

TEST_F(SlowReader, APageThatKeepsReadingSlowlyGetsEveryByte) {
  slowPage page(port_);
  ASSERT_TRUE(page.connected());
  ASSERT_TRUE(page.send(get("/sessions/a_0001.xrz", kWwwOrigin)));
  ASSERT_TRUE(page.read(2048, 20s)) << "the answer never began";
  // Three times the idle time at about 20 KB/s: the socket does not report
  // itself writable again in all that time, yet the page reads on.
  EXPECT_TRUE(page.readSlowly(6s)) << log_.text();
  page.readToEnd();
  response r = parse(page.got());
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.body.size(), file_.data.size());
  EXPECT_TRUE(r.body == body()) << "the file arrived changed";
  EXPECT_FALSE(log_.has("the browser went away before the reply was sent")) << log_.text();
  ASSERT_TRUE(eventually([&] { return logger_->Snapshot().Last != nullptr; }));
  EXPECT_FALSE(logger_->Snapshot().Last->Failed);
}

TEST_F(SlowReader, APageThatStopsReadingIsCutAfterTheIdleTime) {
  slowPage page(port_);
  ASSERT_TRUE(page.connected());
  ASSERT_TRUE(page.send(get("/sessions/a_0001.xrz", kWwwOrigin)));
  ASSERT_TRUE(page.read(2048, 20s)) << "the answer never began";
  ASSERT_TRUE(page.readSlowly(3s)) << log_.text();  // reading, so not cut
  EXPECT_FALSE(log_.has("the browser went away"));
  // Then the page stops reading altogether.
  ASSERT_TRUE(eventually([&] { return log_.has("the browser went away before the reply was sent (timed out)"); }, 10s))
      << log_.text();
  ASSERT_TRUE(eventually([&] { return logger_->Snapshot().Last != nullptr; }));
  EXPECT_EQ(logger_->Snapshot().Last->Text, "a_0001.xrz did not download: the page stopped waiting for it.");
  page.readToEnd();
  EXPECT_LT(page.got().size(), file_.data.size());
}

#else

TEST(SlowReader, NotOnWindows) {
  GTEST_SKIP() << "Wine's Winsock does not tell how much of the send queue the peer has taken (SIO_TCP_INFO), "
                  "so a waiting answer there counts only what the socket accepts";
}

#endif

}  // namespace
}  // namespace ombrel::test
