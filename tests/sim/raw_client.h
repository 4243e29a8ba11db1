// A raw client of the logger simulator for its tests: the client's three
// messages written out byte by byte, and a socket that cuts the simulator's
// frames out of what comes back.
//
// Thread safety: a RawClient belongs to one test thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/net.h"
#include "mychron-sim/wire.h"

namespace ombrel::sim {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The client's three messages, written out byte by byte.
inline const Bytes kHello = {0x3c, 0x68, 0x53, 0x54, 0x43, 0x50, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3e, 0x00, 0x00,
                             0x00, 0x00, 0x06, 0x08, 0x00, 0x00, 0x3c, 0x53, 0x54, 0x43, 0x50, 0x0e, 0x00, 0x3e};

inline Bytes ack(std::uint32_t offset) {
  Bytes f = {0x3c, 0x68, 'S', 'T', 'C', 'P', 4, 0, 0, 0, 0, 0x3e, 0, 0, 0, 0, 0x3c, 'S', 'T', 'C', 'P', 0, 0, 0x3e};
  Put32(f.data() + 12, offset);
  unsigned sum = (offset & 255) + (offset >> 8 & 255) + (offset >> 16 & 255) + (offset >> 24);
  f[21] = static_cast<std::uint8_t>(sum);
  f[22] = static_cast<std::uint8_t>(sum >> 8);
  return f;
}

inline Bytes command(std::string_view path) {
  Bytes p(64, 0);
  bool list = path.empty();
  p[8] = list ? 0x24 : 0x02;
  p[10] = list ? 0x02 : 0x04;
  p[24] = 0x01;
  for (std::size_t i = 0; i < path.size() && i < 31; ++i) p[32 + i] = static_cast<std::uint8_t>(path[i]);
  return EncodeFrame("STNC", p);
}

inline std::uint32_t sizeAt16(const WireFrame& f) {
  return f.payload.size() >= 20 ? Get32(f.payload.data() + 16) : 0xFFFFFFFF;
}

// A raw client: sends bytes, cuts frames out of what comes back.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    auto s = net::Socket::ConnectTCP(net::kLoopback, port, std::chrono::seconds(2));
    EXPECT_TRUE(s.has_value());
    if (s) sock_ = std::move(*s);
  }
  void Send(const Bytes& b) { ASSERT_TRUE(sock_.SendAll(b, std::chrono::seconds(2)).has_value()); }
  // The next frame within the wait, or nullopt (silence, close or a broken frame).
  std::optional<WireFrame> Next(net::Duration wait = std::chrono::seconds(2)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (auto f = parser_.Next()) return f;
      if (parser_.Failed()) return std::nullopt;
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= net::Duration::zero()) return std::nullopt;
      Bytes buf(65536);
      auto got = sock_.Receive(buf, left);
      if (!got || *got == 0) {
        closed_ = got.has_value() || got.error().cause != net::Cause::TimedOut;
        return std::nullopt;
      }
      raw_.insert(raw_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got));
      parser_.Append({buf.data(), *got});
    }
  }
  bool Closed() const { return closed_; }
  const std::string& BrokenFrame() const { return parser_.Error(); }
  const Bytes& Raw() const { return raw_; }

  // HELLO, then the file (or the list) by acknowledgements from `from`.
  Bytes Fetch(std::string_view path, std::uint32_t from = 0, bool hello = true) {
    if (hello) {
      Send(kHello);
      EXPECT_TRUE(Next().has_value());
    }
    Send(command(path));
    auto h = Next();
    if (!h) return {};
    std::uint32_t size = sizeAt16(*h);
    if (size == 0) {
      h = Next();
      if (!h) return {};
      size = sizeAt16(*h);
    }
    Bytes data;
    for (std::uint32_t at = from; at < size;) {
      Send(ack(at));
      auto d = Next();
      if (!d) break;
      EXPECT_EQ(Get32(d->payload.data()), at);
      data.insert(data.end(), d->payload.begin() + 4, d->payload.end());
      at += static_cast<std::uint32_t>(d->payload.size() - 4);
    }
    return data;
  }

 private:
  net::Socket sock_;
  FrameParser parser_{1 << 24};
  Bytes raw_;
  bool closed_ = false;
};

}  // namespace ombrel::sim
