#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "cli/console.h"

namespace ombrel::cli {
namespace {

int quitPipe[2] = {-1, -1};
// The write end as the signal handler reads it: the handler may run on any
// thread, so it gets the descriptor through a (lock-free) atomic, published
// after the pipe is made.
std::atomic<int> quitWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onQuitSignal(int) {
  int saved = errno;
  char byte = 1;
  // Nothing can be done in a signal handler if the pipe is full; one byte
  // already waiting is enough.
  [[maybe_unused]] ssize_t n = write(quitWriteEnd.load(std::memory_order_acquire), &byte, 1);
  errno = saved;
}

}  // namespace

void prepareStandardStreams() {}

std::vector<std::string> processArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool isTerminal(std::FILE* f) {
  if (!f) return false;
  int fd = fileno(f);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

bool usableHandle(std::intptr_t handle) { return handle != 0 && handle != -1; }

bool hasUsableStandardOutput() { return true; }

attachOutcome attachToParentConsole() { return attachOutcome::NotNeeded; }

void attachParentConsole() {}

bool releaseOwnConsole() { return false; }

void catchQuit() {
  // Without a pipe there is no safe way to wake the waiting thread;
  // waitForQuit then leaves the signals their default action.
  if (quitPipe[0] < 0 && pipe2(quitPipe, O_CLOEXEC) != 0) return;
  quitWriteEnd.store(quitPipe[1], std::memory_order_release);
  struct sigaction quit {};
  quit.sa_handler = onQuitSignal;
  sigemptyset(&quit.sa_mask);
  quit.sa_flags = SA_RESTART;
  sigaction(SIGINT, &quit, nullptr);
  sigaction(SIGTERM, &quit, nullptr);
  // A signal can reach any thread; unblock them here in case this thread
  // inherited a mask that holds them back.
  sigset_t both;
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
}

void waitForQuit() {
  catchQuit();
  if (quitPipe[0] < 0) {
    // Pausing until the default action of the signal ends the process is
    // the best left.
    pause();
    return;
  }
  char byte = 0;
  while (read(quitPipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGINT, &fallback, nullptr);
  sigaction(SIGTERM, &fallback, nullptr);
}

void onQuit(std::function<void()> quit) {
  catchQuit();
  std::thread([quit = std::move(quit)] {
    waitForQuit();
    quit();
  }).detach();
}

namespace {

// The terminal's settings while a hidden line is read, for the handler that
// puts them back when Ctrl-C ends the program in the middle of it.
struct termios typingSettings {};

extern "C" void onInterruptWhileHidden(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &typingSettings);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

std::optional<std::string> readHiddenLine(const std::string& prompt) {
  [[maybe_unused]] ssize_t shown = write(STDERR_FILENO, prompt.data(), prompt.size());
  const bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &typingSettings) == 0;
  struct sigaction before {};
  if (terminal) {
    struct sigaction restore {};
    restore.sa_handler = onInterruptWhileHidden;
    sigemptyset(&restore.sa_mask);
    sigaction(SIGINT, &restore, &before);
    struct termios hidden = typingSettings;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
  }
  std::string line;
  bool got = false;
  for (;;) {
    char c = 0;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got = true;
    if (c == '\n') break;
    line += c;
  }
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &typingSettings);
    sigaction(SIGINT, &before, nullptr);
  } else {
    [[maybe_unused]] ssize_t end = write(STDERR_FILENO, "\n", 1);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!got) return std::nullopt;
  return line;
}

}  // namespace ombrel::cli
