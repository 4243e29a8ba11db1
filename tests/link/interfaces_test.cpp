/*
 * Checks the two steps that find this machine's address on the logger's network: filtering raw
 * interface entries down to usable IPv4 text, then matching those addresses against the logger's
 * host by text prefix. Both run on made-up tables; the last test reads the real system list.
 */
#include "link/interfaces.h"

#include <gtest/gtest.h>

namespace ombrel::link {
namespace {

// The defaults describe an entry that is kept, so a row in the test spells out just the flag that
// should get it dropped.
rawInterfaceAddress raw(std::string name, std::vector<std::uint8_t> ip, bool up = true, bool loopback = false,
                        bool mask = true) {
  return {std::move(name), up, loopback, mask, std::move(ip)};
}

TEST(PickIPv4, KeepsUpNonLoopbackIPv4InterfaceAddresses) {
  // An IPv4-mapped IPv6 address is ten zero bytes, two of 255, then the IPv4 bytes: this one must
  // come out as 10.0.0.7.
  std::vector<std::uint8_t> mapped(16, 0);
  mapped[10] = 255;
  mapped[11] = 255;
  mapped[12] = 10, mapped[13] = 0, mapped[14] = 0, mapped[15] = 7;
  std::vector<std::uint8_t> v6(16, 0);
  v6[0] = 0xfe, v6[1] = 0x80, v6[15] = 1;
  std::vector<std::uint8_t> almostMapped = mapped;
  almostMapped[3] = 1;  // a non-zero byte among the ten

  auto got = pickIPv4({
      raw("wlan0", {10, 0, 0, 2}),
      raw("lo", {127, 0, 0, 1}, true, true),
      raw("eth0", {192, 168, 1, 5}, false),
      raw("eth1", {192, 168, 2, 5}, true, false, false),
      raw("wlan0", v6),
      raw("tun0", mapped),
      raw("tun1", almostMapped),
      raw("odd", {1, 2, 3}),
      raw("eth2", {172, 16, 0, 9}),
  });
  // The order of the input is kept, and the three-byte address is dropped without an error.
  std::vector<localAddress> want = {{"wlan0", "10.0.0.2"}, {"tun0", "10.0.0.7"}, {"eth2", "172.16.0.9"}};
  EXPECT_EQ(got, want);
}

TEST(MatchDeviceNetwork, ThreePartPrefixBeforeTwoPart) {
  struct row {
    const char* what;
    std::string host;
    std::vector<localAddress> addresses;
    deviceNetworkMatch want;
  };
  const row rows[] = {
      {"three parts are tried on all addresses first",
       "10.0.0.1",
       {{"eth0", "10.0.5.7"}, {"wlan0", "10.0.0.9"}},
       {"wlan0", "10.0.0.9", true}},
      {"two parts when no three-part match",
       "10.0.0.1",
       {{"eth0", "192.168.1.2"}, {"wlan0", "10.0.5.7"}},
       {"wlan0", "10.0.5.7", true}},
      {"the logger's own address never counts", "10.0.0.1", {{"eth0", "10.0.0.1"}}, {}},
      {"the own address is skipped, the next taken",
       "10.0.0.1",
       {{"a", "10.0.0.1"}, {"b", "10.0.0.3"}},
       {"b", "10.0.0.3", true}},
      {"no address on the network", "10.0.0.1", {{"eth0", "192.168.1.2"}}, {}},
      {"a plain text prefix: 10.0.0.1 is not on 10.0.01x", "10.0.0.1", {{"eth0", "10.00.0.5"}}, {}},
      {"an address set by hand", "192.168.4.1", {{"wlan0", "192.168.4.20"}}, {"wlan0", "192.168.4.20", true}},
      {"set by hand, nothing near", "192.168.4.1", {{"wlan0", "10.0.0.2"}}, {}},
      {"a host name never matches", "mychron.local", {{"wlan0", "10.0.0.2"}}, {}},
      {"no addresses", "10.0.0.1", {}, {}},
  };
  for (const row& r : rows) {
    auto got = matchDeviceNetwork(r.host, r.addresses);
    EXPECT_EQ(got.Found, r.want.Found) << r.what;
    EXPECT_EQ(got.Interface, r.want.Interface) << r.what;
    EXPECT_EQ(got.Address, r.want.Address) << r.what;
  }
}

TEST(LocalIPv4Addresses, TheSystemsListHoldsNoLoopbackAddress) {
  for (const localAddress& a : localIPv4Addresses()) EXPECT_NE(a.Address, "127.0.0.1") << a.Interface;
}

}  // namespace
}  // namespace ombrel::link
