// The socket seam over POSIX sockets. Every socket is non-blocking; waits are
// made with poll, for as long as is left of their time-out. Shutdown from
// another thread ends them at once: on Linux, shutting a socket down wakes
// every poll on it, whatever its state (connected, connecting, listening,
// or UDP), with POLLHUP or POLLIN.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "util/os_error.h"
#include "link/net.h"
#include "link/net_calls.h"
#include "link/net_shared.h"

namespace ombrel::net {
namespace {

// The longest wait poll takes in one call (its time-out is an int of
// milliseconds); a longer wait is made of several.
constexpr auto kLongestPoll = std::chrono::hours(24 * 20);

Cause classify(int err) {
  switch (err) {
    case ECONNREFUSED:
      return Cause::Refused;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
      return Cause::Unreachable;
    case ETIMEDOUT:
      return Cause::TimedOut;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN:
    case EBADF:
      return Cause::Closed;
    case EADDRINUSE:
      return Cause::AddressInUse;
    case EACCES:
    case EPERM:
      return Cause::AccessDenied;
    default:
      return Cause::Other;
  }
}

SysError sysError(int err) { return SysError{classify(err), err, util::OsErrorText(err)}; }

sockaddr_in endpoint(std::uint32_t address, std::uint16_t port) {
  return net::endpoint<sockaddr_in>(address, port, AF_INET);
}

int fdOf(std::intptr_t h) { return static_cast<int>(h); }

// Milliseconds for poll: rounded up, at most kLongestPoll.
int pollMillis(Duration d) {
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(std::min<Duration>(d, kLongestPoll)).count());
}

// Waits for `events` on the socket with poll (see net_shared.h).
Result<void> waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline,
                       const std::atomic<bool>& shut) {
  return waitUntilReady(deadline, kLongestPoll, shut, [fd, events](Duration left) -> Result<bool> {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, pollMillis(left));
    if (r < 0) {
      if (errno == EINTR) return false;
      return std::unexpected(sysError(errno));
    }
    return r > 0;
  });
}

Result<int> newSocket(int type) {
  int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(sysError(errno));
  return fd;
}

}  // namespace

Result<Socket> Socket::ConnectTCP(std::uint32_t address, std::uint16_t port, Duration timeout) {
  auto fd = newSocket(SOCK_STREAM);
  if (!fd) return std::unexpected(fd.error());
  Socket s(*fd);
  sockaddr_in sa = endpoint(address, port);
  if (::connect(*fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return s;
  if (errno != EINPROGRESS) return std::unexpected(sysError(errno));
  if (auto ready = waitReady(*fd, POLLOUT, deadlineAfter(timeout), s.shut_); !ready) {
    return std::unexpected(ready.error());
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(*fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(sysError(errno));
  if (err != 0) return std::unexpected(sysError(err));
  return s;
}

Result<Socket> Socket::ListenTCP(std::uint32_t address, std::uint16_t port, int backlog) {
  auto fd = newSocket(SOCK_STREAM);
  if (!fd) return std::unexpected(fd.error());
  Socket s(*fd);
  // On POSIX systems this only lets a restarted listener bind while old
  // connections linger in TIME_WAIT; it never lets two listeners share a port.
  int on = 1;
  ::setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa = endpoint(address, port);
  if (::bind(*fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return std::unexpected(sysError(errno));
  if (::listen(*fd, backlog) != 0) return std::unexpected(sysError(errno));
  return s;
}

namespace {

// A UDP socket connected to, or bound to, one address (::connect or ::bind).
Result<int> udpSocket(std::uint32_t address, std::uint16_t port, int (*attach)(int, const sockaddr*, socklen_t)) {
  auto fd = newSocket(SOCK_DGRAM);
  if (!fd) return fd;
  sockaddr_in sa = endpoint(address, port);
  if (attach(*fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    SysError err = sysError(errno);
    ::close(*fd);
    return std::unexpected(err);
  }
  return fd;
}

}  // namespace

Result<Socket> Socket::ConnectUDP(std::uint32_t address, std::uint16_t port) {
  auto fd = udpSocket(address, port, ::connect);
  if (!fd) return std::unexpected(fd.error());
  return Socket(*fd);
}

Result<Socket> Socket::BindUDP(std::uint32_t address, std::uint16_t port) {
  auto fd = udpSocket(address, port, ::bind);
  if (!fd) return std::unexpected(fd.error());
  return Socket(*fd);
}

Result<Socket> Socket::Accept(Duration timeout) {
  if (!IsOpen()) return std::unexpected(shutDown());
  const int listener = fdOf(handle_);
  auto deadline = deadlineAfter(timeout);
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    int err = errno;
    if (shut_.load()) return std::unexpected(shutDown());
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return std::unexpected(sysError(err));
    if (auto ready = waitReady(listener, POLLIN, deadline, shut_); !ready) return std::unexpected(ready.error());
  }
}

Result<Socket> Socket::TryAccept() {
  if (!IsOpen()) return std::unexpected(shutDown());
  for (;;) {
    int fd = ::accept4(fdOf(handle_), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    int err = errno;
    if (shut_.load()) return std::unexpected(shutDown());
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err == EAGAIN || err == EWOULDBLOCK)
      return std::unexpected(SysError{Cause::TimedOut, 0, "no connection waiting"});
    return std::unexpected(sysError(err));
  }
}

Result<void> Socket::WaitReadable(std::span<Socket* const> sockets, std::span<bool> ready, Duration timeout) {
  static const std::atomic<bool> never{false};
  std::vector<pollfd> fds(sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) fds[i] = pollfd{fdOf(sockets[i]->handle_), POLLIN, 0};
  const std::atomic<bool>& shut = sockets.empty() ? never : sockets[0]->shut_;
  return waitUntilReady(deadlineAfter(timeout), kLongestPoll, shut, [&](Duration left) -> Result<bool> {
    int r = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), pollMillis(left));
    if (r < 0) {
      if (errno == EINTR) return false;
      return std::unexpected(sysError(errno));
    }
    for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = fds[i].revents != 0;
    return r > 0;
  });
}

Result<void> Socket::SendTo(std::span<const std::uint8_t> data, std::uint32_t address, std::uint16_t port) {
  if (!IsOpen()) return std::unexpected(shutDown());
  sockaddr_in sa = endpoint(address, port);
  ssize_t n =
      ::sendto(fdOf(handle_), data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (n < 0) return std::unexpected(sysError(errno));
  return {};
}

Result<void> Socket::SetNoDelay(bool on) {
  if (handle_ < 0) return std::unexpected(shutDown());
  int v = on ? 1 : 0;
  if (::setsockopt(fdOf(handle_), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) {
    return std::unexpected(sysError(errno));
  }
  return {};
}

std::uint16_t Socket::LocalPort() const {
  if (handle_ < 0) return 0;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fdOf(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

void Socket::Shutdown() {
  if (shut_.exchange(true)) return;
  // Wakes a poll blocked on this socket in another thread at once; the
  // error (a socket that was never connected) does not matter.
  if (handle_ >= 0) ::shutdown(fdOf(handle_), SHUT_RDWR);
}

void Socket::Abort() {
  if (handle_ >= 0) {
    linger now{1, 0};
    ::setsockopt(fdOf(handle_), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  Close();
}

namespace calls {

namespace {

// The attempt of a call that returned `n`, or -1 with errno.
attempt outcome(ssize_t n) {
  if (n >= 0) return moved(static_cast<std::size_t>(n));
  if (errno == EAGAIN || errno == EWOULDBLOCK) return blocked();
  return failedWith(sysError(errno));
}

}  // namespace

attempt receive(std::intptr_t socket, std::span<std::uint8_t> buf) {
  ssize_t n;
  do n = ::recv(fdOf(socket), buf.data(), buf.size(), 0);
  while (n < 0 && errno == EINTR);
  return outcome(n);
}

attempt receiveFrom(std::intptr_t socket, std::span<std::uint8_t> buf, std::uint32_t& address, std::uint16_t& port) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ssize_t n;
  do n = ::recvfrom(fdOf(socket), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
  while (n < 0 && errno == EINTR);
  address = ntohl(sa.sin_addr.s_addr);
  port = ntohs(sa.sin_port);
  return outcome(n);
}

attempt sendGathered(std::intptr_t socket, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  iovec iov[2];
  int count = 0;
  if (!first.empty()) iov[count++] = {const_cast<std::uint8_t*>(first.data()), first.size()};
  if (!second.empty()) iov[count++] = {const_cast<std::uint8_t*>(second.data()), second.size()};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = static_cast<decltype(msg.msg_iovlen)>(count);
  ssize_t n;
  do n = ::sendmsg(fdOf(socket), &msg, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return outcome(n);
}

attempt sendDatagram(std::intptr_t socket, std::span<const std::uint8_t> data) {
  ssize_t n;
  do n = ::send(fdOf(socket), data.data(), data.size(), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return outcome(n);
}

// Nothing beside the socket: shutting it down wakes its waits.
void attach(std::intptr_t, waitHandles) {}

Result<void> wait(std::intptr_t socket, waitHandles, want what, std::chrono::steady_clock::time_point deadline,
                  const std::atomic<bool>& shut) {
  return waitReady(fdOf(socket), what == want::Read ? POLLIN : POLLOUT, deadline, shut);
}

std::optional<std::int64_t> taken(std::intptr_t socket) {
  // TIOCOUTQ (also called SIOCOUTQ): the bytes written that the peer has not
  // acknowledged yet. With no write in between, only the peer shrinks it.
  int unacknowledged = 0;
  if (::ioctl(fdOf(socket), TIOCOUTQ, &unacknowledged) != 0) return std::nullopt;
  return -static_cast<std::int64_t>(unacknowledged);
}

void close(std::intptr_t socket, waitHandles) { ::close(fdOf(socket)); }

}  // namespace calls

}  // namespace ombrel::net
