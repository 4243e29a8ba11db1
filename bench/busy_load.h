// The loaded machine of the benchmarks: busy-loop processes, one per core
// but one, that die with the benchmark.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace ombrel::bench {

// Starts the busy loops; their process ids.
inline std::vector<pid_t> startSpinners() {
  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::vector<pid_t> spinners;
  for (long i = 0; i + 1 < cores; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::atomic<std::uint64_t> spun{0};
      for (;;) spun.fetch_add(1, std::memory_order_relaxed);
    }
    if (pid > 0) spinners.push_back(pid);
  }
  return spinners;
}

// Ends the busy loops that startSpinners started.
inline void endSpinners(std::vector<pid_t>& spinners) {
  for (pid_t pid : spinners) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  spinners.clear();
}

}  // namespace ombrel::bench
