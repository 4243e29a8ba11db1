// The headless mode left idle for a minute, once with the logger simulator
// there (looks every 3 s find it) and once with nothing there (looks find
// nothing and back off): the program's resident memory and the CPU time it
// used over the minute, and its wake-ups per second (idle_wakeups_bench
// compares those with an anchor). Targets: at most 8 MiB resident, under
// 0.1 % of one core.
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

#include <filesystem>
#include <vector>

#include "child_program.h"
#include "idle_figures.h"

namespace {

namespace fs = std::filesystem;
using ombrel::bench::freePort;
using ombrel::bench::runFigures;
constexpr double kMaxResidentMiB = 8.0;
constexpr double kMaxCoreShare = 0.001;  // 0.1 % of one core

runFigures idleRun(const std::string& program, const std::string& device, int keepalivePort, double seconds) {
  const std::uint16_t port = freePort();
  std::vector<std::string> env = ombrel::bench::environmentWithoutLink();
  env.push_back("DURUZAV_IRIV_KEEPALIVE_PORT=" + std::to_string(keepalivePort));
  return ombrel::bench::idleRun({program, "--headless", "--port", std::to_string(port), "--device", device},
                                std::move(env), seconds);
}

// The target is checked on the whole run, start-up included: an upper bound
// of the idle figure, measured to the microsecond.
bool report(const char* what, const runFigures& r) {
  const double share = r.lifeShare();
  const bool withinMemory = r.residentMiB >= 0 && r.peakMiB <= kMaxResidentMiB;
  const bool withinCpu = share < kMaxCoreShare;
  std::printf("%s:\n", what);
  std::printf("  resident %.2f MiB (peak %.2f MiB, target at most %.0f MiB), %d threads, %.2f wake-ups/s\n",
              r.residentMiB, r.peakMiB, kMaxResidentMiB, r.threads, r.wakeups);
  std::printf("  CPU over the idle %.0f s: %.2f s (10 ms steps)\n", r.span, r.minuteCpu);
  std::printf("  CPU over the whole %.0f s with start-up: %.4f s = %.4f %% of one core (target under %.1f %%)\n",
              r.life, r.totalCpu, 100 * share, 100 * kMaxCoreShare);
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

  auto started = ombrel::bench::startIdleSimulator();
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
