// The interface list from getifaddrs.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "link/interfaces.h"

namespace ombrel::link {

// Walks the linked list once and copies names and bytes into the result, because freeifaddrs
// releases all that the entries point to. An interface with two addresses gives two entries of the
// same name.
std::vector<rawInterfaceAddress> systemInterfaceAddresses() {
  std::vector<rawInterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An interface can be listed without an address; reading its family would then dereference
    // null.
    if (a->ifa_addr == nullptr) continue;
    rawInterfaceAddress r;
    r.Interface = a->ifa_name ? a->ifa_name : "";
    r.Up = (a->ifa_flags & IFF_UP) != 0;
    r.Loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    r.HasMask = a->ifa_netmask != nullptr;
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      r.IP.resize(4);
      std::memcpy(r.IP.data(), &in->sin_addr, 4);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      r.IP.resize(16);
      std::memcpy(r.IP.data(), &in6->sin6_addr, 16);
    } else {
      continue;  // link-layer entries carry no IP address
    }
    out.push_back(std::move(r));
  }
  freeifaddrs(list);
  return out;
}

}  // namespace ombrel::link
