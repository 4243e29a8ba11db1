// The calls of the socket seam whose form differs between POSIX sockets and
// Winsock, one non-blocking attempt each, for net.cpp to loop over: the loops,
// deadlines and waits of Socket are written once there, and each platform
// file (net_posix.cpp, net_win32.cpp) gives only these. For those three
// files only.
//
// Thread safety: the functions keep no state; wait reads `shut`, which
// another thread may set (with the platform's wake, see Socket::Shutdown).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "link/net.h"

namespace ombrel::net::calls {

// What one attempt came to: `n` bytes moved (0 from a receive is the peer's
// orderly close), the call would have blocked, or the system's error.
struct attempt {
  std::size_t n = 0;
  bool wouldBlock = false;
  std::optional<SysError> err = std::nullopt;
};

inline attempt moved(std::size_t n) { return attempt{n, false}; }
inline attempt blocked() { return attempt{0, true}; }
inline attempt failedWith(SysError err) { return attempt{0, false, std::move(err)}; }

inline constexpr std::intptr_t kNoSocket = -1;

// Reads up to buf.size() bytes.
attempt receive(std::intptr_t socket, std::span<std::uint8_t> buf);
// Reads one datagram, cut to buf.size(), and who sent it (host byte order).
attempt receiveFrom(std::intptr_t socket, std::span<std::uint8_t> buf, std::uint32_t& address, std::uint16_t& port);
// Writes from both buffers in one gathered write, as much as the system takes.
attempt sendGathered(std::intptr_t socket, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);
// Writes one datagram on a connected UDP socket.
attempt sendDatagram(std::intptr_t socket, std::span<const std::uint8_t> data);

// What a socket keeps for its waits (see Socket::waitState), as the
// platform's handles.
struct waitHandles {
  std::intptr_t& ready;
  std::intptr_t& wake;
  std::intptr_t& poke;
};

// Makes what the socket's waits need (on Windows, its two events).
void attach(std::intptr_t socket, waitHandles handles);

enum class want { Read, Write };
// Waits until the socket is ready for `what` again after an attempt would
// have blocked, until the deadline or until Shutdown (see waitUntilReady in
// net_shared.h), in one wait of the system's: no slices.
Result<void> wait(std::intptr_t socket, waitHandles handles, want what, std::chrono::steady_clock::time_point deadline,
                  const std::atomic<bool>& shut);

// A count that grows as the peer takes bytes of a TCP socket's send queue
// (the bytes it has acknowledged, give or take a fixed offset); compared only
// between looks with no write in between. Nothing where the system does not
// tell (Windows before 10 1703, and Wine).
std::optional<std::int64_t> taken(std::intptr_t socket);

// Releases the OS socket and what attach made.
void close(std::intptr_t socket, waitHandles handles);

}  // namespace ombrel::net::calls
