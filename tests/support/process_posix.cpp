/*
 * Starts child processes with posix_spawn and turns their wait status into an exit code. StartImpl
 * gives the child two pipes, each drained by its own reader thread, while RunOnTerminal puts both
 * streams on one pseudo-terminal and reads it in the calling thread. Both build the argument and
 * environment lists with launchLists and reset signals with defaultSignals. Right after the spawn
 * the parent closes its copies of the child's ends; while it held them, the end of output would
 * never arrive.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/process.h"
#include "support/process_impl.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace ombrel::test {
namespace {

struct PosixImpl final : RunningProgram::Impl {
  // Stays -1 until a program is spawned. RunningProgram checks startError before it calls kill or
  // interrupt, which matters because kill with a pid of -1 signals every process the caller may
  // signal.
  pid_t pid = -1;

  std::optional<int> waitExit(std::optional<std::chrono::milliseconds> timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
      int status = 0;
      // With a time-out this returns 0 while the child runs, and the loop looks again every 2 ms;
      // without one it blocks until the child ends.
      pid_t r = waitpid(pid, &status, timeout ? WNOHANG : 0);
      if (r == pid) {
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        // A program ended by SIGINT (2) gives 130, as a shell would report it.
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
      }
      if (r < 0 && errno != EINTR) return -1;
      // Tested after waitpid, so even a time-out of 0 looks once and reports a program that has
      // already ended.
      if (timeout && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      if (timeout) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void kill() override { ::kill(pid, SIGKILL); }
  bool interrupt() override { return ::kill(pid, SIGINT) == 0; }
};

// The body of one reader thread, which owns fd and closes it. Closed comes last, so that by the
// time the count of open readers drops, everything this reader got is in the capture.
void readAll(int fd, bool isErr, std::shared_ptr<Capture> capture) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means that every write end is closed, including copies inherited by programs the
    // child started.
    if (n <= 0) break;
    capture->Append(isErr, buf, static_cast<std::size_t>(n));
  }
  close(fd);
  capture->Closed();
}

std::string errnoText(const char* what, int code) { return std::string(what) + ": " + std::strerror(code); }

// The argument and environment lists of a program to start: its path first,
// then `args`; this process's environment with `env` set over it.
struct launchLists {
  std::vector<std::string> argStore, envStore;
  // These point into the strings of argStore and envStore. Each store is filled completely before
  // its pointers are taken, because a growing vector moves its strings and would leave the
  // pointers dangling. The object must also outlive the spawn call.
  std::vector<char*> argv, envp;

  launchLists(const std::string& exe, const std::vector<std::string>& args, const EnvList& env) : argStore{exe} {
    argStore.insert(argStore.end(), args.begin(), args.end());
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      // An inherited variable that `env` also names is dropped, so the child does not get two
      // entries for one name: with A set to 1 in `env`, an inherited "A=0" is left out and "A=1"
      // is added below.
      for (const auto& [k, v] : env) replaced = replaced || k == name;
      if (!replaced) envStore.push_back(std::move(entry));
    }
    for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// Spawn attributes under which the child starts with default signal handling
// and nothing blocked, even if this test process blocks or ignores signals.
struct defaultSignals {
  posix_spawnattr_t attr;
  defaultSignals() {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The mask and the default set take effect only when their flags are given.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~defaultSignals() { posix_spawnattr_destroy(&attr); }
  defaultSignals(const defaultSignals&) = delete;
  defaultSignals& operator=(const defaultSignals&) = delete;
};

}  // namespace

std::string NativePath(const std::string& path) { return path; }

std::string CurrentProgram() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::unique_ptr<RunningProgram::Impl> StartImpl(const std::string& exe, const std::vector<std::string>& args,
                                                const EnvList& env, const std::string& workdir) {
  // A failed start still returns this object, with startError filled in and no readers.
  auto impl = std::make_unique<PosixImpl>();
  int outPipe[2], errPipe[2];
  // Close-on-exec everywhere, so a program started at the same time from
  // another thread never inherits these pipes and keeps them open.
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    impl->startError = errnoText("pipe", errno);
    return impl;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    impl->startError = errnoText("pipe", errno);
    close(outPipe[0]);
    close(outPipe[1]);
    return impl;
  }

  launchLists lists(exe, args, env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads standard input meets the end of file at once instead of waiting on the
  // test's own input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 do not carry close-on-exec, so streams 1 and 2 survive the exec while
  // the pipe descriptors themselves are closed by it.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // Carried out in the child before the exec, so a relative program path is looked up from the new
  // working folder.
  if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  defaultSignals signals;
  int rc = posix_spawn(&impl->pid, exe.c_str(), &actions, &signals.attr, lists.argv.data(), lists.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (rc != 0) {
    impl->startError = errnoText(exe.c_str(), rc);
    close(outPipe[0]);
    close(errPipe[0]);
    return impl;
  }
  // Set before the threads exist: a reader that finished earlier would have its decrement
  // overwritten by the 2, and the count would never come down to 0.
  impl->capture->open = 2;
  impl->readers.emplace_back(readAll, outPipe[0], false, impl->capture);
  impl->readers.emplace_back(readAll, errPipe[0], true, impl->capture);
  return impl;
}

ProcessResult RunOnTerminal(const std::string& exe, const std::vector<std::string>& args, const EnvList& env,
                            std::chrono::milliseconds timeout) {
  ProcessResult result;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    result.err = errnoText("openpty", errno);
    return result;
  }
  // Close-on-exec, so that a program started meanwhile from another thread
  // keeps neither end open.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  launchLists lists(exe, args, env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Both streams share one terminal, which keeps their output in the order it was written but no
  // longer tells them apart.
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  defaultSignals signals;
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, &signals.attr, lists.argv.data(), lists.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  if (rc != 0) {
    close(master);
    result.err = errnoText(exe.c_str(), rc);
    return result;
  }
  // The terminal's output until the program and everything it started have
  // closed it (the read then fails with EIO), or until the time-out.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Looked at in every round, so a program that keeps on writing is stopped as well as a silent
    // one.
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    // Waits in slices of at most 100 ms: with 250 ms left the rounds take about 100, 100 and 50.
    // The cap also keeps a very long time-out within the range of int.
    int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  // Repeated when a signal interrupts it, so that the child is collected and status is filled in
  // before it is decoded.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

}  // namespace ombrel::test
