// Sockets shaped for a slow, flaky Wi-Fi logger, over the socket seam
// (link/net.h): a TCP socket that connects with a time-out and says why a
// connection failed, sends with a deadline and receives in 200 ms slices so
// that the caller can stop or give up between them; and a connected UDP
// socket for the keepalive. Callers see only the wireError values.
//
// Thread safety: a tcpSocket is used by the one thread that runs its device
// connection. A udpSocket is used by the keepalive's thread; close may be
// called from any other thread to end a wait (the only cross-thread call).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/config.h"
#include "link/frame.h"
#include "link/net.h"
#include "link/wire_error.h"

namespace ombrel::link {

// A receive waits this long at most before it runs the caller's check again.
inline constexpr Duration kReceiveSlice = std::chrono::milliseconds(200);

// The IPv4 address of a host text (host byte order): "localhost", a dotted
// quad, or an IPv6 text that maps an IPv4 address. Never looks names up. The
// error is the message "not an IPv4 address: " and the text.
[[nodiscard]] std::expected<std::uint32_t, std::string> ipv4(std::string_view host);

// A message cut after its last ": ", when that leaves some text.
std::string errText(std::string_view message);

// True when the system error reports a time-out.
bool isTimeout(const net::SysError& err);

using net::deadlineAfter;

class tcpSocket : public byteSource {
 public:
  tcpSocket() = default;
  explicit tcpSocket(net::Socket conn) : conn_(std::move(conn)) {}

  // Writes every byte within `timeout`: errTimedOut, errClosed or a sockIOError.
  [[nodiscard]] std::optional<wireError> sendAll(std::span<const std::uint8_t> data, Duration timeout);
  // 1 to into.size() bytes within `timeout`, running `check` every 200 ms of
  // silence: errTimedOut, errClosed, a sockIOError, or the check's error.
  std::expected<std::size_t, wireError> receive(std::span<std::uint8_t> into, Duration timeout,
                                                const CheckFunc& check) override;
  // Closes and forgets the connection; again does nothing.
  void close();
  bool isOpen() const { return conn_.has_value(); }

 private:
  std::optional<net::Socket> conn_;
};

// A TCP connection to host:port, with TCP no-delay on. Every failure is a
// wireError of kind Connect.
[[nodiscard]] std::expected<tcpSocket, wireError> dialTCP(std::string_view host, std::int64_t port, Duration timeout);

class udpSocket {
 public:
  udpSocket() = default;
  explicit udpSocket(net::Socket conn) : conn_(std::move(conn)) {}
  udpSocket(udpSocket&& other) noexcept : conn_(std::move(other.conn_)), closed_(other.closed_.load()) {}

  // Sends one datagram within 1 s; the system's error, if any.
  [[nodiscard]] std::optional<net::SysError> send(std::span<const std::uint8_t> datagram);
  // One datagram within `timeout`, or nothing (time-out, or closed here). An
  // error for an earlier datagram (an ICMP port-unreachable) keeps waiting.
  std::optional<std::vector<std::uint8_t>> receive(Duration timeout);
  // Ends any wait at once; later calls fail. Any thread; idempotent.
  void close();

 private:
  net::Socket conn_;
  std::atomic<bool> closed_{false};
};

// A UDP socket connected to host:port; the error is the address error's or
// the system's message.
[[nodiscard]] std::expected<udpSocket, std::string> dialUDP(std::string_view host, std::int64_t port);

}  // namespace ombrel::link
