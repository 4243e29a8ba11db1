// The tray application left idle beside the headless mode, in interleaved
// rounds of the same run (the order turning each round), with the logger
// simulator there and with nothing there (a closed TCP port and a UDP port
// that refuses the keepalive), and a stand-in notification area showing the
// bolt (tests/tray/sni_host.py --serve: it reads the item, its pictures and
// its menu, and again whenever they change, as a panel does), all on a
// private session bus (the benchmark starts itself again under
// dbus-run-session); first on the machine as it is, then with as many
// busy-loop processes as cores less one. Figures of each: resident memory at
// the end of the idle span, the CPU time used over it, its threads, and
// wake-ups per second (the context switches of all its threads) beside an
// anchor run in the same rounds: a bare program asleep on a 1 s timer.
// Targets: the tray within 2 MiB of the headless mode and under 0.1 % of one
// core (on the idle machine), and, idle and loaded, logger there and not, at
// most 1.25 x the anchor's wake-ups (medians over the rounds) and at most 8
// threads.
//
//   tray_idle_bench [PATH_TO_OMBREL_LINK [SECONDS [ROUNDS]]]
//       (default: ../ombrel-link beside this program, 30 s, 2 rounds)
//
// Exits 1 when a target is missed, the bolt was not shown, or a program does
// not end with status 0 on SIGINT; 2 when it cannot run at all.
#include <cstdio>
#include <string>

#ifdef _WIN32
int main() {
  std::puts("tray_idle_bench: runs on Linux only (it reads the program's memory and CPU time from /proc).");
  return 0;
}
#else

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <vector>

#include "child_program.h"
#include "idle_figures.h"
#include "median.h"

namespace {

namespace fs = std::filesystem;
using ombrel::bench::runFigures;
constexpr double kMaxExtraMiB = 2.0;
constexpr double kMaxWakeupRatio = 1.25;
constexpr double kMaxCoreShare = 0.001;  // 0.1 % of one core
constexpr int kMaxThreads = 8;
constexpr const char* kBusMark = "OMBREL_BENCH_BUS";

// Starts this benchmark again under dbus-run-session; returns only when that
// cannot be done.
int onPrivateBus(char** argv) {
  std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
  for (char** a = argv; *a; ++a) args.push_back(*a);
  args.push_back(nullptr);
  ::setenv(kBusMark, "private", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::execvp(args[0], args.data());
  std::fprintf(stderr, "tray_idle_bench: cannot start dbus-run-session (Debian's dbus-daemon package): %s\n",
               std::strerror(errno));
  return 2;
}

// A scratch home for the programs: their config, log, lock and Downloads
// stay in it; the greeting is marked as shown.
std::vector<std::string> scratchEnvironment(const fs::path& home, int keepalivePort) {
  std::error_code ec;
  fs::create_directories(home / ".config" / "Ombrel Link", ec);
  fs::create_directories(home / "run", ec);
  fs::permissions(home / "run", fs::perms::owner_all, ec);
  std::ofstream(home / ".config" / "Ombrel Link" / "welcome-shown") << "1\n";
  std::vector<std::string> env;
  for (std::string& e : ombrel::bench::environmentWithoutLink()) {
    if (e.starts_with("HOME=") || e.starts_with("XDG_") || e.starts_with("DISPLAY=") ||
        e.starts_with("WAYLAND_DISPLAY=")) {
      continue;
    }
    env.push_back(std::move(e));
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  env.push_back("DURUZAV_IRIV_KEEPALIVE_PORT=" + std::to_string(keepalivePort));
  return env;
}

// The stand-in notification area, its output in a file; ended by closing
// its standard input.
struct standInHost {
  pid_t pid = -1;
  int input = -1;
  fs::path output;

  bool start(const fs::path& out) {
    output = out;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string python = "/usr/bin/python3", script = OMBREL_SNI_HOST, serve = "--serve";
    char* argv[] = {python.data(), script.data(), serve.data(), nullptr};
    int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    input = fds[1];
    if (err != 0) {
      std::fprintf(stderr, "tray_idle_bench: cannot start %s: %s\n", python.c_str(), std::strerror(err));
      return false;
    }
    for (int i = 0; i < 200 && count("serving") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return count("serving") == 1;
  }

  int count(const std::string& prefix) const {
    std::ifstream in(output);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }

  void stop() {
    if (input >= 0) ::close(input);
    input = -1;
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    pid = -1;
  }
};

void row(const char* what, int round, const runFigures& r) {
  std::printf(
      "  round %d %-16s resident %6.2f MiB (peak %6.2f), %2d threads, %.2f wake-ups/s (voluntary %.2f), idle CPU "
      "%.2f s of %.0f s = %.4f %%, whole run %.4f s = %.4f %%%s\n",
      round, what, r.residentMiB, r.peakMiB, r.threads, r.wakeups, r.voluntary, r.minuteCpu, r.span,
      100 * r.idleShare(), r.totalCpu, 100 * r.lifeShare(), r.ok ? "" : "  (did not end with 0)");
  std::fflush(stdout);
}

double mean(const std::vector<runFigures>& runs, double (*of)(const runFigures&)) {
  double sum = 0;
  for (const runFigures& r : runs) sum += of(r);
  return runs.empty() ? 0 : sum / static_cast<double>(runs.size());
}

double median(const std::vector<runFigures>& runs, double (*of)(const runFigures&)) {
  std::vector<double> v;
  for (const runFigures& r : runs) v.push_back(of(r));
  return ombrel::bench::median(std::move(v));
}

struct phase {
  std::vector<runFigures> anchor, headless, tray, trayAbsent;
  double load = 0;  // the load average at the phase's end
};

struct where {
  std::string device;  // the simulator's
  int keepalivePort = 0;
  std::string absentDevice;  // a TCP port nothing listens on
  int refusingUdp = 0;       // a UDP port that refuses the keepalive
};

phase runRounds(const std::string& program, const where& w, const fs::path& scratch, double seconds, int rounds,
                const char* label) {
  phase p;
  for (int round = 1; round <= rounds; ++round) {
    const fs::path home = scratch / (std::string(label) + "-home-" + std::to_string(round));
    const auto env = scratchEnvironment(home, w.keepalivePort);
    const auto absentEnv =
        scratchEnvironment(scratch / (std::string(label) + "-absent-" + std::to_string(round)), w.refusingUdp);
    for (int turn = 0; turn < 4; ++turn) {
      switch ((turn + round) % 4) {
        case 0:
          // The wake-ups' anchor: a bare program asleep on a 1 s timer.
          p.anchor.push_back(ombrel::bench::idleRun({ombrel::bench::selfProgram(), "--anchor"}, env, seconds));
          row("anchor", round, p.anchor.back());
          break;
        case 1:
          p.headless.push_back(ombrel::bench::idleRun(
              {program, "--headless", "--port", std::to_string(ombrel::bench::freePort()), "--device", w.device}, env,
              seconds));
          row("headless", round, p.headless.back());
          break;
        case 2:
          p.tray.push_back(ombrel::bench::idleRun(
              {program, "tray", "--port", std::to_string(ombrel::bench::freePort()), "--device", w.device}, env,
              seconds));
          row("tray", round, p.tray.back());
          break;
        case 3:
          p.trayAbsent.push_back(ombrel::bench::idleRun(
              {program, "tray", "--port", std::to_string(ombrel::bench::freePort()), "--device", w.absentDevice},
              absentEnv, seconds));
          row("tray, none there", round, p.trayAbsent.back());
          break;
      }
    }
  }
  p.load = ombrel::bench::loadAverage();
  return p;
}

bool allEnded(const std::vector<runFigures>& runs) {
  return std::all_of(runs.begin(), runs.end(), [](const runFigures& r) { return r.ok; });
}

// The wake-up and thread targets of one phase; true when all are met.
bool reportWakeups(const char* label, const phase& p) {
  auto wakeups = [](const runFigures& r) { return r.wakeups; };
  auto voluntary = [](const runFigures& r) { return r.voluntary; };
  auto threads = [](const runFigures& r) { return static_cast<double>(r.threads); };
  const double anchor = median(p.anchor, wakeups);
  std::printf("%s (medians): anchor %.2f wake-ups/s, load average %.2f at its end\n", label, anchor, p.load);
  bool ok = allEnded(p.anchor) && allEnded(p.headless) && allEnded(p.tray) && allEnded(p.trayAbsent);
  for (auto [what, runs, targeted] :
       {std::tuple<const char*, const std::vector<runFigures>*, bool>{"headless", &p.headless, false},
        {"tray", &p.tray, true},
        {"tray, none there", &p.trayAbsent, true}}) {
    const double w = median(*runs, wakeups), v = median(*runs, voluntary), t = median(*runs, threads);
    const double ratio = anchor > 0 ? w / anchor : 0;
    const bool pass = ratio <= kMaxWakeupRatio && t <= kMaxThreads;
    std::printf(
        "  %-16s %.2f wake-ups/s = %.2f x the anchor (voluntary alone %.2f/s); %.0f threads%s\n", what, w, ratio, v, t,
        targeted ? (pass ? " (targets x1.25 and 8 threads): pass" : " (targets x1.25 and 8 threads): FAIL") : "");
    if (targeted) ok = ok && pass;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (ombrel::bench::runAnchorIfAsked(argc, argv)) return 0;
  (void)argc;
  if (const char* mark = std::getenv(kBusMark); mark == nullptr || std::string(mark) != "private") {
    return onPrivateBus(argv);
  }
  std::string program = argc > 1 ? argv[1] : ombrel::bench::defaultProgram();
  const double seconds = argc > 2 ? std::stod(argv[2]) : 30.0;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 2;
  if (!fs::exists(program)) {
    std::fprintf(stderr, "tray_idle_bench: %s not found; pass the ombrel-link program as the first argument.\n",
                 program.c_str());
    return 2;
  }

  auto started = ombrel::bench::startIdleSimulator();
  if (!started) {
    std::fprintf(stderr, "tray_idle_bench: %s\n", started.error().c_str());
    return 2;
  }
  auto& sim = *started;
  where w;
  w.device = "127.0.0.1:" + std::to_string(sim->TcpPort());
  w.keepalivePort = sim->KeepalivePort();
  w.absentDevice = "127.0.0.1:" + std::to_string(ombrel::bench::freePort());
  {
    auto refusing = ombrel::net::Socket::BindUDP(ombrel::net::kLoopback, 0);
    w.refusingUdp = refusing ? refusing->LocalPort() : 9;
    if (refusing) refusing->Close();
  }

  std::error_code ec;
  char pattern[] = "/tmp/tray-idle-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "tray_idle_bench: cannot make a scratch folder: %s\n", std::strerror(errno));
    return 2;
  }
  const fs::path scratch = pattern;
  standInHost host;
  if (!host.start(scratch / "host.out")) {
    std::fprintf(stderr,
                 "tray_idle_bench: the stand-in notification area did not start (python3-dbus and "
                 "python3-gi are needed)\n");
    host.stop();
    fs::remove_all(scratch, ec);
    return 2;
  }

  std::printf("tray_idle_bench: %d rounds of %.0f s each, idle then loaded, %s; load average %.2f at the start\n",
              rounds, seconds, "a stand-in notification area on a private session bus", ombrel::bench::loadAverage());
  phase idle = runRounds(program, w, scratch, seconds, rounds, "idle");
  phase loaded;
  {
    ombrel::bench::busyLoad load;
    std::printf("loaded: %d busy processes\n", load.size());
    loaded = runRounds(program, w, scratch, seconds, rounds, "loaded");
  }
  const int shown = host.count("registered");
  host.stop();
  sim->Stop();
  fs::remove_all(scratch, ec);

  auto resident = [](const runFigures& r) { return r.residentMiB; };
  auto idleShare = [](const runFigures& r) { return r.idleShare(); };
  const double headlessMiB = mean(idle.headless, resident), trayMiB = mean(idle.tray, resident);
  const double headlessShare = mean(idle.headless, idleShare), trayShare = mean(idle.tray, idleShare);
  double worstTrayShare = 0;
  for (const runFigures& r : idle.tray) worstTrayShare = std::max(worstTrayShare, r.idleShare());

  std::printf("resident: headless %.2f MiB, tray %.2f MiB: the tray %+.2f MiB (ratio %.2f; target at most +%.0f MiB)\n",
              headlessMiB, trayMiB, trayMiB - headlessMiB, headlessMiB > 0 ? trayMiB / headlessMiB : 0, kMaxExtraMiB);
  std::printf("idle CPU: headless %.4f %%, tray %.4f %% of one core (worst round %.4f %%; target under %.1f %%)\n",
              100 * headlessShare, 100 * trayShare, 100 * worstTrayShare, 100 * kMaxCoreShare);
  bool ok = reportWakeups("idle machine", idle);
  ok = reportWakeups("loaded machine", loaded) && ok;
  const int trayRounds =
      static_cast<int>(idle.tray.size() + idle.trayAbsent.size() + loaded.tray.size() + loaded.trayAbsent.size());
  std::printf("the bolt was shown %d times for %d tray runs\n", shown, trayRounds);
  ok = ok && shown == trayRounds && trayMiB - headlessMiB <= kMaxExtraMiB && worstTrayShare < kMaxCoreShare;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

#endif
