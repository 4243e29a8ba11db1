#include "link/socket.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/link_fakes.h"
#include "support/timing.h"

namespace ombrel::link {
namespace {

using namespace std::chrono_literals;
// The sockets' waits are the system's: these tests run in real time.
using ombrel::test::msSince;

// Only dotted addresses, the IPv4-mapped form and the exact lowercase word "localhost" are
// accepted. Any other name is refused with the text that the dial functions pass on.
TEST(Socket, AddressesAndErrText) {
  EXPECT_EQ(ipv4("localhost").value(), net::kLoopback);
  EXPECT_EQ(ipv4("10.0.0.1").value(), 0x0A000001u);
  EXPECT_EQ(ipv4("::ffff:10.0.0.1").value(), 0x0A000001u);
  EXPECT_EQ(ipv4("mychron.local").error(), "not an IPv4 address: mychron.local");
  EXPECT_EQ(ipv4("LOCALHOST").error(), "not an IPv4 address: LOCALHOST");

  // errText keeps what follows the last ": ", so "a: b: c" gives "c". If nothing follows it, or
  // there is none, the text is returned whole.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"dial tcp 10.0.0.1:2000: connect: connection refused", "connection refused"},
      {"no colon here", "no colon here"},
      {"ends with colon: ", "ends with colon: "},
      {"", ""},
      {"a: b: c", "c"},
  };
  for (const Case& c : cases) EXPECT_EQ(errText(c.in), c.out) << c.in;
}

TEST(Socket, DialFailuresAreClassified) {
  auto name = dialTCP("mychron.local", 2000, 200ms);
  ASSERT_FALSE(name.has_value());
  EXPECT_EQ(name.error().kind, wireKind::Connect);
  EXPECT_EQ(name.error().connect, connectKind::Other);
  EXPECT_EQ(name.error().Message(), "connect failed: not an IPv4 address: mychron.local");

  test::RefusedPort closed;
  auto refused = dialTCP("127.0.0.1", closed.Port(), 500ms);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().connect, connectKind::Refused) << refused.error().Message();
  EXPECT_FALSE(refused.error().detail.empty());
  EXPECT_EQ(refused.error().detail.find(": "), std::string::npos);

  auto local = dialTCP("localhost", closed.Port(), 500ms);
  ASSERT_FALSE(local.has_value());
  EXPECT_EQ(local.error().connect, connectKind::Refused);  // 127.0.0.1 was tried
}

// A listener that never accepts: once its queue is full, further connection
// attempts go unanswered and time out.
TEST(Socket, DialTimesOutAgainstAFullAcceptQueue) {
  auto listener = net::Socket::ListenTCP(net::kLoopback, 0, 1);
  ASSERT_TRUE(listener.has_value());
  std::vector<tcpSocket> held;
  std::optional<wireError> last;
  double took = 0;
  for (int i = 0; i < 16 && !last; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto s = dialTCP("127.0.0.1", listener->LocalPort(), 300ms);
    took = msSince(start);
    if (s) {
      held.push_back(std::move(*s));
    } else {
      last = s.error();
    }
  }
  ASSERT_TRUE(last.has_value()) << "every connection was taken";
  EXPECT_EQ(last->connect, connectKind::TimedOut) << last->Message();
  EXPECT_EQ(last->detail, "timed out");
  EXPECT_GE(took, 250);
  EXPECT_LT(took, 5000);
}

// Both ends of one connection, each closed independently by the tests. The raw server end lets a
// test send, close or stay silent while the client wrapper is examined.
struct connectedPair {
  net::Socket listener;
  tcpSocket client;
  net::Socket server;
};

connectedPair connectPair() {
  connectedPair p;
  p.listener = std::move(*net::Socket::ListenTCP(net::kLoopback, 0, 4));
  // The dial can finish before Accept is called, as the system queues the connection, so one
  // thread is enough to build the pair.
  auto c = dialTCP("127.0.0.1", p.listener.LocalPort(), 1s);
  EXPECT_TRUE(c.has_value());
  // If the dial failed, the client stays default-constructed and the failure is already recorded
  // by the EXPECT above.
  if (c) p.client = std::move(*c);
  auto s = p.listener.Accept(1s);
  EXPECT_TRUE(s.has_value());
  if (s) p.server = std::move(*s);
  return p;
}

TEST(Socket, ReceiveRunsTheCheckEverySliceThenTimesOut) {
  auto p = connectPair();
  std::uint8_t buf[16];
  int checks = 0;
  // Returning nullopt means "carry on", so this check only counts how often the wait calls it.
  CheckFunc count = [&]() -> std::optional<wireError> {
    ++checks;
    return std::nullopt;
  };
  auto start = std::chrono::steady_clock::now();
  auto got = p.client.receive(buf, 1000ms, count);
  double took = msSince(start);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, wireKind::TimedOut);
  EXPECT_EQ(got.error().Message(), "timed out");
  // Slices of the system's own waits: a loaded machine may stretch them.
  EXPECT_GE(checks, 2);
  EXPECT_LE(checks, 5);
  EXPECT_GE(took, 950);
  EXPECT_LT(took, 5000);

  // A check that reports an error ends the wait at its first slice.
  start = std::chrono::steady_clock::now();
  // The check's own error must come back in place of a time-out, long before the 30s are over.
  got = p.client.receive(buf, 30s, [] { return std::optional<wireError>(errStopped()); });
  took = msSince(start);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, wireKind::Stopped);
  EXPECT_LT(took, 5000);
}

TEST(Socket, BytesArriveAndACloseIsErrClosed) {
  auto p = connectPair();
  const std::uint8_t hello[3] = {1, 2, 3};
  ASSERT_TRUE(p.server.SendAll(hello, 1s));
  std::uint8_t buf[16];
  // A null check is allowed and means that nothing is asked between slices.
  auto got = p.client.receive(buf, 1s, nullptr);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 3u);

  // A time-out too long for the clock to add waits for the bytes instead of
  // giving up at once.
  ASSERT_TRUE(p.server.SendAll(hello, 1s));
  got = p.client.receive(buf, Duration::max(), nullptr);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 3u);

  p.server.Close();
  // The wrapper turns the end of the stream into a Closed error, where net::Socket's Receive
  // reports zero bytes.
  got = p.client.receive(buf, 1s, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, wireKind::Closed);

  p.client.close();
  p.client.close();  // again does nothing
  // Using the socket after its own close() gives the same Closed error in both directions.
  EXPECT_EQ(p.client.receive(buf, 1s, nullptr).error().kind, wireKind::Closed);
  EXPECT_EQ(p.client.sendAll(hello, 1s)->kind, wireKind::Closed);
}

TEST(Socket, SendToAPeerThatNeverReadsTimesOut) {
  auto p = connectPair();
  // 64 MiB is far more than the socket buffers of both ends are expected to take, so with a peer
  // that never reads the send has to block.
  std::vector<std::uint8_t> lots(64u << 20, 0x55);
  auto start = std::chrono::steady_clock::now();
  auto err = p.client.sendAll(lots, 300ms);
  // sendAll returns an optional error, so having a value means that it failed.
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->kind, wireKind::TimedOut);
  EXPECT_LT(msSince(start), 5000);
}

TEST(Socket, UdpKeepsWaitingAfterAPortUnreachable) {
  auto u = dialUDP("127.0.0.1", test::closedUdpPort());
  ASSERT_TRUE(u.has_value()) << u.error();
  const std::uint8_t ping[1] = {1};
  (void)u->send(ping);  // draws an ICMP port-unreachable
  // Lets the ICMP reply arrive first, so that the error is already pending on the socket when
  // receive starts.
  std::this_thread::sleep_for(20ms);
  auto start = std::chrono::steady_clock::now();
  auto got = u->receive(400ms);
  EXPECT_FALSE(got.has_value());
  // A pending error that ended the wait would return almost at once; nearly the full 400ms shows
  // that it was passed over.
  EXPECT_GE(msSince(start), 380);

  EXPECT_EQ(dialUDP("mychron.local", 36002).error(), "not an IPv4 address: mychron.local");
}

TEST(Socket, UdpExchangeAndCloseFromAnotherThread) {
  auto server = net::Socket::BindUDP(net::kLoopback, 0);
  ASSERT_TRUE(server.has_value());
  auto u = dialUDP("127.0.0.1", server->LocalPort());
  ASSERT_TRUE(u.has_value());
  const std::uint8_t ping[2] = {7, 8};
  // send returns an optional error, so an empty result is success, the reverse of the SendTo check
  // below.
  ASSERT_FALSE(u->send(ping).has_value());
  std::uint8_t buf[64];
  auto d = server->ReceiveFrom(buf, 1s);
  ASSERT_TRUE(d.has_value());
  const std::uint8_t pong[3] = {9, 9, 9};
  ASSERT_TRUE(server->SendTo(pong, d->address, d->port));
  auto got = u->receive(1s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 3u);

  std::thread closer([&] {
    // The delay lets the main thread enter its 30s receive, so that the close meets a wait in
    // progress.
    std::this_thread::sleep_for(100ms);
    u->close();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(u->receive(30s).has_value());
  EXPECT_LT(msSince(start), 10000);
  // The closer holds u by reference, so it must finish before u goes out of scope.
  closer.join();
}

}  // namespace
}  // namespace ombrel::link
