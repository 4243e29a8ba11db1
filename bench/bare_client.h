// The benchmarks' anchor for downloads: the bare exchange with the
// simulator (HELLO, the command, the header, then one piece per
// acknowledgement) with no checks and nothing kept, over a plain socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/net.h"

namespace ombrel::bench {

inline bool receiveExactly(net::Socket& s, std::uint8_t* into, std::size_t n) {
  while (n > 0) {
    auto got = s.Receive(std::span(into, n), std::chrono::seconds(5));
    if (!got || *got == 0) return false;
    into += *got;
    n -= *got;
  }
  return true;
}

// Fetches `size` bytes of the file at `path` ("1:/mem/NAME") from the
// simulator at `port`, pieces of up to `piece` bytes; the bytes received.
inline std::size_t bareLoop(std::uint16_t port, const std::string& path, std::size_t size, std::size_t piece) {
  auto s = net::Socket::ConnectTCP(net::kLoopback, port, std::chrono::seconds(2));
  if (!s) return 0;
  (void)s->SetNoDelay(true);
  std::vector<std::uint8_t> buf(piece + 64 + 1024);
  auto frame = [&]() -> std::size_t {  // payload length of the next frame, read whole
    if (!receiveExactly(*s, buf.data(), 12)) return 0;
    std::uint32_t n;
    std::memcpy(&n, buf.data() + 6, 4);
    if (n + 8 > buf.size()) buf.resize(n + 8);
    if (!receiveExactly(*s, buf.data(), n + 8)) return 0;
    return n;
  };
  if (!s->SendAll(link::helloMessage(), std::chrono::seconds(2))) return 0;
  frame();
  if (!s->SendAll(link::commandMessage(link::readRequest{path}), std::chrono::seconds(2))) return 0;
  frame();
  std::size_t held = 0;
  while (held < size) {
    if (!s->SendAll(link::ackMessage(static_cast<std::int64_t>(held)), std::chrono::seconds(2))) break;
    std::size_t n = frame();
    if (n <= 4) break;
    held += n - 4;
  }
  return held;
}

}  // namespace ombrel::bench
