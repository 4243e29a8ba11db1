// The interface list from GetAdaptersAddresses.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "link/interfaces.h"
#include "util/adapter_list.h"
#include "util/utf16.h"

namespace ombrel::link {
namespace {}  // namespace

std::vector<rawInterfaceAddress> systemInterfaceAddresses() {
  std::vector<rawInterfaceAddress> out;
  // The adapter list is a chain of pointers into this buffer, so it has to stay alive for the
  // whole walk; the results are copied out of it. An empty buffer yields an empty list.
  const std::vector<unsigned char> buf = util::AdapterList(AF_UNSPEC);
  if (buf.empty()) return out;
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    std::string name = util::Narrow(a->FriendlyName);
    // An adapter without a friendly name goes by its AdapterName, and by an empty name when that
    // is null too.
    if (name.empty()) name = a->AdapterName ? a->AdapterName : "";
    bool up = a->OperStatus == IfOperStatusUp;
    bool loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    // Unicast addresses are interface addresses proper, each with its prefix length.
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr) continue;
      rawInterfaceAddress r;
      r.Interface = name;
      r.Up = up;
      r.Loopback = loopback;
      r.HasMask = true;
      if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        r.IP.resize(4);
        std::memcpy(r.IP.data(), &in->sin_addr, 4);
      } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        r.IP.resize(16);
        std::memcpy(r.IP.data(), &in6->sin6_addr, 16);
      } else {
        continue;
      }
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace ombrel::link
