// What a benchmark reads about the program it runs as a child (Linux): a
// loopback port for it, its CPU time and the numbers of its /proc files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "link/net.h"

namespace ombrel::bench {

// A loopback port that was free a moment ago.
inline std::uint16_t freePort() {
  auto l = ombrel::net::Socket::ListenTCP(ombrel::net::kLoopback, 0, 1);
  return l ? l->LocalPort() : 0;
}

// user + system CPU time of the whole process (its ended threads included),
// in seconds, at the kernel's tick resolution; -1 when it cannot be read.
inline double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The number after "KEY:" in /proc/PID/FILE (kB for memory lines), or -1.
inline double procNumber(pid_t pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1));
  }
  return -1;
}

}  // namespace ombrel::bench
