// The platform-free half of the socket seam: address texts, deadlines, what
// the two platform files share (link/net_shared.h), and the loops of the
// socket's receives and sends over each platform's single attempts
// (link/net_calls.h).
#include "link/net.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "util/clock.h"
#include "link/net_calls.h"
#include "link/net_shared.h"

namespace ombrel::net {
namespace {

// One dotted-quad component: 1 to 3 decimal digits, 0..255, no sign.
bool octet(std::string_view part, std::uint32_t& out) {
  // The length cap also bounds v at 999, so the sum cannot overflow before the range check.
  // Leading zeros are allowed and read as decimal: "010" gives 10.
  if (part.empty() || part.size() > 3) return false;
  std::uint32_t v = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 255) return false;
  out = v;
  return true;
}

// The first three parts end at a dot and the fourth takes all that is left, so "1.2.3.4.5" fails
// in octet on the dot inside "4.5".
std::optional<std::uint32_t> dottedQuad(std::string_view text) {
  std::uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t dot = text.find('.');
    std::string_view part = i < 3 ? text.substr(0, dot) : text;
    if (i < 3 && dot == std::string_view::npos) return std::nullopt;
    std::uint32_t v = 0;
    if (!octet(part, v)) return std::nullopt;
    result = (result << 8) | v;
    if (i < 3) text.remove_prefix(dot + 1);
  }
  return result;
}

}  // namespace

std::optional<std::uint32_t> ParseIPv4(std::string_view text) {
  if (auto v = dottedQuad(text)) return v;
  // An IPv6 text that maps an IPv4 address, in its usual spellings.
  for (std::string_view prefix : {"::ffff:", "::FFFF:", "0:0:0:0:0:ffff:", "0:0:0:0:0:FFFF:"}) {
    if (text.starts_with(prefix)) return dottedQuad(text.substr(prefix.size()));
  }
  return std::nullopt;
}

std::string FormatIPv4(std::uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (a >> 24) & 255u, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u);
  return buf;
}

std::chrono::steady_clock::time_point deadlineAfter(Duration timeout) { return util::RealClock().After(timeout); }

SysError timedOut() { return SysError{Cause::TimedOut, 0, "timed out"}; }

SysError shutDown() { return SysError{Cause::Closed, 0, "the socket was closed"}; }

Result<void> waitUntilReady(std::chrono::steady_clock::time_point deadline, Duration slice,
                            const std::atomic<bool>& shut, const readyLook& look) {
  for (;;) {
    if (shut.load()) return std::unexpected(shutDown());
    auto now = util::RealClock().Now();
    if (now >= deadline) return std::unexpected(timedOut());
    auto ready = look(std::min<Duration>(deadline - now, slice));
    if (shut.load()) return std::unexpected(shutDown());
    if (!ready) return std::unexpected(ready.error());
    if (*ready) return {};
  }
}

Socket::Socket(std::intptr_t handle) : handle_(handle) {
  calls::attach(handle_, {wait_.ready, wait_.wake, wait_.poke});
}

Socket::~Socket() { Close(); }

Socket::Socket(Socket&& other) noexcept
    : handle_(std::exchange(other.handle_, calls::kNoSocket)),
      wait_(std::exchange(other.wait_, {})),
      shut_(other.shut_.load()) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, calls::kNoSocket);
    wait_ = std::exchange(other.wait_, {});
    shut_.store(other.shut_.load());
  }
  return *this;
}

Result<std::size_t> Socket::Receive(std::span<std::uint8_t> buf, Duration timeout) {
  if (!IsOpen()) return std::unexpected(shutDown());
  auto deadline = deadlineAfter(timeout);
  for (;;) {
    calls::attempt a = calls::receive(handle_, buf);
    if (a.err) return std::unexpected(*a.err);
    if (!a.wouldBlock) {
      // A shutdown here ends the connection as the peer's close would.
      if (a.n == 0 && shut_.load()) return std::unexpected(shutDown());
      return a.n;
    }
    if (auto ready = calls::wait(handle_, {wait_.ready, wait_.wake, wait_.poke}, calls::want::Read, deadline, shut_);
        !ready) {
      return std::unexpected(ready.error());
    }
  }
}

Result<void> Socket::SendAll(std::span<const std::uint8_t> data, Duration timeout) {
  return SendAll(data, {}, timeout);
}

namespace {

// How often a write that waits for a slow reader looks at its send queue.
constexpr auto kDrainLook = std::chrono::milliseconds(100);

// Waits until the socket takes more bytes, moving `deadline` on to `idle`
// from then each time the peer has taken bytes of the send queue meanwhile.
// A socket reports itself writable only once much of a full send queue has
// gone (Linux: a third of it), which a slow reader that keeps reading may
// take far longer than `idle` to drain.
Result<void> waitWhileDraining(std::intptr_t socket, calls::waitHandles handles,
                               std::chrono::steady_clock::time_point& deadline, Duration idle,
                               const std::atomic<bool>& shut) {
  std::optional<std::int64_t> last = calls::taken(socket);
  for (;;) {
    auto now = util::RealClock().Now();
    if (now >= deadline) return std::unexpected(timedOut());
    Result<void> ready = calls::wait(socket, handles, calls::want::Write, std::min(deadline, now + kDrainLook), shut);
    if (ready || ready.error().cause != Cause::TimedOut) return ready;
    std::optional<std::int64_t> taken = calls::taken(socket);
    if (taken && last && *taken > *last) deadline = deadlineAfter(idle);
    last = taken;
  }
}

// Writes both buffers with gathered writes. Each wait is bounded by
// `deadline`; with `renew`, every byte the OS accepts, and every byte the
// peer takes from the send queue while the write waits (where the system
// tells), moves the deadline on to `timeout` from then.
Result<void> sendBoth(std::intptr_t socket, calls::waitHandles handles, std::span<const std::uint8_t> first,
                      std::span<const std::uint8_t> second, Duration timeout, bool renew,
                      const std::atomic<bool>& shut) {
  auto deadline = deadlineAfter(timeout);
  while (!first.empty() || !second.empty()) {
    calls::attempt a = calls::sendGathered(socket, first, second);
    if (a.err) return std::unexpected(*a.err);
    if (!a.wouldBlock) {
      std::size_t fromFirst = std::min(a.n, first.size());
      first = first.subspan(fromFirst);
      second = second.subspan(a.n - fromFirst);
      if (renew && a.n > 0) deadline = deadlineAfter(timeout);
      continue;
    }
    Result<void> ready = renew ? waitWhileDraining(socket, handles, deadline, timeout, shut)
                               : calls::wait(socket, handles, calls::want::Write, deadline, shut);
    if (!ready) return std::unexpected(ready.error());
  }
  return {};
}

}  // namespace

Result<void> Socket::SendAll(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                             Duration timeout) {
  if (!IsOpen()) return std::unexpected(shutDown());
  return sendBoth(handle_, {wait_.ready, wait_.wake, wait_.poke}, first, second, timeout, false, shut_);
}

Result<void> Socket::SendAllSteadily(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                                     Duration idle) {
  if (!IsOpen()) return std::unexpected(shutDown());
  return sendBoth(handle_, {wait_.ready, wait_.wake, wait_.poke}, first, second, idle, true, shut_);
}

Result<void> Socket::SendDatagram(std::span<const std::uint8_t> data, Duration timeout) {
  if (!IsOpen()) return std::unexpected(shutDown());
  auto deadline = deadlineAfter(timeout);
  for (;;) {
    calls::attempt a = calls::sendDatagram(handle_, data);
    if (a.err) return std::unexpected(*a.err);
    if (!a.wouldBlock) return {};
    if (auto ready = calls::wait(handle_, {wait_.ready, wait_.wake, wait_.poke}, calls::want::Write, deadline, shut_);
        !ready) {
      return std::unexpected(ready.error());
    }
  }
}

Result<Socket::Datagram> Socket::ReceiveFrom(std::span<std::uint8_t> buf, Duration timeout) {
  if (!IsOpen()) return std::unexpected(shutDown());
  auto deadline = deadlineAfter(timeout);
  for (;;) {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    calls::attempt a = calls::receiveFrom(handle_, buf, address, port);
    if (a.err) return std::unexpected(*a.err);
    if (!a.wouldBlock) {
      if (shut_.load()) return std::unexpected(shutDown());
      return Datagram{a.n, address, port};
    }
    if (auto ready = calls::wait(handle_, {wait_.ready, wait_.wake, wait_.poke}, calls::want::Read, deadline, shut_);
        !ready) {
      return std::unexpected(ready.error());
    }
  }
}

bool Socket::IsOpen() const { return handle_ != calls::kNoSocket && !shut_.load(); }

void Socket::Close() {
  if (handle_ != calls::kNoSocket) {
    calls::close(handle_, {wait_.ready, wait_.wake, wait_.poke});
    handle_ = calls::kNoSocket;
    wait_ = {};
  }
  shut_.store(true);
}

}  // namespace ombrel::net
