// The socket seam: IPv4 TCP and UDP sockets with time-outs, over POSIX
// sockets (net_posix.cpp) or Winsock (net_win32.cpp). Everything above this
// header is free of platform code; OS error numbers are classified once, in
// each platform's implementation, into a Cause.
//
// Sockets are non-blocking underneath; every wait is bounded by the time-out
// given and lasts until the socket is ready, the time-out passes or Shutdown
// is called: a waiting thread is woken by one of those three and nothing
// else, so an idle wait costs no wake-ups. A Socket is used by one thread at
// a time, except that any thread may call Shutdown to wake a thread blocked
// in one of its waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::net {

using Duration = std::chrono::nanoseconds;

// What an OS socket failure means, as far as callers care.
enum class Cause {
  TimedOut,      // a deadline passed, or the OS reported a time-out
  Refused,       // the address answered and refused the port
  Unreachable,   // no route to the address (host or network down or unreachable)
  Closed,        // the peer closed or reset the connection, or the socket was shut down here
  AddressInUse,  // another socket holds the address and port
  AccessDenied,  // the OS refused the address or port (reserved or forbidden)
  Other,
};

struct SysError {
  Cause cause = Cause::Other;
  int code = 0;      // the OS error number (errno, or the WSA number on Windows); 0 for our own
  std::string text;  // the system's words for it, as util::OsErrorText gives them (link/os_error.h)
};

template <class T>
using Result = std::expected<T, SysError>;

// Dotted-quad IPv4 text, or an IPv6 text that maps an IPv4 address
// ("::ffff:10.0.0.1"). Host names are never looked up. Host byte order.
std::optional<std::uint32_t> ParseIPv4(std::string_view text);
std::string FormatIPv4(std::uint32_t address);

inline constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1

// Now plus `timeout` on the steady clock, held at the clock's last instant
// when the sum would run past it (time-outs come from the environment and
// have no upper bound).
std::chrono::steady_clock::time_point deadlineAfter(Duration timeout);

class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A TCP connection, given up after `timeout` (Cause::TimedOut).
  static Result<Socket> ConnectTCP(std::uint32_t address, std::uint16_t port, Duration timeout);
  // A listening TCP socket. Port 0 picks a free port (see LocalPort). On
  // Windows the port is bound exclusively, so no other program can take it over.
  static Result<Socket> ListenTCP(std::uint32_t address, std::uint16_t port, int backlog);
  // A UDP socket connected to one remote address; the OS picks the local end.
  static Result<Socket> ConnectUDP(std::uint32_t address, std::uint16_t port);
  // A UDP socket bound to a local address, for receiving from anyone.
  static Result<Socket> BindUDP(std::uint32_t address, std::uint16_t port);

  // Waits up to `timeout` for an incoming connection (Cause::TimedOut if
  // none). One thread at a time waits on a listener.
  Result<Socket> Accept(Duration timeout);
  // A connection already waiting on the listener, without any wait
  // (Cause::TimedOut when there is none). Any thread, even while another
  // waits on the listener: it touches nothing of the listener's wait. On
  // Windows, where the listener's event wait takes its connections, never
  // one (Cause::TimedOut).
  Result<Socket> TryAccept();

  // Waits up to `timeout` until one of `sockets` has bytes to read, a
  // connection to accept or its end, and marks those in `ready` (as long as
  // `sockets`). Shutdown of sockets[0] (or of no other) ends the wait at once
  // with Cause::Closed; the deadline passing is Cause::TimedOut. For one
  // thread that watches many connections, such as the bridge's acceptor.
  static Result<void> WaitReadable(std::span<Socket* const> sockets, std::span<bool> ready, Duration timeout);

  // Waits up to `timeout` for bytes and reads up to buf.size() of them.
  // Returns 0 when the peer closed the connection in order.
  Result<std::size_t> Receive(std::span<std::uint8_t> buf, Duration timeout);
  // Writes every byte, giving up when `timeout` has passed.
  Result<void> SendAll(std::span<const std::uint8_t> data, Duration timeout);
  // As SendAll, for two buffers handed to the OS together (a response head
  // and its body) so that neither is copied behind the other.
  Result<void> SendAll(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second, Duration timeout);
  // As the two-buffer SendAll, but `idle` bounds each wait instead of the
  // whole write: it gives up only once, for `idle`, the OS has accepted no
  // byte and the peer has taken no byte of the send queue, so a slow reader
  // that keeps reading is never cut off. (Where the system does not tell
  // what the peer took, Windows before 10 1703 and Wine, only accepted
  // bytes count.)
  Result<void> SendAllSteadily(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                               Duration idle);

  // One datagram on a connected UDP socket.
  Result<void> SendDatagram(std::span<const std::uint8_t> data, Duration timeout);
  // One datagram to a given peer, and one datagram from any peer (bound UDP).
  Result<void> SendTo(std::span<const std::uint8_t> data, std::uint32_t address, std::uint16_t port);
  struct Datagram {
    std::size_t size;
    std::uint32_t address;
    std::uint16_t port;
  };
  Result<Datagram> ReceiveFrom(std::span<std::uint8_t> buf, Duration timeout);

  // TCP no-delay: small frames leave at once.
  Result<void> SetNoDelay(bool on);

  std::uint16_t LocalPort() const;
  bool IsOpen() const;

  // Wakes a thread blocked in Accept or Receive on this socket at once; from
  // then on every operation fails with Cause::Closed. Any thread; idempotent.
  void Shutdown();
  // Releases the OS socket. Only the owning thread, when no other thread uses it.
  void Close();
  // As Close, but resets the connection: bytes the peer has not taken yet are
  // dropped at once instead of being kept by the OS for a peer that may never
  // read them.
  void Abort();

 private:
  // What the platform keeps beside the OS socket for its waits: on Windows
  // the socket's network event, the event Shutdown sets (handles), and, once
  // a wait for readiness on many or for a connection has needed it, the
  // socket Shutdown sends a datagram on to end such a wait (0 until then);
  // unused on POSIX, where shutting the socket down wakes its waits.
  struct waitState {
    std::intptr_t ready = 0;
    std::intptr_t wake = 0;
    std::intptr_t poke = 0;  // read by Shutdown on any thread: through std::atomic_ref
  };

  explicit Socket(std::intptr_t handle);
  std::intptr_t handle_ = -1;
  waitState wait_;
  std::atomic<bool> shut_{false};
};

}  // namespace ombrel::net
