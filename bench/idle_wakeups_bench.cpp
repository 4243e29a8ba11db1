// Wake-ups and threads of the headless mode left idle, with the logger
// simulator there and with nothing there (a closed TCP port and a UDP port
// that refuses the keepalive), beside the anchor: a bare program asleep on a
// 1 s timer (this benchmark run as `--anchor`), which wakes once a second,
// the floor the program is held to (its looks and keepalive come about that
// often). Rounds are interleaved (anchor, logger there, nothing there, the
// order turning each round), first on the machine as it is, then with as
// many busy-loop processes as cores less one. Wake-ups are the context
// switches of all the program's threads (/proc/PID/task/*/status) per
// second (the voluntary ones alone are shown too: preemption by the load
// adds to the others); figures are medians over the rounds, with their ratio
// to the anchor's of the same phase. Targets, idle and loaded: at most 1.25 x the
// anchor's wake-ups (one a second or less) and at most 8 threads.
//
//   idle_wakeups_bench [PATH_TO_OMBREL_LINK [SECONDS [ROUNDS]]]
//       (defaults: ../ombrel-link beside this program, 20 s, 3 rounds)
#include <cstdio>
#include <string>

#ifdef _WIN32
int main() {
  std::puts("idle_wakeups_bench: runs on Linux only (it reads the threads' context switches from /proc).");
  return 0;
}
#else

#include <algorithm>
#include <filesystem>
#include <vector>

#include "child_program.h"
#include "idle_figures.h"
#include "median.h"

namespace {

namespace fs = std::filesystem;
using ombrel::bench::median;
using ombrel::bench::runFigures;

constexpr double kMaxAnchorRatio = 1.25;
constexpr int kMaxThreads = 8;

struct series {
  std::vector<double> wakeups, voluntary, threads;
  bool ok = true;
  void add(const runFigures& r) {
    wakeups.push_back(r.wakeups);
    voluntary.push_back(r.voluntary);
    threads.push_back(r.threads);
    ok = ok && r.ok;
  }
};

struct phase {
  series anchor, present, absent;
};

std::vector<std::string> environmentFor(int keepalivePort) {
  std::vector<std::string> env = ombrel::bench::environmentWithoutLink();
  env.push_back("DURUZAV_IRIV_KEEPALIVE_PORT=" + std::to_string(keepalivePort));
  return env;
}

phase runRounds(const std::string& program, const std::string& device, int keepalivePort, int closedTcp,
                int refusingUdp, double seconds, int rounds, const char* label) {
  phase p;
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 3; ++turn) {
      switch ((turn + round) % 3) {
        case 0:
          p.anchor.add(ombrel::bench::idleRun({ombrel::bench::selfProgram(), "--anchor"},
                                              ombrel::bench::environmentWithoutLink(), seconds));
          break;
        case 1:
          p.present.add(ombrel::bench::idleRun(
              {program, "--headless", "--port", std::to_string(ombrel::bench::freePort()), "--device", device},
              environmentFor(keepalivePort), seconds));
          break;
        case 2:
          p.absent.add(
              ombrel::bench::idleRun({program, "--headless", "--port", std::to_string(ombrel::bench::freePort()),
                                      "--device", "127.0.0.1:" + std::to_string(closedTcp)},
                                     environmentFor(refusingUdp), seconds));
          break;
      }
    }
    std::printf(
        "  %s round %d: anchor %.2f/s (voluntary %.2f), logger there %.2f/s (%.2f, %g threads), nothing there "
        "%.2f/s (%.2f, %g threads)\n",
        label, round + 1, p.anchor.wakeups.back(), p.anchor.voluntary.back(), p.present.wakeups.back(),
        p.present.voluntary.back(), p.present.threads.back(), p.absent.wakeups.back(), p.absent.voluntary.back(),
        p.absent.threads.back());
    std::fflush(stdout);
  }
  return p;
}

bool report(const char* label, const phase& p) {
  const double anchor = median(p.anchor.wakeups);
  bool ok = p.anchor.ok && p.present.ok && p.absent.ok;
  std::printf("%s (medians): anchor %.2f wake-ups/s\n", label, anchor);
  for (auto [what, s] :
       {std::pair<const char*, const series*>{"logger there", &p.present}, {"nothing there", &p.absent}}) {
    const double w = median(s->wakeups), threads = median(s->threads);
    const double ratio = anchor > 0 ? w / anchor : 0;
    const double anchorVoluntary = median(p.anchor.voluntary), v = median(s->voluntary);
    const bool pass = ratio <= kMaxAnchorRatio && threads <= kMaxThreads;
    std::printf(
        "  %-14s %.2f wake-ups/s = %.2f x the anchor (target <= %.2f); voluntary alone %.2f/s = %.2f x; %.0f threads "
        "(target <= %d): %s\n",
        what, w, ratio, kMaxAnchorRatio, v, anchorVoluntary > 0 ? v / anchorVoluntary : 0, threads, kMaxThreads,
        pass ? "pass" : "FAIL");
    ok = ok && pass;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (ombrel::bench::runAnchorIfAsked(argc, argv)) return 0;
  std::string program = argc > 1 ? argv[1] : ombrel::bench::defaultProgram();
  const double seconds = argc > 2 ? std::stod(argv[2]) : 20.0;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  if (!fs::exists(program)) {
    std::fprintf(stderr, "idle_wakeups_bench: %s not found; pass the ombrel-link program as the first argument.\n",
                 program.c_str());
    return 2;
  }
  auto started = ombrel::bench::startIdleSimulator();
  if (!started) {
    std::fprintf(stderr, "idle_wakeups_bench: %s\n", started.error().c_str());
    return 2;
  }
  auto& sim = *started;
  const std::string device = "127.0.0.1:" + std::to_string(sim->TcpPort());
  // Nothing there: a TCP port nothing listens on, and a UDP port of a socket
  // that never reads, so that each keepalive probe draws a refusal.
  const int closedTcp = ombrel::bench::freePort();
  auto refusing = ombrel::net::Socket::BindUDP(ombrel::net::kLoopback, 0);
  const int refusingUdp = refusing ? refusing->LocalPort() : 9;
  refusing->Close();

  std::printf("idle_wakeups_bench: %d rounds of %.0f s each; load average %.2f at the start\n", rounds, seconds,
              ombrel::bench::loadAverage());
  phase idle = runRounds(program, device, sim->KeepalivePort(), closedTcp, refusingUdp, seconds, rounds, "idle");
  phase loaded;
  {
    ombrel::bench::busyLoad load;
    std::printf("loaded: %d busy processes\n", load.size());
    loaded = runRounds(program, device, sim->KeepalivePort(), closedTcp, refusingUdp, seconds, rounds, "loaded");
  }
  sim->Stop();
  bool ok = report("idle machine", idle);
  ok = report("loaded machine", loaded) && ok;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

#endif
