// What the two implementations of the socket seam (net_posix.cpp and
// net_win32.cpp) share: the errors of this program's own making, the IPv4
// socket address, and the wait for a socket to become ready. Defined in
// net.cpp; for those two files only.
//
// Thread safety: the functions keep no state; waitReady reads `shut`, which
// another thread may set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "link/net.h"

namespace ombrel::net {

// A deadline passed (code 0: this program's, not the system's).
SysError timedOut();
// The socket was shut down here (code 0).
SysError shutDown();

// The platform's IPv4 socket address (sockaddr_in) for address:port, both
// given in host byte order, written in network byte order byte by byte.
template <class SockAddrIn, class Family>
SockAddrIn endpoint(std::uint32_t address, std::uint16_t port, Family family) {
  SockAddrIn sa{};
  sa.sin_family = static_cast<decltype(sa.sin_family)>(family);
  auto* a = reinterpret_cast<unsigned char*>(&sa.sin_addr);
  for (int i = 0; i < 4; ++i) a[i] = static_cast<unsigned char>(address >> (24 - 8 * i));
  auto* p = reinterpret_cast<unsigned char*>(&sa.sin_port);
  p[0] = static_cast<unsigned char>(port >> 8);
  p[1] = static_cast<unsigned char>(port);
  return sa;
}

// One look of the system's at the socket, for at most `slice`: true when it
// is ready, false when the slice passed (or the look was interrupted), or the
// system's error.
using readyLook = std::function<Result<bool>(Duration slice)>;

// Waits until the socket is ready again after an operation would have
// blocked, looking in slices of at most `slice` so that a Shutdown from
// another thread is seen even where the system does not wake the look. The
// deadline passing is Cause::TimedOut; a shutdown is Cause::Closed.
Result<void> waitUntilReady(std::chrono::steady_clock::time_point deadline, Duration slice,
                            const std::atomic<bool>& shut, const readyLook& look);

}  // namespace ombrel::net
