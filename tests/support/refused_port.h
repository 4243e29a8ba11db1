// A TCP port on 127.0.0.1 that refuses every connection for as long as the
// RefusedPort lives: a socket is bound to it and never listened on. Linux
// answers a connection to such a port with a reset, and Winsock (Windows, and
// Wine over Linux) with WSAECONNREFUSED, as for a port nothing holds; and
// while the socket is bound no other socket can bind the port, so a test
// running beside this one cannot start listening there meanwhile. (A port
// read from a listener that was closed again is free for the next socket that
// asks the system for one.)
//
// Made for datagrams, it is a UDP port bound and never read: nothing answers
// a datagram sent there (a keepalive), and no other socket takes the port.
//
// Implemented in refused_port_posix.cpp and refused_port_win32.cpp.
//
// Thread safety: Port may be called from any thread; build and destroy the
// RefusedPort on one.
#pragma once

#include <cstdint>

namespace ombrel::test {

class RefusedPort {
 public:
  // Binds the socket (a UDP one for `datagrams`); on failure the test fails,
  // saying why, and Port is 0.
  explicit RefusedPort(bool datagrams = false);
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  std::uint16_t Port() const { return port_; }

 private:
  std::intptr_t handle_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace ombrel::test
