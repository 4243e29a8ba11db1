// The Windows tray application left idle under Wine beside the headless
// mode under Wine, in the same run, in interleaved rounds: resident memory
// and CPU time of each, with the logger simulator there (looks every few
// seconds find it), and wake-ups per second and threads of the wine
// process beside two anchors run in the same rounds: a bare Windows program
// asleep on a 1 s timer under Wine (idle-anchor.exe of the Windows build),
// which carries what Wine itself adds to every process, and a bare Linux
// program asleep on the same timer. Targets: the tray within 2 MiB of the
// headless mode; the tray's and the headless mode's wake-ups at most 1.25 x
// the Wine anchor's, and their threads at most 8 more than the Wine
// anchor's (Wine's own threads are in both).
//
//   tray_idle_wine_bench [WINDOWS_BUILD [SECONDS [ROUNDS [LOCALE]]]]
//       (default, also for an empty WINDOWS_BUILD: ../../windows from this
//       program's folder, 60 s, 2 rounds, the C locale)
//
// Both programs run as Linux processes under Wine (wine64 execs its
// preloader, which becomes the Windows process, so the started process is
// the program). Both are measured the same way, from the Linux side:
// VmRSS and VmHWM of /proc/PID/status, private memory of
// /proc/PID/smaps_rollup, and user + system time of /proc/PID/stat over the
// idle span. What Wine's own processes do meanwhile (the wineserver, and the
// desktop process that also draws the notification area, as Explorer does on
// Windows) is printed beside, not counted. So is where the tray's extra
// memory lies, mapping by mapping.
//
// Both run in one Linux locale, C unless LOCALE names another. The programs
// never read it (they use the wide Windows calls), but Xlib's input method,
// which Wine starts in every process that makes a window, does: under a
// UTF-8 locale it reads that locale's compose table into the process, about
// 0.6 MiB that Windows has no counterpart of. Pass C.UTF-8 to see it.
//
// The run has its own X display (Xvfb), Wine prefix and home under the bench
// build folder (made on the first run, about 15 s), and the tray's greeting
// marked as shown. Exits 1 when the target is missed or a program did not
// run, 2 when something it needs is missing.
#include <cstdio>
#include <string>

#ifdef _WIN32
int main() {
  std::puts("tray_idle_wine_bench: a Linux program that runs the Windows build under Wine.");
  return 0;
}
#else

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "child_program.h"
#include "mychron-sim/simulator.h"
#include "idle_figures.h"
#include "median.h"

namespace {

namespace fs = std::filesystem;
using ombrel::bench::cpuSeconds;
using ombrel::bench::freePort;
using ombrel::bench::median;
using ombrel::bench::procNumber;
constexpr double kMaxExtraMiB = 2.0;
// Wake-ups of the tray's wine process against the anchor's (a bare Linux
// program asleep on a 1 s timer, run in the same rounds).
constexpr double kMaxWakeupRatio = 1.25;
// Threads of the programs beyond the Wine anchor's.
constexpr int kMaxExtraThreads = 8;
constexpr const char* kWine = "/usr/lib/wine/wine64";
constexpr const char* kWineserver = "/usr/lib/wine/wineserver64";
constexpr auto kWarmUp = std::chrono::seconds(10);  // start-up under Wine and the first looks are not idling

// A started child process; killed (and reaped) with the object unless it
// ended already.
class child {
 public:
  child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int err = ombrel::bench::spawnChild(args, env, pid_);
    if (err != 0) {
      std::fprintf(stderr, "tray_idle_wine_bench: cannot start %s: %s\n", args[0].c_str(), std::strerror(err));
      pid_ = 0;
    }
  }
  ~child() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  child(const child&) = delete;
  child& operator=(const child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) ended_ = true;
    return !ended_;
  }
  int wait() {
    int status = 0;
    while (pid_ > 0 && !ended_ && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = 0;
  bool ended_ = false;
};

std::string comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// True when the process runs with this environment entry.
bool hasEnv(pid_t pid, const std::string& entry) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  for (std::string e; std::getline(in, e, '\0');) {
    if (e == entry) return true;
  }
  return false;
}

// The processes whose command name is `name`, of this run's Wine prefix
// only (other Wines may run on the machine).
std::vector<pid_t> processesNamed(const std::string& name, const std::string& prefixEntry) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string n = e.path().filename().string();
    if (n.empty() || !std::all_of(n.begin(), n.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(n);
    if (comm(pid) == name && hasEnv(pid, prefixEntry)) out.push_back(pid);
  }
  return out;
}

double totalCpu(const std::vector<pid_t>& pids) {
  double sum = 0;
  for (pid_t p : pids) sum += std::max(0.0, cpuSeconds(p));
  return sum;
}

struct figures {
  bool ok = false;
  std::string name;  // the Linux process's command name
  double residentMiB = 0, peakMiB = 0, privateMiB = 0;
  double cpu = 0;      // CPU seconds over the idle span (kernel ticks)
  double span = 0;     // seconds measured
  double wineCpu = 0;  // the wineserver's and the desktop process's CPU seconds meanwhile
  int threads = 0;
  double wakeups = 0;                       // context switches of the wine process's threads per second over the span
  std::map<std::string, double> byMapping;  // resident kB of each mapped file, [heap] and [anon]
};

// Runs one mode idle and measures it.
figures idleRun(const std::vector<std::string>& args, const std::vector<std::string>& env, double seconds) {
  figures f;
  child program(args, env);
  if (program.pid() <= 0) return f;
  std::this_thread::sleep_for(kWarmUp);
  if (!program.running()) {
    std::fprintf(stderr, "tray_idle_wine_bench: %s ended during start-up\n", args[1].c_str());
    return f;
  }
  f.name = comm(program.pid());
  std::string prefix;
  for (const std::string& e : env) {
    if (e.starts_with("WINEPREFIX=")) prefix = e;
  }
  std::vector<pid_t> wine = processesNamed("wineserver64", prefix);
  for (pid_t p : processesNamed("explorer.exe", prefix)) wine.push_back(p);
  const double before = cpuSeconds(program.pid());
  const double switchesBefore = ombrel::bench::contextSwitches(program.pid());
  const double wineBefore = totalCpu(wine);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  f.cpu = cpuSeconds(program.pid()) - before;
  f.wineCpu = totalCpu(wine) - wineBefore;
  f.span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.wakeups = f.span > 0 ? (ombrel::bench::contextSwitches(program.pid()) - switchesBefore) / f.span : 0;
  f.residentMiB = procNumber(program.pid(), "status", "VmRSS") / 1024.0;
  f.peakMiB = procNumber(program.pid(), "status", "VmHWM") / 1024.0;
  f.privateMiB = (procNumber(program.pid(), "smaps_rollup", "Private_Clean") +
                  procNumber(program.pid(), "smaps_rollup", "Private_Dirty")) /
                 1024.0;
  f.threads = static_cast<int>(procNumber(program.pid(), "status", "Threads"));
  f.byMapping = ombrel::bench::residentByMapping(program.pid());
  f.ok = program.running() && f.residentMiB > 0;
  return f;
}

void print(const char* what, int round, const figures& f) {
  std::printf(
      "  round %d %-8s (%s): resident %.2f MiB (peak %.2f, private %.2f), %d threads, %.2f wake-ups/s, CPU %.2f s "
      "over %.0f s = %.3f %% of one core; Wine's own processes %.2f s\n",
      round, what, f.name.c_str(), f.residentMiB, f.peakMiB, f.privateMiB, f.threads, f.wakeups, f.cpu, f.span,
      f.span > 0 ? 100 * f.cpu / f.span : 0.0, f.wineCpu);
}

// The mappings whose resident memory differs most between the tray and the
// headless mode, as medians over the rounds, largest first.
void printWhereTheExtraLies(const std::vector<figures>& trays, const std::vector<figures>& headless) {
  std::map<std::string, std::vector<double> > extra;
  for (std::size_t i = 0; i < trays.size() && i < headless.size(); ++i) {
    std::map<std::string, double> d = trays[i].byMapping;
    for (const auto& [name, kB] : headless[i].byMapping) d[name] -= kB;
    for (const auto& [name, kB] : d) extra[name].push_back(kB);
  }
  std::vector<std::pair<double, std::string> > rows;
  for (const auto& [name, kBs] : extra) rows.emplace_back(median(kBs), name);
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return std::abs(a.first) > std::abs(b.first); });
  std::printf("where the tray's extra lies (resident, median over the rounds):\n");
  for (std::size_t i = 0; i < rows.size() && i < 6; ++i) {
    std::printf("  %+6.0f kB  %s\n", rows[i].first, rows[i].second.c_str());
  }
}

// Starts an Xvfb on a display number it picks itself; the display's name.
std::optional<std::string> startXvfb(std::unique_ptr<child>& xvfb, const std::vector<std::string>& env) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                   "-noreset",      "-nolisten",  "tcp",
                                   "-screen",       "0",          "1024x768x24"};
  xvfb = std::make_unique<child>(args, env);
  ::close(fds[1]);
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) return std::nullopt;
  return ":" + number;
}

int runWine(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  child c(args, env);
  return c.pid() > 0 ? c.wait() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (ombrel::bench::runAnchorIfAsked(argc, argv)) return 0;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path benchBuild = self.parent_path().parent_path();
  const fs::path windows = argc > 1 && *argv[1] ? fs::path(argv[1]) : benchBuild.parent_path() / "windows";
  const double seconds = argc > 2 ? std::stod(argv[2]) : 60.0;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 2;
  const std::string locale = argc > 4 ? argv[4] : "C";
  const fs::path trayExe = windows / "Ombrel Link.exe", consoleExe = windows / "ombrel-link.exe";
  const fs::path anchorExe = windows / "idle-anchor.exe";
  for (const fs::path& p :
       {fs::path(kWine), fs::path(kWineserver), fs::path("/usr/bin/Xvfb"), trayExe, consoleExe, anchorExe}) {
    if (!fs::exists(p)) {
      std::fprintf(stderr,
                   "tray_idle_wine_bench: %s not found (build the windows preset; apt-get install wine64 xvfb)\n",
                   p.c_str());
      return 2;
    }
  }

  const fs::path prefix = benchBuild / "wine-bench", home = benchBuild / "wine-bench-home";
  fs::create_directories(home, ec);
  std::vector<std::string> env;
  for (const std::string& e : ombrel::bench::environmentWithoutLink()) {
    if (!e.starts_with("DISPLAY=") && !e.starts_with("WINE") && !e.starts_with("HOME=") && !e.starts_with("LANG") &&
        !e.starts_with("LC_")) {
      env.push_back(e);
    }
  }
  env.push_back("LANG=" + locale);
  env.push_back("LC_ALL=" + locale);
  std::unique_ptr<child> xvfb;
  std::optional<std::string> display = startXvfb(xvfb, env);
  if (!display) {
    std::fprintf(stderr, "tray_idle_wine_bench: Xvfb did not start\n");
    return 2;
  }
  env.push_back("DISPLAY=" + *display);
  env.push_back("WINEPREFIX=" + prefix.string());
  env.push_back("HOME=" + home.string());
  env.push_back("WINEDEBUG=-all");
  env.push_back("WINEDLLOVERRIDES=winemenubuilder.exe=d");

  runWine({kWine, "wineboot"}, env);  // makes the prefix on the first run
  runWine({kWineserver, "-p"}, env);  // one server for the whole run
  // No window manager runs on the display, and Wine would wait for one.
  runWine({kWine, "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f"}, env);
  // The greeting was shown on an earlier run: its box would not be idling.
  for (const auto& user : fs::directory_iterator(prefix / "drive_c" / "users", ec)) {
    if (user.path().filename() == "Public") continue;
    const fs::path folder = user.path() / "AppData" / "Roaming" / "Ombrel Link";
    fs::create_directories(folder, ec);
    std::ofstream(folder / "welcome-shown") << "1\n";
  }

  auto started = ombrel::bench::startIdleSimulator();
  if (!started) {
    std::fprintf(stderr, "tray_idle_wine_bench: %s\n", started.error().c_str());
    return 2;
  }
  auto& sim = *started;
  const std::string device = "127.0.0.1:" + std::to_string(sim->TcpPort());
  std::vector<std::string> runEnv = env;
  runEnv.push_back("DURUZAV_IRIV_KEEPALIVE_PORT=" + std::to_string(sim->KeepalivePort()));

  std::printf("tray_idle_wine_bench: %d rounds of %.0f s idle each, after %lld s of start-up, on %s, locale %s\n",
              rounds, seconds, static_cast<long long>(kWarmUp.count()), display->c_str(), locale.c_str());
  std::vector<figures> trays, headless, wineAnchor;
  std::vector<double> anchor;  // wake-ups per second of a bare Linux program asleep on a 1 s timer
  bool ran = true;
  for (int round = 1; round <= rounds && ran; ++round) {
    anchor.push_back(ombrel::bench::idleRun({ombrel::bench::selfProgram(), "--anchor"}, env, seconds).wakeups);
    std::printf("  round %d anchor: %.2f wake-ups/s\n", round, anchor.back());
    wineAnchor.push_back(idleRun({kWine, anchorExe.string()}, runEnv, seconds));
    print("anchor under Wine", round, wineAnchor.back());
    ran = ran && wineAnchor.back().ok;
    // The order changes every round, so that neither mode always runs first.
    for (int turn = 0; turn < 2; ++turn) {
      const bool tray = (round + turn) % 2 == 0;
      const std::string port = std::to_string(freePort());
      std::vector<std::string> args =
          tray ? std::vector<std::string>{kWine, trayExe.string(), "tray", "--port", port, "--device", device}
               : std::vector<std::string>{kWine, consoleExe.string(), "--headless", "--port", port, "--device", device};
      figures f = idleRun(args, runEnv, seconds);
      print(tray ? "tray" : "headless", round, f);
      ran = ran && f.ok;
      (tray ? trays : headless).push_back(f);
    }
  }
  runWine({kWineserver, "-k"}, env);
  sim->Stop();
  if (!ran) {
    std::printf("FAIL: a program did not run through its rounds\n");
    return 1;
  }

  auto each = [](const std::vector<figures>& v, double figures::*field) {
    std::vector<double> out;
    for (const figures& f : v) out.push_back(f.*field);
    return out;
  };
  std::vector<double> extra, extraPrivate;
  for (std::size_t i = 0; i < trays.size() && i < headless.size(); ++i) {
    extra.push_back(trays[i].residentMiB - headless[i].residentMiB);
    extraPrivate.push_back(trays[i].privateMiB - headless[i].privateMiB);
  }
  const double trayCpu = median(each(trays, &figures::cpu)), headlessCpu = median(each(headless, &figures::cpu));
  std::printf(
      "medians: resident tray %.2f MiB, headless %.2f MiB: the tray %+.2f MiB (private %+.2f MiB; target at "
      "most %+.0f MiB)\n",
      median(each(trays, &figures::residentMiB)), median(each(headless, &figures::residentMiB)), median(extra),
      median(extraPrivate), kMaxExtraMiB);
  std::printf("         CPU over %.0f s: tray %.2f s, headless %.2f s (ratio %.2f)\n", seconds, trayCpu, headlessCpu,
              headlessCpu > 0 ? trayCpu / headlessCpu : 0.0);
  const double anchorWakeups = median(anchor);
  const double wineWakeups = median(each(wineAnchor, &figures::wakeups));
  const double trayWakeups = median(each(trays, &figures::wakeups));
  const double headlessWakeups = median(each(headless, &figures::wakeups));
  const double wakeupRatio = wineWakeups > 0 ? trayWakeups / wineWakeups : 0;
  const double headlessRatio = wineWakeups > 0 ? headlessWakeups / wineWakeups : 0;
  auto threadsOf = [](const figures& f) { return static_cast<double>(f.threads); };
  auto medianThreads = [&](const std::vector<figures>& v) {
    std::vector<double> t;
    for (const figures& f : v) t.push_back(threadsOf(f));
    return median(t);
  };
  const double wineThreads = medianThreads(wineAnchor), trayThreads = medianThreads(trays),
               headlessThreads = medianThreads(headless);
  std::printf(
      "         wake-ups of the wine process's threads: the anchor under Wine %.2f/s (the Linux anchor %.2f/s); tray "
      "%.2f/s (x%.2f of the Wine anchor's; target at most x%.2f), headless %.2f/s (x%.2f); threads: the anchor "
      "under Wine %.0f, tray %.0f, headless %.0f (target at most %d more than the anchor's); load average %.2f\n",
      wineWakeups, anchorWakeups, trayWakeups, wakeupRatio, kMaxWakeupRatio, headlessWakeups, headlessRatio,
      wineThreads, trayThreads, headlessThreads, kMaxExtraThreads, ombrel::bench::loadAverage());
  printWhereTheExtraLies(trays, headless);
  const bool ok = median(extra) <= kMaxExtraMiB && wakeupRatio <= kMaxWakeupRatio && headlessRatio <= kMaxWakeupRatio &&
                  trayThreads - wineThreads <= kMaxExtraThreads && headlessThreads - wineThreads <= kMaxExtraThreads;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

#endif
