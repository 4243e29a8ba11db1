// What a benchmark needs to run the program as a child: where the built
// ombrel-link is, and this process's environment without the link's own
// variables (the benchmark sets those itself).
#pragma once

#include <unistd.h>  // declares environ (with C linkage) before the line below

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace ombrel::bench {

// ../ombrel-link from this program's own folder (Linux: /proc/self/exe).
inline std::string defaultProgram() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "ombrel-link").string();
}

// "NAME=value" for every variable of this process but the DURUZAV_IRIV_ ones.
inline std::vector<std::string> environmentWithoutLink() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DURUZAV_IRIV_", 13) != 0) env.emplace_back(*e);
  }
  return env;
}

}  // namespace ombrel::bench
