#include "link/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/net_shared.h"
#include "support/refused_port.h"

namespace ombrel::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
    auto deadline = c.past ? Clock::now() - 1ms : Clock::now() + 1h;
    auto r = waitUntilReady(deadline, 100ms, shut, [&](Duration slice) -> Result<bool> {
      slices.push_back(slice);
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
  auto r = waitUntilReady(Clock::now() + 1h, 100ms, shut, [&](Duration) -> Result<bool> {
    shut.store(true);
    return std::unexpected(broken);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause, Cause::Closed);
  Duration last{};
  shut.store(false);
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
  EXPECT_GE(Clock::now() - start, 140ms);

  client->Close();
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
  ASSERT_TRUE(server->SendTo(bytes("ok"), d->address, d->port));
  auto back = client->ReceiveFrom(buf, 5s);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size, 2u);
}

}  // namespace
}  // namespace ombrel::net
