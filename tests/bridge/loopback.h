// Loopback helpers for the bridge's tests: a raw client that writes bytes
// and reads the whole answer, a connected socket pair, and a parsed response.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/net.h"

namespace ombrel::test {

inline std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A loopback port that was free a moment ago.
inline std::uint16_t freePort() {
  auto l = net::Socket::ListenTCP(net::kLoopback, 0, 1);
  return l ? l->LocalPort() : 0;
}

inline net::Socket dial(std::uint16_t port) {
  auto s = net::Socket::ConnectTCP(net::kLoopback, port, std::chrono::seconds(2));
  return s ? std::move(*s) : net::Socket();
}

// What a connection brought, and whether the peer ended it (closed or reset
// it) before the time was up.
struct arrived {
  std::string bytes;
  bool ended = false;
};

// Reads until the peer ends the connection or `timeout` passes; looks once
// even for a timeout of 0.
inline arrived readUntilEnd(net::Socket& s, std::chrono::milliseconds timeout) {
  arrived a;
  std::uint8_t buf[65536];
  const auto until = std::chrono::steady_clock::now() + timeout;
  do {
    auto got = s.Receive(buf, std::max<net::Duration>(until - std::chrono::steady_clock::now(), net::Duration::zero()));
    if (got && *got > 0) {
      a.bytes.append(reinterpret_cast<const char*>(buf), *got);
      continue;
    }
    a.ended = got || got.error().cause != net::Cause::TimedOut;
    break;
  } while (std::chrono::steady_clock::now() < until);
  return a;
}

// Reads until the peer closes (or `timeout` passes); returns what arrived.
inline std::string readAll(net::Socket& s, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return readUntilEnd(s, timeout).bytes;
}

// Sends one request and returns the whole answer.
inline std::string roundTrip(std::uint16_t port, std::string_view request,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  net::Socket s = dial(port);
  if (!s.IsOpen()) return "<no connection>";
  (void)s.SendAll(bytes(request), std::chrono::seconds(2));
  return readAll(s, timeout);
}

struct response {
  int code = 0;
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> lines;  // head lines after the status line
  std::string body;

  // The value of the first line with that exact name.
  std::optional<std::string> get(std::string_view name) const {
    for (const auto& [n, v] : lines) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
  bool hasPrefix(std::string_view prefix) const {
    for (const auto& [n, v] : lines) {
      if (n.starts_with(prefix)) return true;
    }
    return false;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [n, v] : lines) out.push_back(n);
    return out;
  }
};

// Parses a whole answer; code 0 when there was none.
inline response parse(const std::string& raw) {
  response r;
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::string head = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  std::size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    std::size_t eol = head.find("\r\n", pos);
    std::string line = head.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    if (first) {
      r.statusLine = line;
      if (line.size() >= 12) r.code = std::stoi(line.substr(9, 3));
      first = false;
    } else {
      std::size_t colon = line.find(": ");
      r.lines.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 2));
    }
    if (eol == std::string::npos) break;
    pos = eol + 2;
  }
  return r;
}

// A connected pair over loopback: `server` is the accepted end.
struct socketPair {
  net::Socket client;
  net::Socket server;
};

inline socketPair connectedPair() {
  socketPair p;
  auto l = net::Socket::ListenTCP(net::kLoopback, 0, 4);
  if (!l) return p;
  p.client = dial(l->LocalPort());
  auto a = l->Accept(std::chrono::seconds(2));
  if (a) p.server = std::move(*a);
  return p;
}

}  // namespace ombrel::test
