// The system's network adapters with their unicast addresses, as
// GetAdaptersAddresses lists them (without anycast, multicast and DNS server
// entries), for the parts that read them: this computer's addresses
// (link/interfaces_win32.cpp) and the address on a joined Wi-Fi network
// (desktop/wifi_win32.cpp). Defined only in the Windows build
// (adapter_list_win32.cpp).
//
// Thread safety: pure functions of the system's state; any thread.
#pragma once

#include <vector>

namespace ombrel::util {

// The bytes that hold the list's IP_ADAPTER_ADDRESSES chain, the first entry
// at the start; empty when the list cannot be read. `family` is AF_INET,
// AF_INET6 or AF_UNSPEC.
std::vector<unsigned char> AdapterList(unsigned long family);

}  // namespace ombrel::util
