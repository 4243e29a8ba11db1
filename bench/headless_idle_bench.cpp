// The headless mode left idle for a minute, once with the logger simulator
// there (looks every 3 s find it) and once with nothing there (looks find
// nothing and back off): the program's resident memory and the CPU time it
// used over the minute. Targets: at most 8 MiB resident, under 0.1 % of one
// core.
//
//   headless_idle_bench [PATH_TO_OMBREL_LINK [SECONDS]]
//       (default: ../ombrel-link beside this program, 60 s)
//
// Prints the figures of both runs; exits 1 when a target is missed or the
// program does not end with status 0 on SIGINT.
#include <cstdio>
#include <string>

#ifdef _WIN32
int main() {
  std::puts("headless_idle_bench: runs on Linux only (it reads the program's memory and CPU time from /proc).");
  return 0;
}
#else

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "link/net.h"
#include "mychron-sim/simulator.h"
#include "child_program.h"
#include "process_figures.h"


namespace {

namespace fs = std::filesystem;
using ombrel::bench::cpuSeconds;
using ombrel::bench::freePort;
using ombrel::bench::procNumber;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kMaxResidentMiB = 8.0;
constexpr double kMaxCoreShare = 0.001;  // 0.1 % of one core

struct runFigures {
  bool ok = false;
  double residentMiB = 0, peakMiB = 0;
  double minuteCpu = 0;  // CPU seconds over the measured span (kernel ticks: 10 ms steps)
  double totalCpu = 0;   // CPU seconds of the whole run, start-up included (wait4, microseconds)
  double span = 0;       // seconds measured
  double life = 0;       // seconds from the start to SIGINT
  int threads = 0;
};

runFigures idleRun(const std::string& program, const std::string& device, int keepalivePort, double seconds) {
  runFigures r;
  const std::uint16_t port = freePort();
  std::vector<std::string> args = {program, "--headless", "--port", std::to_string(port), "--device", device};
  std::vector<std::string> env = ombrel::bench::environmentWithoutLink();
  env.push_back("DURUZAV_IRIV_KEEPALIVE_PORT=" + std::to_string(keepalivePort));
  std::vector<char*> argp, envp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int err = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    std::fprintf(stderr, "headless_idle_bench: cannot start %s: %s\n", program.c_str(), std::strerror(err));
    return r;
  }

  const auto born = std::chrono::steady_clock::now();
  // Start-up and the first looks are not idling.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cpuBefore = cpuSeconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  r.minuteCpu = cpuSeconds(pid) - cpuBefore;
  r.span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.residentMiB = procNumber(pid, "status", "VmRSS") / 1024.0;
  r.peakMiB = procNumber(pid, "status", "VmHWM") / 1024.0;
  r.threads = static_cast<int>(procNumber(pid, "status", "Threads"));

  r.life = std::chrono::duration<double>(std::chrono::steady_clock::now() - born).count();
  ::kill(pid, SIGINT);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  r.totalCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!r.ok) std::printf("  ombrel-link did not end with status 0 on SIGINT (status %d)\n", status);
  return r;
}

// The target is checked on the whole run, start-up included: an upper bound
// of the idle figure, measured to the microsecond.
bool report(const char* what, const runFigures& r) {
  const double share = r.life > 0 ? r.totalCpu / r.life : 1;
  const bool withinMemory = r.residentMiB >= 0 && r.peakMiB <= kMaxResidentMiB;
  const bool withinCpu = share < kMaxCoreShare;
  std::printf("%s:\n", what);
  std::printf("  resident %.2f MiB (peak %.2f MiB, target at most %.0f MiB), %d threads\n", r.residentMiB, r.peakMiB,
              kMaxResidentMiB, r.threads);
  std::printf("  CPU over the idle %.0f s: %.2f s (10 ms steps)\n", r.span, r.minuteCpu);
  std::printf("  CPU over the whole %.0f s with start-up: %.4f s = %.4f %% of one core (target under %.1f %%)\n", r.life,
              r.totalCpu, 100 * share, 100 * kMaxCoreShare);
  const bool ok = r.ok && withinMemory && withinCpu;
  std::printf("  %s\n", ok ? "PASS" : "FAIL");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : ombrel::bench::defaultProgram();
  double seconds = argc > 2 ? std::stod(argv[2]) : 60.0;
  if (!fs::exists(program)) {
    std::fprintf(stderr, "headless_idle_bench: %s not found; pass the ombrel-link program as the first argument.\n",
                 program.c_str());
    return 2;
  }

  ombrel::sim::Options options;
  for (std::uint32_t i = 1; i <= 3; ++i) {
    ombrel::sim::SessionFile f;
    f.name = "a_000" + std::to_string(i) + ".xrz";
    f.data = ombrel::sim::MakeSessionFile(f.name, 100000, i);
    options.sessions.push_back(std::move(f));
  }
  auto started = ombrel::sim::Simulator::Start(std::move(options));
  if (!started) {
    std::fprintf(stderr, "headless_idle_bench: %s\n", started.error().c_str());
    return 2;
  }
  auto& sim = *started;
  runFigures present = idleRun(program, "127.0.0.1:" + std::to_string(sim->TcpPort()), sim->KeepalivePort(), seconds);
  sim->Stop();

  // Nothing listens on a port that was free a moment ago.
  const std::uint16_t nothing = freePort();
  runFigures absent = idleRun(program, "127.0.0.1:" + std::to_string(nothing), nothing, seconds);

  bool ok = report("headless, simulator present", present);
  ok = report("headless, nothing there", absent) && ok;
  return ok ? 0 : 1;
}

#endif
