#include "support/refused_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "link/net.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

// Each connection is refused, not left unanswered: the time-out is far
// longer than a refusal takes, so only a refusal can end the attempt as
// Refused.
TEST(RefusedPort, EveryConnectionIsRefusedWhileItLives) {
  RefusedPort port;
  ASSERT_NE(port.Port(), 0);
  for (int i = 0; i < 3; ++i) {
    auto c = net::Socket::ConnectTCP(net::kLoopback, port.Port(), 30s);
    ASSERT_FALSE(c.has_value()) << "connection " << i + 1 << " was taken";
    EXPECT_EQ(c.error().cause, net::Cause::Refused) << c.error().code << " " << c.error().text;
  }
}

// No listener can take the port over while it is held, not even one that
// binds as the program's listeners do (SO_REUSEADDR on POSIX systems,
// exclusively on Windows).
TEST(RefusedPort, NoListenerTakesThePortWhileItLives) {
  RefusedPort port;
  ASSERT_NE(port.Port(), 0);
  auto l = net::Socket::ListenTCP(net::kLoopback, port.Port(), 1);
  ASSERT_FALSE(l.has_value()) << "a listener took port " << port.Port();
  EXPECT_EQ(l.error().cause, net::Cause::AddressInUse) << l.error().code << " " << l.error().text;
  auto c = net::Socket::ConnectTCP(net::kLoopback, port.Port(), 30s);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().cause, net::Cause::Refused) << c.error().code << " " << c.error().text;
}

TEST(RefusedPort, EachHoldsAPortOfItsOwn) {
  RefusedPort a, b, c;
  const std::set<std::uint16_t> ports = {a.Port(), b.Port(), c.Port()};
  EXPECT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports.count(0), 0u);
}

}  // namespace
}  // namespace ombrel::test
