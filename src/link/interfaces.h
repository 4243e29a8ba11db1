// This computer's IPv4 interface addresses, and which of them lies on the
// logger's network. The system's list comes from a platform seam
// (interfaces_posix.cpp: getifaddrs; interfaces_win32.cpp:
// GetAdaptersAddresses); what looks at the addresses is given an
// InterfaceLister (the system's by default), so a test can give a fixed list.
//
// Thread safety: any thread; nothing is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::link {

// One IPv4 address of this computer.
struct localAddress {
  std::string Interface;  // the interface's name as the system reports it
  std::string Address;    // dotted decimal

  bool operator==(const localAddress&) const = default;
};

// One address of one interface as the system reports it, before filtering.
struct rawInterfaceAddress {
  std::string Interface;
  bool Up = false;
  bool Loopback = false;
  bool HasMask = false;          // an interface address proper, with a network mask
  std::vector<std::uint8_t> IP;  // 4 bytes, or 16 for IPv6
};

// The system's interfaces and addresses in its own order; empty on failure.
// Implemented once per platform.
std::vector<rawInterfaceAddress> systemInterfaceAddresses();

// The usable IPv4 addresses among raw ones: interfaces up and not loopback,
// addresses with a mask, 4 bytes or IPv4-mapped IPv6 (read as their last 4
// bytes). Order kept.
std::vector<localAddress> pickIPv4(const std::vector<rawInterfaceAddress>& raw);

// This computer's IPv4 addresses (empty on any failure): pickIPv4 over the
// system's list.
std::vector<localAddress> localIPv4Addresses();

// Where the addresses come from; called from any thread.
using InterfaceLister = std::function<std::vector<localAddress>()>;

struct deviceNetworkMatch {
  std::string Interface;
  std::string Address;
  bool Found = false;
};

// Which local address lies on the network of the logger at `host`: the first
// address (other than the host itself) that starts with the host's first three
// parts and a dot, failing that with its first two parts and a dot.
deviceNetworkMatch matchDeviceNetwork(std::string_view host, const std::vector<localAddress>& addresses);

}  // namespace ombrel::link
