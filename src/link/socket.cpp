#include "link/socket.h"

#include <algorithm>

#include "util/clock.h"

namespace ombrel::link {

std::expected<std::uint32_t, std::string> ipv4(std::string_view host) {
  std::string_view text = host == "localhost" ? std::string_view("127.0.0.1") : host;
  if (auto a = net::ParseIPv4(text)) return *a;
  return std::unexpected("not an IPv4 address: " + std::string(text));
}

// Keeps the innermost reason: "connect: no route" becomes "no route". A message ending in ": " is
// returned whole, since the cut would leave nothing.
std::string errText(std::string_view message) {
  std::size_t at = message.rfind(": ");
  if (at != std::string_view::npos && at + 2 < message.size()) return std::string(message.substr(at + 2));
  return std::string(message);
}

bool isTimeout(const net::SysError& err) { return err.cause == net::Cause::TimedOut; }

std::expected<tcpSocket, wireError> dialTCP(std::string_view host, std::int64_t port, Duration timeout) {
  auto address = ipv4(host);
  if (!address) return std::unexpected(connectError(connectKind::Other, address.error()));
  if (port < 0 || port > 65535) {
    return std::unexpected(connectError(connectKind::Other, "port " + std::to_string(port) + " is out of range"));
  }
  auto conn = net::Socket::ConnectTCP(*address, static_cast<std::uint16_t>(port), timeout);
  if (!conn) {
    const net::SysError& e = conn.error();
    if (isTimeout(e)) return std::unexpected(connectError(connectKind::TimedOut, "timed out"));
    switch (e.cause) {
      case net::Cause::Refused:
        return std::unexpected(connectError(connectKind::Refused, errText(e.text)));
      case net::Cause::Unreachable:
        return std::unexpected(connectError(connectKind::Unreachable, errText(e.text)));
      default:
        return std::unexpected(connectError(connectKind::Other, errText(e.text)));
    }
  }
  // Without no-delay a small frame may wait for the previous one's ACK; a
  // failure to switch it off only costs speed, so it is not an error.
  (void)conn->SetNoDelay(true);
  return tcpSocket(std::move(*conn));
}

std::optional<wireError> tcpSocket::sendAll(std::span<const std::uint8_t> data, Duration timeout) {
  if (!conn_) return errClosed();
  auto sent = conn_->SendAll(data, timeout);
  if (sent) return std::nullopt;
  const net::SysError& e = sent.error();
  if (isTimeout(e)) return errTimedOut();
  if (e.cause == net::Cause::Closed) return errClosed();
  return sockIOError("send failed: " + errText(e.text));
}

std::expected<std::size_t, wireError> tcpSocket::receive(std::span<std::uint8_t> into, Duration timeout,
                                                         const CheckFunc& check) {
  if (!conn_) return std::unexpected(errClosed());
  const auto deadline = deadlineAfter(timeout);
  for (;;) {
    auto now = util::RealClock().Now();
    if (now >= deadline) return std::unexpected(errTimedOut());
    Duration slice = std::min<Duration>(deadline - now, kReceiveSlice);
    auto got = conn_->Receive(into, slice);
    if (got) {
      if (*got > 0) return *got;
      return std::unexpected(errClosed());  // end of stream
    }
    const net::SysError& e = got.error();
    if (isTimeout(e)) {
      if (check) {
        if (auto stop = check()) return std::unexpected(std::move(*stop));
      }
      continue;
    }
    if (e.cause == net::Cause::Closed) return std::unexpected(errClosed());
    return std::unexpected(sockIOError("receive failed: " + errText(e.text)));
  }
}

void tcpSocket::close() {
  if (!conn_) return;
  conn_->Close();
  // With the socket gone, isOpen is false and later sends and receives return errClosed.
  conn_.reset();
}

std::expected<udpSocket, std::string> dialUDP(std::string_view host, std::int64_t port) {
  auto address = ipv4(host);
  if (!address) return std::unexpected(address.error());
  if (port < 0 || port > 65535) return std::unexpected("port " + std::to_string(port) + " is out of range");
  auto conn = net::Socket::ConnectUDP(*address, static_cast<std::uint16_t>(port));
  if (!conn) return std::unexpected(conn.error().text);
  return udpSocket(std::move(*conn));
}

std::optional<net::SysError> udpSocket::send(std::span<const std::uint8_t> datagram) {
  if (closed_.load()) return net::SysError{net::Cause::Closed, 0, "the socket is closed"};
  auto sent = conn_.SendDatagram(datagram, std::chrono::seconds(1));
  if (sent) return std::nullopt;
  return sent.error();
}

std::optional<std::vector<std::uint8_t>> udpSocket::receive(Duration timeout) {
  // More errors in a row than datagrams are ever sent on one socket.
  constexpr int kMostErrors = 64;
  const auto deadline = deadlineAfter(timeout);
  std::uint8_t buf[2048];
  int errors = 0;
  for (;;) {
    auto now = util::RealClock().Now();
    if (closed_.load() || now >= deadline) return std::nullopt;
    auto got = conn_.Receive(buf, deadline - now);
    if (got) {
      if (*got > 0) return std::vector<std::uint8_t>(buf, buf + *got);
      continue;  // an empty datagram is no answer
    }
    if (closed_.load() || isTimeout(got.error())) return std::nullopt;
    // An error for an earlier datagram (an ICMP port-unreachable, reported
    // on the next read): reading it cleared it, so the next read waits for
    // a datagram again. Each error stands for one datagram sent; a socket
    // that does nothing but fail is given up on.
    if (++errors >= kMostErrors) return std::nullopt;
  }
}

void udpSocket::close() {
  // The flag is set before the shutdown so that a receive woken by it already sees the close. In
  // the other order it could take the error for an old one and go on waiting. Shutdown, unlike a
  // Close, leaves conn_ in place for a thread still inside a call.
  closed_.store(true);
  conn_.Shutdown();
}

}  // namespace ombrel::link
