#include "support/refused_port.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include "util/os_error.h"

namespace ombrel::test {

RefusedPort::RefusedPort(bool datagrams) {
  WSADATA data;
  if (int err = WSAStartup(MAKEWORD(2, 2), &data); err != 0) {
    ADD_FAILURE() << "Winsock did not start: " << util::OsErrorText(err);
    return;
  }
  // Not inherited: the programs that end-to-end tests start must not hold it.
  SOCKET s = WSASocketW(AF_INET, datagrams ? SOCK_DGRAM : SOCK_STREAM, datagrams ? IPPROTO_UDP : IPPROTO_TCP, nullptr,
                        0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    ADD_FAILURE() << "no socket for a refused port: " << util::OsErrorText(WSAGetLastError());
    WSACleanup();
    return;
  }
  handle_ = static_cast<std::intptr_t>(s);
  // Exclusive, as the program's listeners bind: no socket can bind the port
  // over this one, not even one that asks for SO_REUSEADDR.
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ADD_FAILURE() << "could not bind a refused port on 127.0.0.1: " << util::OsErrorText(WSAGetLastError());
    return;
  }
  port_ = ntohs(sa.sin_port);
}

RefusedPort::~RefusedPort() {
  if (handle_ == -1) return;
  closesocket(static_cast<SOCKET>(handle_));
  WSACleanup();
}

}  // namespace ombrel::test
