#include "link/net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/net_shared.h"
#include "support/refused_port.h"

namespace ombrel::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The span borrows the string's memory. A temporary such as bytes("hello") lives until the end of
// the full expression, long enough for the send call it is passed to, but the span must not be
// stored beyond that.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The wait both platforms share, with a look of the test's own in place of
// the system's poll or select.
TEST(NetShared, WaitUntilReadyEndsOnReadinessErrorShutdownOrDeadline) {
  const SysError broken{Cause::Other, 9, "broken"};
  struct Case {
    const char* what;
    std::vector<Result<bool>> looks;  // what the look answers, in turn (false after the last)
    bool shutBefore;
    bool past;                  // the deadline has passed already
    std::optional<Cause> want;  // nothing: ready
    // Scripted answers that must be used up. Zero shows that shutdown and the deadline are tested
    // before the first look, since both of those cases would have answered ready.
    std::size_t looked;
  } cases[] = {
      {"ready at once", {true}, false, false, std::nullopt, 1},
      {"ready on the third look", {false, false, true}, false, false, std::nullopt, 3},
      {"the system's error", {false, std::unexpected(broken)}, false, false, Cause::Other, 2},
      {"shut down before", {true}, true, false, Cause::Closed, 0},
      {"a deadline gone", {true}, false, true, Cause::TimedOut, 0},
  };
  for (const Case& c : cases) {
    std::atomic<bool> shut{c.shutBefore};
    std::size_t looked = 0;
    std::vector<Duration> slices;
    // One hour is far enough that only the "past" case can time out.
    auto deadline = c.past ? Clock::now() - 1ms : Clock::now() + 1h;
    auto r = waitUntilReady(deadline, 100ms, shut, [&](Duration slice) -> Result<bool> {
      slices.push_back(slice);
      // Only scripted answers advance the counter. For {false, false, true} the third look returns
      // true with looked at 3, and the wait must end there.
      return looked < c.looks.size() ? c.looks[looked++] : Result<bool>(false);
    });
    EXPECT_EQ(looked, c.looked) << c.what;
    if (c.want) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().cause, *c.want) << c.what;
    } else {
      EXPECT_TRUE(r) << c.what;
    }
    for (Duration d : slices) EXPECT_EQ(d, 100ms) << c.what;  // the deadline is far: whole slices
  }
  EXPECT_EQ(timedOut().cause, Cause::TimedOut);
  EXPECT_EQ(shutDown().cause, Cause::Closed);

  // A shutdown from another thread during a look ends the wait after it,
  // whatever the look said; the last slice stops at the deadline.
  std::atomic<bool> shut{false};
  // The look both sets the flag and returns an error. Closed is expected rather than Other, so the
  // flag has to be read again after a look and before its result is used.
  auto r = waitUntilReady(Clock::now() + 1h, 100ms, shut, [&](Duration) -> Result<bool> {
    shut.store(true);
    return std::unexpected(broken);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause, Cause::Closed);
  Duration last{};
  // The flag is shared with the wait above; left set, it would end the next one as Closed before
  // any look.
  shut.store(false);
  // The slice asked for is 1h but only 30ms remain, so the look must be handed the remaining time,
  // not the full slice.
  r = waitUntilReady(Clock::now() + 30ms, 1h, shut, [&](Duration slice) -> Result<bool> {
    last = slice;
    return false;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause, Cause::TimedOut);
  EXPECT_LE(last, 30ms);
}

TEST(Net, ParseIPv4) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"10.0.0.1", 0x0A000001},        {"127.0.0.1", kLoopback},       {"::ffff:10.0.0.1", 0x0A000001},
      {"255.255.255.255", 0xFFFFFFFF}, {"256.0.0.1", std::nullopt},    {"10.0.0", std::nullopt},
      {"10.0.0.1.", std::nullopt},     {"logger.local", std::nullopt}, {"", std::nullopt},
      {" 10.0.0.1", std::nullopt},     {"::1", std::nullopt},          {"10.0.0.-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIPv4(c.text), c.want) << c.text;
  EXPECT_EQ(FormatIPv4(0x0A000001), "10.0.0.1");
}

TEST(Net, TcpExchangeAndOrderlyClose) {
  auto listener = Socket::ListenTCP(kLoopback, 0, 4);
  ASSERT_TRUE(listener) << listener.error().text;
  // Connecting before Accept works on a single thread because the system completes the handshake
  // and queues the connection on the listener.
  auto client = Socket::ConnectTCP(kLoopback, listener->LocalPort(), 5s);
  ASSERT_TRUE(client) << client.error().text;
  ASSERT_TRUE(client->SetNoDelay(true));
  auto server = listener->Accept(5s);
  ASSERT_TRUE(server) << server.error().text;

  ASSERT_TRUE(client->SendAll(bytes("hello"), 5s));
  std::vector<std::uint8_t> buf(64);
  auto n = server->Receive(buf, 5s);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(*n)), "hello");

  // Nothing more: the wait ends with a time-out close to the one asked for.
  auto start = Clock::now();
  auto silent = server->Receive(buf, 150ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().cause, Cause::TimedOut);
  // The bound sits 10ms under the 150ms asked for, leaving room for a wait that ends slightly
  // early.
  EXPECT_GE(Clock::now() - start, 140ms);

  client->Close();
  // An orderly close by the peer is a successful receive of zero bytes at this level, not an
  // error.
  auto end = server->Receive(buf, 5s);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
}

TEST(Net, RefusedConnectIsClassified) {
  ombrel::test::RefusedPort closed;
  auto r = Socket::ConnectTCP(kLoopback, closed.Port(), 3s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause, Cause::Refused) << r.error().code << " " << r.error().text;
  EXPECT_FALSE(r.error().text.empty());
}

TEST(Net, SecondListenerOnAPortIsAddressInUse) {
  auto first = Socket::ListenTCP(kLoopback, 0, 1);
  ASSERT_TRUE(first);
  // The first listener must still be open here, since it is what holds the port.
  auto second = Socket::ListenTCP(kLoopback, first->LocalPort(), 1);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().cause, Cause::AddressInUse) << second.error().code;
}

TEST(Net, ShutdownWakesBlockedWaitsAtOnce) {
  auto udp = Socket::BindUDP(kLoopback, 0);
  ASSERT_TRUE(udp);
  auto listener = Socket::ListenTCP(kLoopback, 0, 1);
  ASSERT_TRUE(listener);

  Clock::time_point udpEnded, acceptEnded;
  // These stay empty if a wait succeeds, so the comparison with Closed fails then too. Each thread
  // writes only its own pair, and the main thread reads them after the joins, so no lock is
  // needed.
  std::optional<Cause> udpCause, acceptCause;
  std::thread a([&] {
    std::vector<std::uint8_t> buf(16);
    auto r = udp->ReceiveFrom(buf, 30s);
    udpEnded = Clock::now();
    if (!r) udpCause = r.error().cause;
  });
  std::thread b([&] {
    auto r = listener->Accept(30s);
    acceptEnded = Clock::now();
    if (!r) acceptCause = r.error().cause;
  });
  // Gives both threads time to enter their waits, so that the shutdown meets blocked calls.
  std::this_thread::sleep_for(100ms);
  auto asked = Clock::now();
  udp->Shutdown();
  listener->Shutdown();
  a.join();
  b.join();
  EXPECT_EQ(udpCause, Cause::Closed);
  EXPECT_EQ(acceptCause, Cause::Closed);
  // How soon a shutdown wakes a wait is the system's affair: far short of the wait.
  EXPECT_LT(udpEnded - asked, 5s);
  EXPECT_LT(acceptEnded - asked, 5s);
}

// Every kind of wait ends when another thread shuts its socket down, and
// only then: a wait of an hour, on a socket with nothing to read or no room
// to write, ends within the system's moment once Shutdown is called.
TEST(Net, ShutdownEndsEveryKindOfWaitItselfWithoutSlices) {
  auto listener = Socket::ListenTCP(kLoopback, 0, 4);
  ASSERT_TRUE(listener);
  auto client = Socket::ConnectTCP(kLoopback, listener->LocalPort(), 5s);
  ASSERT_TRUE(client);
  auto server = listener->Accept(5s);
  ASSERT_TRUE(server);
  auto udpPeer = Socket::BindUDP(kLoopback, 0);  // never sends
  ASSERT_TRUE(udpPeer);
  auto udp = Socket::ConnectUDP(kLoopback, udpPeer->LocalPort());
  ASSERT_TRUE(udp);
  auto idle = Socket::ListenTCP(kLoopback, 0, 4);
  ASSERT_TRUE(idle);
  // A peer that never reads: its side fills, and the send waits for room.
  auto full = Socket::ConnectTCP(kLoopback, listener->LocalPort(), 5s);
  ASSERT_TRUE(full);
  auto fullPeer = listener->Accept(5s);
  ASSERT_TRUE(fullPeer);
  std::vector<std::uint8_t> lots(64 << 20, 7);
  // A connection with nothing to read, for the wait on many.
  auto quiet = Socket::ConnectTCP(kLoopback, listener->LocalPort(), 5s);
  ASSERT_TRUE(quiet);
  auto quietPeer = listener->Accept(5s);
  ASSERT_TRUE(quietPeer);

  struct row {
    const char* what;
    Socket* sock;
    std::function<std::optional<Cause>()> wait;
  };
  std::vector<std::uint8_t> buf(64);
  const row rows[] = {
      {"a TCP receive", &*server,
       [&]() -> std::optional<Cause> {
         auto r = server->Receive(buf, 1h);
         return r ? std::nullopt : std::optional(r.error().cause);
       }},
      {"a UDP receive", &*udp,
       [&]() -> std::optional<Cause> {
         auto r = udp->Receive(buf, 1h);
         return r ? std::nullopt : std::optional(r.error().cause);
       }},
      {"an accept", &*idle,
       [&]() -> std::optional<Cause> {
         auto r = idle->Accept(1h);
         return r ? std::nullopt : std::optional(r.error().cause);
       }},
      {"a send with no room", &*full,
       [&]() -> std::optional<Cause> {
         auto r = full->SendAll(lots, 1h);
         return r ? std::nullopt : std::optional(r.error().cause);
       }},
      {"a wait on many", &*idle,
       [&]() -> std::optional<Cause> {
         Socket* many[] = {&*idle, &*quietPeer};
         bool ready[2] = {};
         auto r = Socket::WaitReadable(many, ready, 1h);
         return r ? std::nullopt : std::optional(r.error().cause);
       }},
  };
  for (const row& r : rows) {
    std::optional<Cause> cause;
    Clock::time_point ended;
    std::thread waiter([&] {
      cause = r.wait();
      ended = Clock::now();
    });
    std::this_thread::sleep_for(200ms);
    auto asked = Clock::now();
    r.sock->Shutdown();
    waiter.join();
    EXPECT_EQ(cause, Cause::Closed) << r.what;
    EXPECT_GE(ended, asked) << r.what << " ended before the shutdown";
    EXPECT_LT(ended - asked, 5s) << r.what;
    if (r.sock == &*idle) {
      idle = Socket::ListenTCP(kLoopback, 0, 4);  // a fresh listener for the next row
      ASSERT_TRUE(idle);
    }
  }
}

// A wait on many sockets marks those with something to read (bytes, a
// connection, the peer's close) and no other; with none, it times out.
TEST(Net, WaitReadableMarksTheSocketsThatAreReady) {
  auto listener = Socket::ListenTCP(kLoopback, 0, 4);
  ASSERT_TRUE(listener);
  auto a = Socket::ConnectTCP(kLoopback, listener->LocalPort(), 5s);
  auto aPeer = listener->Accept(5s);
  auto b = Socket::ConnectTCP(kLoopback, listener->LocalPort(), 5s);
  auto bPeer = listener->Accept(5s);
  ASSERT_TRUE(a && aPeer && b && bPeer);
  Socket* watched[] = {&*listener, &*aPeer, &*bPeer};
  bool ready[3] = {};

  auto start = Clock::now();
  auto quiet = Socket::WaitReadable(watched, ready, 150ms);
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().cause, Cause::TimedOut);
  EXPECT_GE(Clock::now() - start, 140ms);

  struct row {
    const char* what;
    std::function<void()> act;
    bool want[3];
  };
  auto c = std::optional<Socket>();
  std::vector<std::uint8_t> buf(64);
  const row rows[] = {
      {"bytes on b", [&] { ASSERT_TRUE(b->SendAll(bytes("x"), 1s)); }, {false, false, true}},
      {"b read, a closed",
       [&] {
         ASSERT_TRUE(bPeer->Receive(buf, 1s));
         a->Close();
       },
       {false, true, false}},
      {"a connection waiting",
       [&] {
         auto got = aPeer->Receive(buf, 1s);
         ASSERT_TRUE(got);
         EXPECT_EQ(*got, 0u);
         aPeer->Close();
         watched[1] = &*bPeer;  // a closed socket is watched no more
         auto dialed = Socket::ConnectTCP(kLoopback, listener->LocalPort(), 5s);
         ASSERT_TRUE(dialed);
         c = std::move(*dialed);
       },
       {true, false, false}},
  };
  for (const row& r : rows) {
    r.act();
    std::fill(std::begin(ready), std::end(ready), false);
    auto woke = Socket::WaitReadable(watched, ready, 5s);
    ASSERT_TRUE(woke) << r.what << ": " << woke.error().text;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ready[i], r.want[i]) << r.what << ", socket " << i;
  }
}

// A listener watched as the bridge's acceptor watches it: each wake takes
// every connection waiting, until none is left. Connections come while it
// does, so some wakes find the connection that woke them already taken by
// the accept before; the listener must still wake for every later one (an
// event wait that a connection records once, until an accept succeeds,
// stays deaf after such a wake, Wine's).
TEST(Net, AListenerWakesForEveryConnectionWhileTheyComeDuringItsAccepts) {
  auto listener = Socket::ListenTCP(kLoopback, 0, 64);
  ASSERT_TRUE(listener);
  constexpr int kConnections = 600;
  std::atomic<int> dialed{0};
  std::thread dialer([&, port = listener->LocalPort()] {
    for (int i = 0; i < kConnections; ++i) {
      auto c = Socket::ConnectTCP(kLoopback, port, 5s);
      if (!c) break;
      ++dialed;
      if (i % 3 == 2) std::this_thread::yield();
    }
  });
  int accepted = 0;
  Socket* watched[] = {&*listener};
  bool ready[1] = {};
  while (accepted < kConnections) {
    auto woke = Socket::WaitReadable(watched, ready, 5s);
    if (!woke) {
      ADD_FAILURE() << "no wake with " << dialed.load() - accepted << " connections waiting, after " << accepted
                    << " accepted: " << woke.error().text;
      break;
    }
    while (auto got = listener->Accept(0s)) ++accepted;
  }
  listener->Shutdown();
  dialer.join();
  EXPECT_EQ(accepted, kConnections);
}

TEST(Net, UdpRoundTrip) {
  auto server = Socket::BindUDP(kLoopback, 0);
  ASSERT_TRUE(server);
  auto client = Socket::ConnectUDP(kLoopback, server->LocalPort());
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->SendDatagram(bytes("aim-ka"), 5s));
  std::vector<std::uint8_t> buf(2048);
  auto d = server->ReceiveFrom(buf, 5s);
  ASSERT_TRUE(d);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(d->size)), "aim-ka");
  EXPECT_EQ(d->address, kLoopback);
  // The client's port was chosen by the system, so the reply goes to the address and port that
  // arrived with the datagram.
  ASSERT_TRUE(server->SendTo(bytes("ok"), d->address, d->port));
  auto back = client->ReceiveFrom(buf, 5s);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size, 2u);
}

}  // namespace
}  // namespace ombrel::net
