// The bare side of the download benchmarks: the logger's exchange with no
// checks at all (HELLO, the command, the header, then one piece per
// acknowledgement, one asked for at a time), the ceiling that the program's
// download is held against; and the same exchange saving what it receives
// as a user needs it saved (a ".part" file written piece by piece, flushed
// to the disk, renamed onto its name, and the folder flushed so that the
// name is on the disk too).
// Linux only, as every benchmark.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/net.h"

namespace ombrel::bench {

inline bool receiveExactly(net::Socket& s, std::uint8_t* into, std::size_t n, net::Duration timeout) {
  while (n > 0) {
    auto got = s.Receive(std::span(into, n), timeout);
    if (!got || *got == 0) return false;
    into += *got;
    n -= *got;
  }
  return true;
}

// Fetches the logger file at `path` ("1:/mem/a_0001.xrz") from the logger at
// address:port, `size` bytes of it, or as many as its header announces when
// `size` is 0, writing each piece to the file `into` when it is one (-1:
// nothing is written). Each receive waits at most `timeout`. Returns the
// bytes received (and written).
inline std::size_t bareDownload(std::uint32_t address, std::uint16_t port, const std::string& path, std::size_t size,
                                net::Duration timeout, int into = -1) {
  auto s = net::Socket::ConnectTCP(address, port, timeout);
  if (!s) return 0;
  (void)s->SetNoDelay(true);
  std::vector<std::uint8_t> buf(64u << 10);
  auto frame = [&]() -> std::size_t {  // payload length of the next frame, read whole
    if (!receiveExactly(*s, buf.data(), 12, timeout)) return 0;
    std::uint32_t n;
    std::memcpy(&n, buf.data() + 6, 4);
    if (n + 8 > buf.size()) buf.resize(n + 8);
    if (!receiveExactly(*s, buf.data(), n + 8, timeout)) return 0;
    return n;
  };
  if (!s->SendAll(link::helloMessage(), timeout)) return 0;
  frame();
  if (!s->SendAll(link::commandMessage(link::readRequest{path}), timeout)) return 0;
  if (frame() >= 20 && size == 0) {  // the header: the size at byte 16
    std::uint32_t announced;
    std::memcpy(&announced, buf.data() + 16, 4);
    size = announced;
  }
  // Each piece asks for the next before it is written, as the program's
  // transfer does, so that the logger's sending overlaps the write.
  std::size_t held = 0;
  bool asked = size > 0 && s->SendAll(link::ackMessage(0), timeout);
  while (asked && held < size) {
    std::size_t n = frame();
    if (n <= 4) break;
    const std::size_t next = held + n - 4;
    asked = next < size && s->SendAll(link::ackMessage(static_cast<std::int64_t>(next)), timeout);
    if (into >= 0 && ::write(into, buf.data() + 4, n - 4) != static_cast<ssize_t>(n - 4)) break;
    held = next;
  }
  return held;
}

// bareDownload into the new file `folder`/`name`.part, then fsync, rename
// onto `folder`/`name` and fsync of the folder. Returns the bytes saved: 0
// when any step failed.
inline std::size_t bareSave(std::uint32_t address, std::uint16_t port, const std::string& path, std::size_t size,
                            net::Duration timeout, const std::string& folder, const std::string& name) {
  const std::string final = folder + "/" + name, part = final + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  std::size_t held = bareDownload(address, port, path, size, timeout, fd);
  bool saved = ::fsync(fd) == 0;
  saved = ::close(fd) == 0 && saved && ::rename(part.c_str(), final.c_str()) == 0;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  saved = saved && dir >= 0 && ::fsync(dir) == 0;
  if (dir >= 0) ::close(dir);
  return saved ? held : 0;
}

}  // namespace ombrel::bench
