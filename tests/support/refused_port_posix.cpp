#include "support/refused_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "util/os_error.h"

namespace ombrel::test {

RefusedPort::RefusedPort(bool datagrams) {
  // Close-on-exec: the programs that end-to-end tests start must not hold it.
  int fd = ::socket(AF_INET, (datagrams ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ADD_FAILURE() << "no socket for a refused port: " << util::OsErrorText(errno);
    return;
  }
  handle_ = fd;
  // No SO_REUSEADDR: without it on both sockets, no other socket can bind
  // this port while this one holds it, listener or not.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ADD_FAILURE() << "could not bind a refused port on 127.0.0.1: " << util::OsErrorText(errno);
    return;
  }
  port_ = ntohs(sa.sin_port);
}

RefusedPort::~RefusedPort() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace ombrel::test
