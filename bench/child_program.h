// What a benchmark needs to run the program as a child: where the built
// ombrel-link is, and this process's environment without the link's own
// variables (the benchmark sets those itself).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>  // declares environ (with C linkage) before the line below

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "link/net.h"

extern char** environ;

namespace ombrel::bench {

// A port on 127.0.0.1 that was free a moment ago (0 when none could be had).
inline std::uint16_t freePort() {
  auto l = ombrel::net::Socket::ListenTCP(ombrel::net::kLoopback, 0, 1);
  return l ? l->LocalPort() : 0;
}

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

// Starts `args` (the program first) with `env` ("NAME=value" each), its
// input from /dev/null and, when `quiet`, its output too. Returns
// posix_spawn's error, 0 once it runs as `pid`.
inline int spawnChild(std::vector<std::string> args, std::vector<std::string> env, pid_t& pid, bool quiet = true) {
  std::vector<char*> argp, envp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  int err = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

}  // namespace ombrel::bench
