// The bare side of the download benchmarks: the logger's exchange with no
// checks at all (HELLO, the command, the header, then one piece per
// acknowledgement), the ceiling that the program's download is held against.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/net.h"

namespace ombrel::bench {

inline bool receiveExactly(net::Socket& s, std::uint8_t* into, std::size_t n, net::Duration timeout) {
  while (n > 0) {
    auto got = s.Receive(std::span(into, n), timeout);
    if (!got || *got == 0) return false;
    into += *got;
    n -= *got;
  }
  return true;
}

// Fetches the logger file at `path` ("1:/mem/a_0001.xrz") from the logger at
// address:port, `size` bytes of it, or as many as its header announces when
// `size` is 0. Each receive waits at most `timeout`. Returns the bytes
// received.
inline std::size_t bareDownload(std::uint32_t address, std::uint16_t port, const std::string& path, std::size_t size,
                                net::Duration timeout) {
  auto s = net::Socket::ConnectTCP(address, port, timeout);
  if (!s) return 0;
  (void)s->SetNoDelay(true);
  std::vector<std::uint8_t> buf(64u << 10);
  auto frame = [&]() -> std::size_t {  // payload length of the next frame, read whole
    if (!receiveExactly(*s, buf.data(), 12, timeout)) return 0;
    std::uint32_t n;
    std::memcpy(&n, buf.data() + 6, 4);
    if (n + 8 > buf.size()) buf.resize(n + 8);
    if (!receiveExactly(*s, buf.data(), n + 8, timeout)) return 0;
    return n;
  };
  if (!s->SendAll(link::helloMessage(), timeout)) return 0;
  frame();
  if (!s->SendAll(link::commandMessage(link::readRequest{path}), timeout)) return 0;
  if (frame() >= 20 && size == 0) {  // the header: the size at byte 16
    std::uint32_t announced;
    std::memcpy(&announced, buf.data() + 16, 4);
    size = announced;
  }
  std::size_t held = 0;
  while (held < size) {
    if (!s->SendAll(link::ackMessage(static_cast<std::int64_t>(held)), timeout)) break;
    std::size_t n = frame();
    if (n <= 4) break;
    held += n - 4;
  }
  return held;
}

}  // namespace ombrel::bench
