// This computer's IPv4 interface addresses, and which of them lies on the
// logger's network. The system's list comes from a platform seam
// (interfaces_posix.cpp: getifaddrs; interfaces_win32.cpp:
// GetAdaptersAddresses); tests and the diagnosis can put a fixed list in its
// place with SetInterfaceLister.
//
// Thread safety: any thread. The lister is replaced under a mutex and called
// without it.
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
  bool HasMask = false;           // an interface address proper, with a network mask
  std::vector<std::uint8_t> IP;   // 4 bytes, or 16 for IPv6
};

// The system's interfaces and addresses in its own order; empty on failure.
// Implemented once per platform.
std::vector<rawInterfaceAddress> systemInterfaceAddresses();

// The usable IPv4 addresses among raw ones: interfaces up and not loopback,
// addresses with a mask, 4 bytes or IPv4-mapped IPv6 (read as their last 4
// bytes). Order kept.
std::vector<localAddress> pickIPv4(const std::vector<rawInterfaceAddress>& raw);

using InterfaceLister = std::function<std::vector<localAddress>()>;

// Replaces the source of localIPv4Addresses; an empty function restores the
// system's list. Returns the lister it replaced (empty for the system's).
InterfaceLister SetInterfaceLister(InterfaceLister lister);

// Puts a fixed list in place for the life of the object (tests).
class ScopedInterfaces {
 public:
  explicit ScopedInterfaces(std::vector<localAddress> list);
  ~ScopedInterfaces();
  ScopedInterfaces(const ScopedInterfaces&) = delete;
  ScopedInterfaces& operator=(const ScopedInterfaces&) = delete;

 private:
  InterfaceLister previous_;
};

// This computer's IPv4 addresses (empty on any failure).
std::vector<localAddress> localIPv4Addresses();

struct deviceNetworkMatch {
  std::string Interface;
  std::string Address;
  bool Found = false;
};

// Which local address lies on the network of the logger at `host`: the first
// address (other than the host itself) that starts with the host's first three
// parts and a dot, failing that with its first two parts and a dot.
deviceNetworkMatch matchDeviceNetwork(std::string_view host, const std::vector<localAddress>& addresses);

// matchDeviceNetwork over localIPv4Addresses.
deviceNetworkMatch addressOnDeviceNetwork(std::string_view host);

}  // namespace ombrel::link
