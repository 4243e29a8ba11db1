/*
 * Reduces the system's raw address list to dotted IPv4 texts and finds the one that shares a
 * host's leading parts. The match compares text, not network masks, and only localIPv4Addresses
 * asks the system for anything.
 */
#include "link/interfaces.h"

#include "util/text.h"

namespace ombrel::link {

std::vector<localAddress> pickIPv4(const std::vector<rawInterfaceAddress>& raw) {
  std::vector<localAddress> out;
  for (const rawInterfaceAddress& a : raw) {
    if (!a.Up || a.Loopback || !a.HasMask) continue;
    const std::uint8_t* v4 = nullptr;
    if (a.IP.size() == 4) {
      v4 = a.IP.data();
    } else if (a.IP.size() == 16) {
      // An IPv4-mapped address is ten zero bytes, two of 255, then the IPv4 bytes; other IPv6
      // addresses leave v4 null and are dropped.
      bool mapped = a.IP[10] == 255 && a.IP[11] == 255;
      for (int i = 0; i < 10 && mapped; ++i) mapped = a.IP[i] == 0;
      if (mapped) v4 = a.IP.data() + 12;
    }
    if (v4 == nullptr) continue;
    out.push_back({a.Interface, util::Sprintf("%u.%u.%u.%u", v4[0], v4[1], v4[2], v4[3])});
  }
  return out;
}

std::vector<localAddress> localIPv4Addresses() { return pickIPv4(systemInterfaceAddresses()); }

deviceNetworkMatch matchDeviceNetwork(std::string_view host, const std::vector<localAddress>& addresses) {
  std::vector<std::string_view> parts;
  for (std::string_view rest = host;;) {
    std::size_t dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  for (std::size_t want : {std::size_t{3}, std::size_t{2}}) {
    if (parts.size() < want) continue;
    std::string prefix;
    for (std::size_t i = 0; i < want; ++i) {
      prefix += parts[i];
      prefix += '.';
    }
    for (const localAddress& a : addresses) {
      if (a.Address != host && a.Address.starts_with(prefix)) return {a.Interface, a.Address, true};
    }
  }
  return {};
}

}  // namespace ombrel::link
