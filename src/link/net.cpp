// The platform-free half of the socket seam: address texts, deadlines, and
// what the two platform files share (link/net_shared.h).
#include "link/net.h"

#include <algorithm>
#include <cstdio>

#include "util/clock.h"
#include "link/net_shared.h"

namespace ombrel::net {
namespace {

// One dotted-quad component: 1 to 3 decimal digits, 0..255, no sign.
bool octet(std::string_view part, std::uint32_t& out) {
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

Result<void> waitUntilWritable(std::chrono::steady_clock::time_point& deadline, Duration idle, Duration slice,
                               const std::atomic<bool>& shut, const readyLook& look, const drainLook& drained) {
  for (;;) {
    if (shut.load()) return std::unexpected(shutDown());
    auto now = util::RealClock().Now();
    if (now >= deadline) return std::unexpected(timedOut());
    auto ready = look(std::min<Duration>(deadline - now, slice));
    if (shut.load()) return std::unexpected(shutDown());
    if (!ready) return std::unexpected(ready.error());
    if (*ready) return {};
    if (drained && drained()) deadline = deadlineAfter(idle);
  }
}

Result<void> waitUntilReady(std::chrono::steady_clock::time_point deadline, Duration slice,
                            const std::atomic<bool>& shut, const readyLook& look) {
  return waitUntilWritable(deadline, Duration::zero(), slice, shut, look, {});
}

}  // namespace ombrel::net
