// What an idle benchmark measures of the program run as a child (Linux: from
// /proc and wait4): its resident memory at the end of the idle span and at
// its peak, its threads, its wake-ups per second over the span (the context
// switches of all its threads) and the CPU time it used over the span and
// over its whole life, start-up included. The child is ended with SIGINT and
// must end with status 0. Also the anchor that wake-ups are compared with (a
// bare program asleep on a 1 s timer) and the load of busy processes.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "link/net.h"
#include "mychron-sim/simulator.h"

namespace ombrel::bench {

// user + system CPU time of the whole process (its ended threads included),
// in seconds, at the kernel's tick resolution.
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

// Resident kB of each mapping of the process, by the name of the file mapped
// (without its folder), "[heap]", "[stack]" or "[anon]" for memory of no
// file: where a difference between two programs lies.
inline std::map<std::string, double> residentByMapping(pid_t pid) {
  std::map<std::string, double> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string name;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Rss:")) {
      out[name] += std::stod(line.substr(4));
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      // "start-end perms offset device inode [path]"
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, path;
      fields >> range >> perms >> offset >> device >> inode;
      std::getline(fields >> std::ws, path);
      name = path.empty() ? "[anon]" : path.substr(path.rfind('/') + 1);
    }
  }
  return out;
}

// The number after "KEY:" in /proc/PID/status (kB for the "Vm" lines), or -1.
inline double statusNumber(pid_t pid, const std::string& key) { return procNumber(pid, "status", key); }

// The context switches, voluntary and not (or the voluntary ones alone: a
// thread going to sleep to be woken later, which the load of other programs
// does not add to), of every thread the process has now
// (/proc/PID/task/*/status). Threads that ended meanwhile no longer count.
inline double contextSwitches(pid_t pid, bool voluntaryOnly = false) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          (!voluntaryOnly && line.starts_with("nonvoluntary_ctxt_switches:"))) {
        total += std::stod(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

// The anchor of the wake-up figures: run as `PROGRAM --anchor`, a benchmark
// sleeps on a 1 s timer until SIGINT, which it ends on with status 0.
inline bool runAnchorIfAsked(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--anchor") != 0) return false;
  ::signal(SIGINT, [](int) { _exit(0); });
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// This benchmark program itself (for its --anchor).
inline std::string selfProgram() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// Busy-loop processes, one per core but one, ended with the object.
class busyLoad {
 public:
  busyLoad() {
    long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i + 1 < cores; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        volatile std::uint64_t spun = 0;
        for (;;) spun = spun + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~busyLoad() {
    for (pid_t p : pids_) ::kill(p, SIGKILL);
    for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
  }
  busyLoad(const busyLoad&) = delete;
  busyLoad& operator=(const busyLoad&) = delete;
  int size() const { return static_cast<int>(pids_.size()); }

 private:
  std::vector<pid_t> pids_;
};

// The load average over the last minute (/proc/loadavg).
inline double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = -1;
  in >> one;
  return one;
}

// The logger simulator the idle programs look at: three sessions of 100 kB.
inline std::expected<std::unique_ptr<ombrel::sim::Simulator>, std::string> startIdleSimulator() {
  ombrel::sim::Options options;
  for (std::uint32_t i = 1; i <= 3; ++i) {
    ombrel::sim::SessionFile f;
    f.name = "a_000" + std::to_string(i) + ".xrz";
    f.data = ombrel::sim::MakeSessionFile(f.name, 100000, i);
    options.sessions.push_back(std::move(f));
  }
  return ombrel::sim::Simulator::Start(std::move(options));
}

struct runFigures {
  bool ok = false;
  double residentMiB = 0, peakMiB = 0;
  double minuteCpu = 0;  // CPU seconds over the measured span (kernel ticks: 10 ms steps)
  double totalCpu = 0;   // CPU seconds of the whole run, start-up included (wait4, microseconds)
  double span = 0;       // seconds measured
  double life = 0;       // seconds from the start to SIGINT
  int threads = 0;
  double wakeups = 0;    // context switches of its threads per second over the span
  double voluntary = 0;  // the voluntary ones alone, per second

  double idleShare() const { return span > 0 ? minuteCpu / span : 1; }
  double lifeShare() const { return life > 0 ? totalCpu / life : 1; }
};

// Runs `args` (the program first) with `env` ("NAME=value" each), output to
// /dev/null; lets it settle for 3 s (start-up and the first looks are not
// idling), measures it over `seconds`, then ends it with SIGINT.
inline runFigures idleRun(std::vector<std::string> args, std::vector<std::string> env, double seconds) {
  runFigures r;
  pid_t pid = 0;
  int err = spawnChild(args, env, pid);
  if (err != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", args[0].c_str(), std::strerror(err));
    return r;
  }

  const auto born = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cpuBefore = cpuSeconds(pid);
  const double switchesBefore = contextSwitches(pid);
  const double voluntaryBefore = contextSwitches(pid, true);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  r.minuteCpu = cpuSeconds(pid) - cpuBefore;
  const double switches = contextSwitches(pid) - switchesBefore;
  r.span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.wakeups = r.span > 0 ? switches / r.span : 0;
  r.voluntary = r.span > 0 ? (contextSwitches(pid, true) - voluntaryBefore) / r.span : 0;
  r.residentMiB = statusNumber(pid, "VmRSS") / 1024.0;
  r.peakMiB = statusNumber(pid, "VmHWM") / 1024.0;
  r.threads = static_cast<int>(statusNumber(pid, "Threads"));

  r.life = std::chrono::duration<double>(std::chrono::steady_clock::now() - born).count();
  ::kill(pid, SIGINT);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  r.totalCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!r.ok) std::printf("  %s did not end with status 0 on SIGINT (status %d)\n", args[0].c_str(), status);
  return r;
}

}  // namespace ombrel::bench
