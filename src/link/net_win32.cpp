// The socket seam over Winsock. Every socket is non-blocking; a wait ties the
// socket's network events to its own event (WSAEventSelect) and waits for
// that or for its wake event, which Shutdown sets, in one wait for as long as
// is left of the time-out: no slices, so an idle wait costs no wake-ups.
// Waits for a connection, and waits on many sockets, use select instead,
// which looks at what each socket holds now, with the socket's poke (a UDP
// socket on loopback sent to itself, made at the first such wait) among them
// for Shutdown to end the wait: FD_ACCEPT is recorded once until an accept
// succeeds (Wine), so a wake for a connection that is gone by the accept
// would leave an event wait deaf to every later connection.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "util/os_error.h"
#include "link/net.h"
#include "link/net_calls.h"
#include "link/net_shared.h"

namespace ombrel::net {
namespace {

// The longest single wait (its time-out is a DWORD of milliseconds, and
// INFINITE is one of them); a longer wait is made of several.
constexpr auto kLongestWait = std::chrono::hours(24 * 20);

// Winsock refuses socket calls until WSAStartup has run. The once flag lets several threads make
// their first socket at the same time: one starts Winsock and the others wait for it.
void startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Takes Winsock numbers and the plain Windows network errors alike. WSAENOTSOCK counts as closed
// because that is what a call on an already released handle reports. A number not listed becomes
// Cause::Other, and sysError keeps the number itself in `code`.
Cause classify(int err) {
  switch (err) {
    case WSAECONNREFUSED:
    case ERROR_CONNECTION_REFUSED:
      return Cause::Refused;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAEHOSTDOWN:
    case WSAENETDOWN:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
      return Cause::Unreachable;
    case WSAETIMEDOUT:
    case ERROR_SEM_TIMEOUT:
      return Cause::TimedOut;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case ERROR_NETNAME_DELETED:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAENOTSOCK:
      return Cause::Closed;
    case WSAEADDRINUSE:
      return Cause::AddressInUse;
    case WSAEACCES:
      return Cause::AccessDenied;
    default:
      return Cause::Other;
  }
}

SysError sysError(int err) { return SysError{classify(err), err, util::OsErrorText(err)}; }
SysError lastError() { return sysError(WSAGetLastError()); }

sockaddr_in endpoint(std::uint32_t address, std::uint16_t port) {
  return net::endpoint<sockaddr_in>(address, port, AF_INET);
}

SOCKET sockOf(std::intptr_t h) { return static_cast<SOCKET>(h); }
constexpr std::intptr_t kNone = calls::kNoSocket;

enum class Want { Read, Write };

long eventsFor(Want want) { return want == Want::Read ? FD_READ | FD_ACCEPT | FD_CLOSE : FD_WRITE | FD_CLOSE; }

HANDLE eventOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

DWORD waitMillis(Duration d) {
  return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(std::min<Duration>(d, kLongestWait)).count());
}

// Waits for the socket's events or its wake event (see net_shared.h).
// WSAEventSelect records at once the events that already hold (bytes to
// read, room to write), so none is missed between the attempt that would
// have blocked and this wait.
Result<void> waitReady(SOCKET s, calls::waitHandles handles, Want want, std::chrono::steady_clock::time_point deadline,
                       const std::atomic<bool>& shut) {
  return waitUntilReady(deadline, kLongestWait, shut, [&](Duration left) -> Result<bool> {
    HANDLE ready = eventOf(handles.ready);
    if (WSAEventSelect(s, ready, eventsFor(want)) != 0) return std::unexpected(lastError());
    HANDLE both[2] = {ready, eventOf(handles.wake)};
    DWORD r = WaitForMultipleObjects(2, both, FALSE, waitMillis(left));
    if (r == WAIT_FAILED) return std::unexpected(sysError(static_cast<int>(GetLastError())));
    if (r != WAIT_OBJECT_0) return false;  // the wake event (shut is set) or the time-out
    WSANETWORKEVENTS seen{};
    (void)WSAEnumNetworkEvents(s, ready, &seen);  // resets the event; a failure only means another look
    return seen.lNetworkEvents != 0;
  });
}

// Waits with select for a connection under way to succeed or fail: the
// socket is not yet anyone else's, so no Shutdown can come, and select
// reports a failure that happened before the wait (an event selection
// might not).
Result<void> waitConnected(SOCKET s, std::chrono::steady_clock::time_point deadline) {
  static const std::atomic<bool> never{false};
  return waitUntilReady(deadline, kLongestWait, never, [s](Duration left) -> Result<bool> {
    auto us = std::chrono::ceil<std::chrono::microseconds>(std::min<Duration>(left, kLongestWait)).count();
    timeval tv{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
    fd_set wr, ex;
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    FD_SET(s, &wr);
    FD_SET(s, &ex);
    int r = select(0, nullptr, &wr, &ex, &tv);
    if (r == SOCKET_ERROR) return std::unexpected(lastError());
    return r > 0;
  });
}

// Returns a raw handle that the caller must close or hand to a Socket. Without NO_HANDLE_INHERIT a
// child process could inherit the handle and keep the port or connection open after we close it.
Result<SOCKET> newSocket(int type, int protocol) {
  startup();
  SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::unexpected(lastError());
  u_long nonBlocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    // Read before closesocket, which may replace the thread's last error.
    auto err = lastError();
    closesocket(s);
    return std::unexpected(err);
  }
  return s;
}

// A UDP socket bound to a free port on loopback and connected to it: a
// datagram sent on it makes it readable, which ends a select that holds it.
Result<SOCKET> newPoke() {
  auto s = newSocket(SOCK_DGRAM, IPPROTO_UDP);
  if (!s) return s;
  sockaddr_in sa = endpoint(kLoopback, 0);
  int len = sizeof sa;
  if (bind(*s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(*s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      connect(*s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    SysError err = lastError();
    closesocket(*s);
    return std::unexpected(err);
  }
  return s;
}

// The socket's poke, made at its first use. Only the thread that waits on
// the socket makes it; Shutdown reads it from any thread.
Result<SOCKET> pokeOf(std::intptr_t& slot) {
  std::atomic_ref<std::intptr_t> poke(slot);
  if (std::intptr_t p = poke.load(); p != 0) return sockOf(p);
  auto made = newPoke();
  if (!made) return made;
  poke.store(static_cast<std::intptr_t>(*made));
  return *made;
}

// Waits with select until one of `socks` has something to read (bytes, a
// connection, its end) and marks those in `ready`, or until a datagram on
// `poke` (Shutdown: `shut` is set), the deadline or an error.
Result<void> waitSelect(std::span<const SOCKET> socks, SOCKET poke, std::span<bool> ready,
                        std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& shut) {
  if (socks.size() + 1 > FD_SETSIZE) return std::unexpected(sysError(WSAEINVAL));
  return waitUntilReady(deadline, kLongestWait, shut, [&](Duration left) -> Result<bool> {
    auto us = std::chrono::ceil<std::chrono::microseconds>(std::min<Duration>(left, kLongestWait)).count();
    timeval tv{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(poke, &rd);
    for (SOCKET s : socks) FD_SET(s, &rd);
    if (select(0, &rd, nullptr, nullptr, &tv) == SOCKET_ERROR) return std::unexpected(lastError());
    bool any = false;
    for (std::size_t i = 0; i < socks.size(); ++i) {
      ready[i] = FD_ISSET(socks[i], &rd) != 0;
      any = any || ready[i];
    }
    return any;  // the poke alone: shut is set, and waitUntilReady ends the wait
  });
}

// A non-blocking connect under way reports WSAEWOULDBLOCK on Winsock, so ConnectTCP uses this test
// as well as the reads and writes.
bool wouldBlock(int err) { return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS; }

}  // namespace

Result<Socket> Socket::ConnectTCP(std::uint32_t address, std::uint16_t port, Duration timeout) {
  auto s = newSocket(SOCK_STREAM, IPPROTO_TCP);
  if (!s) return std::unexpected(s.error());
  Socket sock(static_cast<std::intptr_t>(*s));
  sockaddr_in sa = endpoint(address, port);
  if (connect(*s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return sock;
  int err = WSAGetLastError();
  if (!wouldBlock(err)) return std::unexpected(sysError(err));
  if (auto ready = waitConnected(*s, deadlineAfter(timeout)); !ready) {
    return std::unexpected(ready.error());
  }
  int soErr = 0;
  int len = sizeof soErr;
  if (getsockopt(*s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) {
    return std::unexpected(lastError());
  }
  if (soErr != 0) return std::unexpected(sysError(soErr));
  return sock;
}

Result<Socket> Socket::ListenTCP(std::uint32_t address, std::uint16_t port, int backlog) {
  auto s = newSocket(SOCK_STREAM, IPPROTO_TCP);
  if (!s) return std::unexpected(s.error());
  Socket sock(static_cast<std::intptr_t>(*s));
  // Exclusive use: no other program can bind the same port over ours (never
  // SO_REUSEADDR here, which on Windows would let one steal the port).
  BOOL on = TRUE;
  // Must come before bind, which is where the option takes effect.
  setsockopt(*s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in sa = endpoint(address, port);
  if (bind(*s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return std::unexpected(lastError());
  if (listen(*s, backlog) != 0) return std::unexpected(lastError());
  return sock;
}

namespace {

// A UDP socket connected to, or bound to, one address (connect or bind).
Result<SOCKET> udpSocket(std::uint32_t address, std::uint16_t port, int(WSAAPI* attach)(SOCKET, const sockaddr*, int)) {
  auto s = newSocket(SOCK_DGRAM, IPPROTO_UDP);
  if (!s) return s;
  sockaddr_in sa = endpoint(address, port);
  if (attach(*s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // No Socket owns the handle yet, so it is closed by hand, and the error is saved first.
    SysError err = lastError();
    closesocket(*s);
    return std::unexpected(err);
  }
  return s;
}

}  // namespace

Result<Socket> Socket::ConnectUDP(std::uint32_t address, std::uint16_t port) {
  // Connecting a UDP socket sends nothing; it fixes the peer, so that send needs no address and
  // only that peer's datagrams are received.
  auto s = udpSocket(address, port, connect);
  if (!s) return std::unexpected(s.error());
  return Socket(static_cast<std::intptr_t>(*s));
}

Result<Socket> Socket::BindUDP(std::uint32_t address, std::uint16_t port) {
  auto s = udpSocket(address, port, bind);
  if (!s) return std::unexpected(s.error());
  return Socket(static_cast<std::intptr_t>(*s));
}

Result<Socket> Socket::Accept(Duration timeout) {
  if (!IsOpen()) return std::unexpected(shutDown());
  auto deadline = deadlineAfter(timeout);
  for (;;) {
    SOCKET c = accept(sockOf(handle_), nullptr, nullptr);
    if (c != INVALID_SOCKET) {
      // An accepted socket inherits the listener's event selection: it gets
      // events of its own (Socket's constructor) and none of the listener's.
      WSAEventSelect(c, nullptr, 0);
      u_long nonBlocking = 1;
      ioctlsocket(c, FIONBIO, &nonBlocking);
      return Socket(static_cast<std::intptr_t>(c));
    }
    int err = WSAGetLastError();
    if (err == WSAECONNRESET) continue;  // a client gave up while queued
    if (!wouldBlock(err)) return std::unexpected(shut_.load() ? shutDown() : sysError(err));
    auto poke = pokeOf(wait_.poke);
    if (!poke) return std::unexpected(poke.error());
    const SOCKET self = sockOf(handle_);
    bool ready = false;
    if (auto woke = waitSelect(std::span(&self, 1), *poke, std::span(&ready, 1), deadline, shut_); !woke) {
      return std::unexpected(woke.error());
    }
  }
}

// A listener in an event wait gives its connections to the waiting thread
// alone here: none is taken beside it.
Result<Socket> Socket::TryAccept() {
  if (!IsOpen()) return std::unexpected(shutDown());
  return std::unexpected(SysError{Cause::TimedOut, 0, "connections are taken by the thread waiting on the listener"});
}

Result<void> Socket::WaitReadable(std::span<Socket* const> sockets, std::span<bool> ready, Duration timeout) {
  auto deadline = deadlineAfter(timeout);
  if (sockets.empty()) {
    static const std::atomic<bool> never{false};
    return waitUntilReady(deadline, kLongestWait, never, [](Duration left) -> Result<bool> {
      Sleep(waitMillis(left));
      return false;
    });
  }
  auto poke = pokeOf(sockets[0]->wait_.poke);
  if (!poke) return std::unexpected(poke.error());
  std::vector<SOCKET> socks;
  socks.reserve(sockets.size());
  for (Socket* sock : sockets) socks.push_back(sockOf(sock->handle_));
  return waitSelect(socks, *poke, ready, deadline, sockets[0]->shut_);
}

Result<void> Socket::SendTo(std::span<const std::uint8_t> data, std::uint32_t address, std::uint16_t port) {
  if (!IsOpen()) return std::unexpected(shutDown());
  sockaddr_in sa = endpoint(address, port);
  int n = sendto(sockOf(handle_), reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0,
                 reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (n == SOCKET_ERROR) return std::unexpected(lastError());
  return {};
}

Result<void> Socket::SetNoDelay(bool on) {
  // Tests the handle only, so a socket that was shut down but not closed still gets as far as the
  // system call.
  if (handle_ == kNone) return std::unexpected(shutDown());
  BOOL v = on ? TRUE : FALSE;
  if (setsockopt(sockOf(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) != 0) {
    return std::unexpected(lastError());
  }
  return {};
}

std::uint16_t Socket::LocalPort() const {
  // Zero stands for no port: the socket is closed or the system could not tell. After a bind to
  // port 0 this is how the port that was picked is learned.
  if (handle_ == kNone) return 0;
  sockaddr_in sa{};
  int len = sizeof sa;
  if (getsockname(sockOf(handle_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

void Socket::Shutdown() {
  if (shut_.exchange(true)) return;
  // The wake event ends a wait on this socket in another thread at once;
  // shutdown also makes the peer see the end of the connection now. Its
  // error (a listener, or a socket never connected) does not matter.
  if (wait_.wake != 0) SetEvent(eventOf(wait_.wake));
  if (std::intptr_t poke = std::atomic_ref<std::intptr_t>(wait_.poke).load(); poke != 0) {
    const char one = 1;
    send(sockOf(poke), &one, 1, 0);  // wakes a select holding the poke; nothing else reads it
  }
  if (handle_ != kNone) shutdown(sockOf(handle_), SD_BOTH);
}

void Socket::Abort() {
  if (handle_ != kNone) {
    // Linger switched on with zero seconds makes closesocket reset the connection and drop unsent
    // bytes, so it has to be set before Close.
    linger now{1, 0};
    setsockopt(sockOf(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
  }
  Close();
}

namespace calls {

namespace {

// The attempt of a call that failed with the thread's last error.
attempt failed() {
  int err = WSAGetLastError();
  if (wouldBlock(err)) return blocked();
  return failedWith(sysError(err));
}

constexpr std::size_t kMost = 1u << 30;  // the most one call is handed

// TCP_INFO_v0 and SIO_TCP_INFO of <mstcpip.h>, which declares them only for
// builds aimed at Windows 10 1703 and later; the call fails on older ones.
struct tcpInfoV0 {
  int State;
  ULONG Mss;
  ULONG64 ConnectionTimeMs;
  BOOLEAN TimestampsEnabled;
  ULONG RttUs;
  ULONG MinRttUs;
  ULONG BytesInFlight;
  ULONG Cwnd;
  ULONG SndWnd;
  ULONG RcvWnd;
  ULONG RcvBuf;
  ULONG64 BytesOut;
  ULONG64 BytesIn;
  ULONG BytesReordered;
  ULONG BytesRetrans;
  ULONG FastRetrans;
  ULONG DupAcksIn;
  ULONG TimeoutEpisodes;
  UCHAR SynRetrans;
};
constexpr DWORD kTcpInfo = _WSAIORW(IOC_VENDOR, 39);

}  // namespace

attempt receive(std::intptr_t socket, std::span<std::uint8_t> buf) {
  int n = recv(sockOf(socket), reinterpret_cast<char*>(buf.data()), static_cast<int>(std::min(buf.size(), kMost)), 0);
  if (n >= 0) return moved(static_cast<std::size_t>(n));
  return failed();
}

attempt receiveFrom(std::intptr_t socket, std::span<std::uint8_t> buf, std::uint32_t& address, std::uint16_t& port) {
  sockaddr_in sa{};
  int len = sizeof sa;
  int n = recvfrom(sockOf(socket), reinterpret_cast<char*>(buf.data()), static_cast<int>(std::min(buf.size(), kMost)),
                   0, reinterpret_cast<sockaddr*>(&sa), &len);
  address = ntohl(sa.sin_addr.s_addr);
  port = ntohs(sa.sin_port);
  if (n >= 0) return moved(static_cast<std::size_t>(n));
  // A datagram longer than the buffer arrives cut; the caller sees its start.
  if (WSAGetLastError() == WSAEMSGSIZE) return moved(buf.size());
  return failed();
}

attempt sendGathered(std::intptr_t socket, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  WSABUF bufs[2];
  DWORD count = 0;
  if (!first.empty()) {
    bufs[count++] = {static_cast<ULONG>(std::min(first.size(), kMost)),
                     reinterpret_cast<CHAR*>(const_cast<std::uint8_t*>(first.data()))};
  }
  if (!second.empty()) {
    bufs[count++] = {static_cast<ULONG>(std::min(second.size(), kMost)),
                     reinterpret_cast<CHAR*>(const_cast<std::uint8_t*>(second.data()))};
  }
  DWORD n = 0;
  if (WSASend(sockOf(socket), bufs, count, &n, 0, nullptr, nullptr) == 0) return moved(n);
  return failed();
}

attempt sendDatagram(std::intptr_t socket, std::span<const std::uint8_t> data) {
  int n = send(sockOf(socket), reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0);
  if (n >= 0) return moved(static_cast<std::size_t>(n));
  return failed();
}

// Two events: the socket's own (manual reset, as WSACreateEvent makes it)
// and the wake event that Shutdown sets and nothing resets. Without them (no
// handles left) a wait fails at once rather than never waking.
void attach(std::intptr_t, waitHandles handles) {
  handles.ready = reinterpret_cast<std::intptr_t>(WSACreateEvent());
  handles.wake = reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

Result<void> wait(std::intptr_t socket, waitHandles handles, want what, std::chrono::steady_clock::time_point deadline,
                  const std::atomic<bool>& shut) {
  return waitReady(sockOf(socket), handles, what == want::Read ? Want::Read : Want::Write, deadline, shut);
}

std::optional<std::int64_t> taken(std::intptr_t socket) {
  DWORD version = 0;
  tcpInfoV0 info{};
  DWORD got = 0;
  if (WSAIoctl(sockOf(socket), kTcpInfo, &version, sizeof version, &info, sizeof info, &got, nullptr, nullptr) != 0 ||
      got < sizeof info) {
    return std::nullopt;  // Wine answers WSAEOPNOTSUPP
  }
  // Sent and acknowledged; a retransmission (a probe of a closed window
  // among them) is not progress.
  return static_cast<std::int64_t>(info.BytesOut - info.BytesRetrans - info.BytesInFlight);
}

void close(std::intptr_t socket, waitHandles handles) {
  closesocket(sockOf(socket));
  if (handles.poke != 0) closesocket(sockOf(handles.poke));
  if (handles.ready != 0) WSACloseEvent(eventOf(handles.ready));
  if (handles.wake != 0) CloseHandle(eventOf(handles.wake));
}

}  // namespace calls

}  // namespace ombrel::net
