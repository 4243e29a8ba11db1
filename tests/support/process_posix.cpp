#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "support/process.h"
#include "support/process_impl.h"

extern char** environ;

namespace ombrel::test {
namespace {

struct PosixImpl final : RunningProgram::Impl {
  pid_t pid = -1;

  std::optional<int> waitExit(std::optional<std::chrono::milliseconds> timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid, &status, timeout ? WNOHANG : 0);
      if (r == pid) {
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
      }
      if (r < 0 && errno != EINTR) return -1;
      if (timeout && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      if (timeout) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void kill() override { ::kill(pid, SIGKILL); }
  bool interrupt() override { return ::kill(pid, SIGINT) == 0; }
};

void readAll(int fd, bool isErr, std::shared_ptr<Capture> capture) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    capture->Append(isErr, buf, static_cast<std::size_t>(n));
  }
  close(fd);
  capture->Closed();
}

std::string errnoText(const char* what, int code) { return std::string(what) + ": " + std::strerror(code); }

}  // namespace

std::string NativePath(const std::string& path) { return path; }

std::string CurrentProgram() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::unique_ptr<RunningProgram::Impl> StartImpl(const std::string& exe, const std::vector<std::string>& args,
                                                const EnvList& env, const std::string& workdir) {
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

  std::vector<std::string> argStore{exe};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : env) replaced = replaced || k == name;
    if (!replaced) envStore.push_back(std::move(entry));
  }
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  // The child starts with default signal handling and nothing blocked, even
  // if this test process blocks or ignores signals.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(&impl->pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    impl->startError = errnoText(exe.c_str(), rc);
    close(outPipe[0]);
    close(errPipe[0]);
    return impl;
  }
  impl->capture->open = 2;
  impl->readers.emplace_back(readAll, outPipe[0], false, impl->capture);
  impl->readers.emplace_back(readAll, errPipe[0], true, impl->capture);
  return impl;
}

}  // namespace ombrel::test
