// Bridge benchmarks on loopback.
//
//  1. GET /status, one request per connection as browsers send them to the
//     bridge, beside nginx serving a static copy of the same body on another
//     loopback port in the same run (Debian's nginx-light, one worker). Rounds
//     are interleaved (bridge with 16 clients, nginx with 16, the bridge with
//     one client, nginx with one), first on the machine as it is, then with
//     as many busy-loop processes as cores less one. Medians over the rounds.
//     Targets at 16 clients, idle and loaded: the bridge's req/s at least
//     0.8 x nginx's, its p99 at most 2 ms above nginx's, and never below its
//     own one-client figure. Without nginx the comparison is skipped.
//     Then the same rounds with the bridge and nginx each held to the same
//     cores (as `taskset -c 0` and `taskset -c 0,1` would), idle and loaded,
//     with percentiles to the 99.9th. Targets at 16 clients: on one core the
//     bridge's p99.9 at most 2 ms above nginx's; on two cores its req/s at
//     least 1.5 x nginx's (nginx has one worker, the bridge a worker per core).
//  2. One 64 MiB session file through the bridge: time, and the process's
//     peak memory above what it held before the download. Target: at most
//     1.1 times the file plus 16 MiB.
//
// The bridge under test runs in a process of its own (forked before any
// thread starts), as nginx does, so that the clients share nothing with it.
//
//   bridge_bench [ROUNDS [SECONDS [pinned]]]   (defaults: 5 rounds of 1.5 s each; `pinned`: the
//                                              rounds held to one and two cores alone)
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "logger/logger_access.h"
#include "busy_load.h"
#include "child_program.h"
#include "util/log.h"
#include "link/net.h"
#include "mychron-sim/simulator.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ombrel::bench::freePort;
namespace net = ombrel::net;
namespace ol = ombrel::link;
namespace ob = ombrel::bridge;
namespace ou = ombrel::util;

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr int kClients = 16;

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One request on a fresh connection, the answer read to its end. The answer
// is kept when `into` is given. Returns the bytes received (0 on failure).
std::size_t request(std::uint16_t port, const std::string& req, std::string* into = nullptr) {
  auto s = net::Socket::ConnectTCP(net::kLoopback, port, 2s);
  if (!s) return 0;
  if (!s->SendAll(bytes(req), 2s)) return 0;
  // One buffer a thread, large enough that a long answer takes few reads.
  static thread_local std::vector<std::uint8_t> buf(256 * 1024);
  std::size_t total = 0;
  for (;;) {
    auto got = s->Receive(buf, 30s);
    if (!got || *got == 0) break;
    if (into) into->append(reinterpret_cast<const char*>(buf.data()), *got);
    total += *got;
  }
  return total;
}

std::string statusRequest(std::uint16_t port) {
  return "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

double median(std::vector<double> v) { return percentile(v, 0.5); }

struct figures {
  double rps = 0;
  double p99 = 0;   // ms
  double p999 = 0;  // ms
  int failures = 0;
};

// `clients` threads sending /status one after the other for `run`.
figures measure(std::uint16_t port, int clients, Clock::duration run) {
  const std::string req = statusRequest(port);
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(clients));
  std::atomic<int> failures{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& mine = lat[static_cast<std::size_t>(c)];
      mine.reserve(65536);
      while (Clock::now() - start < run) {
        auto t0 = Clock::now();
        if (request(port, req) == 0) ++failures;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  const double p99 = percentile(all, 0.99);
  return {static_cast<double>(all.size()) / secs, p99, percentile(all, 0.999), failures.load()};
}

// A child process that the benchmark ends with SIGKILL (and that ends with
// the benchmark, whatever way it goes).
struct child {
  pid_t pid = -1;
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// Holds the calling process (and the threads it starts) to `cpus`; none:
// wherever the system likes.
void pinTo(const std::vector<int>& cpus) {
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

std::string cpuText(const std::vector<int>& cpus) {
  std::string text;
  for (int c : cpus) text += (text.empty() ? "" : ",") + std::to_string(c);
  return text;
}

// A bridge on a free port in front of a logger access of its own, in the
// program's own surroundings.
std::unique_ptr<ob::BridgeServer> newBridge(const ol::Config& config) {
  ol::Surroundings around = ol::NewSurroundings(ou::RealClock(), ol::WordsFor(ol::kPlatformKey, false));
  return ob::NewBridgeServer(around, ombrel::logger::NewLoggerAccess(around, {.Config = config}), {});
}

// The bridge with the simulator behind it, in a process of its own; its port
// comes back through a pipe. Forked before this process starts any thread.
std::optional<std::uint16_t> forkBridge(child& out, const std::vector<int>& cpus = {}) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(fds[0]);
    pinTo(cpus);
    auto s = ombrel::sim::Simulator::Start({});
    if (!s) _exit(1);
    auto bridge = newBridge((*s)->ClientConfig());
    if (bridge->Start()) _exit(1);
    std::uint16_t port = static_cast<std::uint16_t>(bridge->Port());
    if (::write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  out.pid = pid;
  std::uint16_t port = 0;
  bool ok = ::read(fds[0], &port, sizeof port) == sizeof port;
  ::close(fds[0]);
  if (!ok) return std::nullopt;
  return port;
}

// A free loopback port (free when asked; nginx binds it a moment later).
// nginx with one worker on a loopback port, serving `body` as /status from a
// prefix folder of its own. Nothing when nginx is not installed or did not
// come up.
std::optional<std::uint16_t> startNginx(const std::string& body, child& out, std::string& prefix,
                                        const std::vector<int>& cpus = {}) {
  if (::access(kNginx, X_OK) != 0) return std::nullopt;
  char tmpl[] = "/tmp/bridge-bench-nginx-XXXXXX";
  if (!::mkdtemp(tmpl)) return std::nullopt;
  prefix = tmpl;
  std::uint16_t port = freePort();
  std::ofstream(prefix + "/status.json", std::ios::binary) << body;
  std::ofstream(prefix + "/nginx.conf")
      << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << prefix << "/nginx.pid;\n"
      << "error_log " << prefix << "/error.log error;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n  access_log off;\n  keepalive_timeout 0;\n"
      << "  client_body_temp_path " << prefix << "/body;\n  proxy_temp_path " << prefix << "/proxy;\n"
      << "  fastcgi_temp_path " << prefix << "/fastcgi;\n  uwsgi_temp_path " << prefix << "/uwsgi;\n"
      << "  scgi_temp_path " << prefix << "/scgi;\n"
      << "  server {\n    listen 127.0.0.1:" << port << ";\n"
      << "    location = /status { default_type \"application/json; charset=utf-8\"; alias " << prefix
      << "/status.json; }\n  }\n}\n";
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    pinTo(cpus);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::string conf = prefix + "/nginx.conf", err = prefix + "/error.log";
    ::execl(kNginx, kNginx, "-p", prefix.c_str(), "-c", conf.c_str(), "-e", err.c_str(), nullptr);
    _exit(127);
  }
  out.pid = pid;
  // Up once it answers.
  for (int i = 0; i < 200; ++i) {
    std::string got;
    if (request(port, statusRequest(port), &got) > 0 && got.find(body) != std::string::npos) return port;
    std::this_thread::sleep_for(10ms);
  }
  out.end();
  return std::nullopt;
}

// Busy-loop processes, one per core but one.
std::vector<child> startLoad() {
  std::vector<child> spinners;
  for (pid_t pid : ombrel::bench::startSpinners()) spinners.push_back(child{pid});
  return spinners;
}

struct series {
  std::vector<double> rps, p99, p999;
  int failures = 0;
  void add(const figures& f) {
    rps.push_back(f.rps);
    p99.push_back(f.p99);
    p999.push_back(f.p999);
    failures += f.failures;
  }
};

struct phase {
  series bridge16, nginx16, bridge1, nginx1;
};

phase runRounds(std::uint16_t bridge, std::optional<std::uint16_t> nginx, int rounds, Clock::duration run) {
  phase p;
  for (int r = 0; r < rounds; ++r) {
    // Who goes first alternates, so that neither always meets the same moment.
    bool bridgeFirst = r % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == bridgeFirst) {
        p.bridge16.add(measure(bridge, kClients, run));
        p.bridge1.add(measure(bridge, 1, run));
      } else if (nginx) {
        p.nginx16.add(measure(*nginx, kClients, run));
        p.nginx1.add(measure(*nginx, 1, run));
      }
    }
  }
  return p;
}

// Prints one phase's table; returns whether the targets were met.
bool report(const char* name, const phase& p, bool withNginx) {
  double b16 = median(p.bridge16.rps), b1 = median(p.bridge1.rps);
  double b99 = median(p.bridge16.p99), b199 = median(p.bridge1.p99);
  std::printf("\nstatus, %s machine (medians of %zu rounds):\n", name, p.bridge16.rps.size());
  std::printf("  %-22s %10s %10s\n", "", "req/s", "p99 ms");
  std::printf("  %-22s %10.0f %10.2f\n", "bridge, 16 clients", b16, b99);
  bool ok = b16 >= b1 && p.bridge16.failures == 0;
  if (withNginx) {
    double n16 = median(p.nginx16.rps), n99 = median(p.nginx16.p99);
    std::printf("  %-22s %10.0f %10.2f\n", "nginx, 16 clients", n16, n99);
    std::printf("  %-22s %10.0f %10.2f\n", "bridge, 1 client", b1, b199);
    std::printf("  %-22s %10.0f %10.2f\n", "nginx, 1 client", median(p.nginx1.rps), median(p.nginx1.p99));
    double ratio = n16 > 0 ? b16 / n16 : 0;
    std::printf("  bridge/nginx at 16 clients: req/s x%.2f (target >= 0.80), p99 %+.2f ms (target <= +2.00)\n", ratio,
                b99 - n99);
    ok = ok && ratio >= 0.8 && b99 - n99 <= 2.0;
  } else {
    std::printf("  %-22s %10.0f %10.2f\n", "bridge, 1 client", b1, b199);
  }
  std::printf("  bridge at 16 clients / its 1-client figure: x%.2f (target >= 1.00); %d failed requests\n",
              b1 > 0 ? b16 / b1 : 0, p.bridge16.failures + p.bridge1.failures);
  std::printf("  rounds, bridge 16 clients req/s:");
  for (double v : p.bridge16.rps) std::printf(" %.0f", v);
  if (withNginx) {
    std::printf("\n  rounds, nginx 16 clients req/s: ");
    for (double v : p.nginx16.rps) std::printf(" %.0f", v);
  }
  std::printf("\n  status targets, %s: %s\n", name, ok ? "met" : "NOT MET");
  return ok;
}

// Prints a pinned phase's table (16 clients); returns whether its target
// was met: on one core the p99.9, on two the req/s.
bool reportPinned(const char* name, const std::vector<int>& cpus, const phase& p) {
  const double b = median(p.bridge16.rps), n = median(p.nginx16.rps);
  const double b999 = median(p.bridge16.p999), n999 = median(p.nginx16.p999);
  std::printf("\nstatus on cpu %s, %s machine (medians of %zu rounds, 16 clients):\n", cpuText(cpus).c_str(), name,
              p.bridge16.rps.size());
  std::printf("  %-8s %10s %10s %10s\n", "", "req/s", "p99 ms", "p99.9 ms");
  std::printf("  %-8s %10.0f %10.2f %10.2f\n", "bridge", b, median(p.bridge16.p99), b999);
  std::printf("  %-8s %10.0f %10.2f %10.2f\n", "nginx", n, median(p.nginx16.p99), n999);
  bool ok = p.bridge16.failures == 0;
  if (cpus.size() == 1) {
    std::printf("  bridge - nginx p99.9: %+.2f ms (target <= +2.00); req/s x%.2f\n", b999 - n999, n > 0 ? b / n : 0);
    ok = ok && b999 - n999 <= 2.0;
  } else {
    std::printf("  bridge/nginx req/s: x%.2f (target >= 1.50); p99.9 %+.2f ms\n", n > 0 ? b / n : 0, b999 - n999);
    ok = ok && n > 0 && b / n >= 1.5;
  }
  std::printf("  %d failed requests; target %s\n", p.bridge16.failures, ok ? "met" : "NOT MET");
  return ok;
}

// The bridge (already running on `cpus`) and an nginx started on the same
// cores, idle then loaded.
bool pinnedBench(std::optional<std::uint16_t> bridge, const std::vector<int>& cpus, const std::string& body, int rounds,
                 Clock::duration run) {
  if (!bridge) {
    std::fprintf(stderr, "status on cpu %s: the bridge did not start\n", cpuText(cpus).c_str());
    return false;
  }
  child nginx;
  std::string prefix;
  std::optional<std::uint16_t> nginxPort = startNginx(body, nginx, prefix, cpus);
  if (!nginxPort) return true;               // said once already, by the unpinned rounds
  request(*bridge, statusRequest(*bridge));  // warms the probe cache
  bool ok = reportPinned("idle", cpus, runRounds(*bridge, nginxPort, rounds, run));
  {
    std::vector<child> load = startLoad();
    ok = reportPinned("loaded", cpus, runRounds(*bridge, nginxPort, rounds, run)) && ok;
    for (child& c : load) c.end();
  }
  nginx.end();
  std::error_code ignored;
  std::filesystem::remove_all(prefix, ignored);
  return ok;
}

// The bridge's "/status" body, for nginx to serve; 1 when there is none.
int statusBody(std::optional<std::uint16_t> bridge, std::string& body) {
  if (!bridge) {
    std::fprintf(stderr, "status: the bridge did not start\n");
    return 1;
  }
  std::string answer;
  request(*bridge, statusRequest(*bridge), &answer);  // also warms the probe cache
  std::size_t at = answer.find("\r\n\r\n");
  if (at == std::string::npos) {
    std::fprintf(stderr, "status: no answer from the bridge\n");
    return 1;
  }
  body = answer.substr(at + 4);
  return 0;
}

int statusBench(std::optional<std::uint16_t> bridge, int rounds, Clock::duration run, std::string& bodyOut) {
  if (statusBody(bridge, bodyOut) != 0) return 1;
  const std::string body = bodyOut;

  child nginx;
  std::string prefix;
  std::optional<std::uint16_t> nginxPort = startNginx(body, nginx, prefix);
  if (!nginxPort) {
    std::printf(
        "status: nginx is not installed at %s (or did not start): the comparison is skipped; "
        "scripts/install-deps.sh bench installs nginx-light\n",
        kNginx);
  }
  std::printf("status: %d clients, %d interleaved rounds of %.1f s, body of %zu bytes\n", kClients, rounds,
              std::chrono::duration<double>(run).count(), body.size());

  bool ok = report("idle", runRounds(*bridge, nginxPort, rounds, run), nginxPort.has_value());
  std::vector<child> load = startLoad();
  std::printf("\n(%zu busy-loop processes started)\n", load.size());
  ok = report("loaded", runRounds(*bridge, nginxPort, rounds, run), nginxPort.has_value()) && ok;
  for (child& c : load) c.end();

  nginx.end();
  if (!prefix.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(prefix, ignored);
  }
  return ok ? 0 : 1;
}

// Kilobytes from a /proc/self/status line ("VmHWM:   1234 kB").
long statusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out);
}

int downloadBench() {
  constexpr std::size_t kSize = 64u << 20;
  ombrel::sim::SessionFile f;
  f.name = "a_0064.xrz";
  f.data.resize(kSize);
  std::mt19937 rng(64);
  for (std::size_t i = 0; i < kSize; i += 4) {
    std::uint32_t r = rng();
    std::memcpy(f.data.data() + i, &r, 4);
  }
  f.data[0] = 0x78;  // a zlib header, as session files have
  f.data[1] = 0x9c;
  ombrel::sim::Options opts;
  opts.pieceSize = 16384;
  opts.sessions.push_back(std::move(f));
  auto s = ombrel::sim::Simulator::Start(std::move(opts));
  if (!s) {
    std::fprintf(stderr, "simulator: %s\n", s.error().c_str());
    return 1;
  }
  ol::Config cfg = (*s)->ClientConfig();
  cfg.FrameTimeout = 10s;
  auto bridge = newBridge(cfg);
  if (auto err = bridge->Start()) {
    std::fprintf(stderr, "%s\n", err->Message.c_str());
    return 1;
  }
  auto port = static_cast<std::uint16_t>(bridge->Port());
  const std::string req = "GET /sessions/a_0064.xrz HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nOrigin: http://localhost:5173\r\n\r\n";

  // The simulator's own copy of the file is part of the baseline.
  long before = statusKB("VmRSS:");
  bool reset = resetPeak();
  auto t0 = Clock::now();
  std::size_t got = request(port, req);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  long peak = statusKB("VmHWM:");
  double fileMiB = static_cast<double>(kSize) / (1 << 20);
  double extraMiB = static_cast<double>(peak - before) / 1024.0;
  double limitMiB = 1.1 * fileMiB + 16;
  std::printf("\ndownload: %zu bytes received (file %zu) in %.2f s (%.1f MiB/s)\n", got, kSize, secs, fileMiB / secs);
  if (!reset) std::printf("download: peak could not be reset; the figure below includes set-up\n");
  std::printf("download: peak memory %.1f MiB above the %.1f MiB held before; limit %.1f MiB: %s\n", extraMiB,
              static_cast<double>(before) / 1024.0, limitMiB, extraMiB <= limitMiB ? "met" : "NOT MET");
  bridge->Stop();
  return got > kSize && extraMiB <= limitMiB ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  double seconds = argc > 2 ? std::max(0.1, std::atof(argv[2])) : 1.5;
  const bool pinnedOnly = argc > 3 && std::string(argv[3]) == "pinned";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it comes, even into a file
  ou::SetLogOutput(nullptr);                 // the per-request log lines would dominate the figures
  ::signal(SIGPIPE, SIG_IGN);
  // Every bridge is forked before any thread starts: one where the system
  // likes, one on the first core, one on the first two.
  const std::vector<int> oneCore{0}, twoCores{0, 1};
  child bridgeProcess, oneCoreProcess, twoCoreProcess;
  std::optional<std::uint16_t> bridge = forkBridge(bridgeProcess);
  std::optional<std::uint16_t> onOne = forkBridge(oneCoreProcess, oneCore);
  std::optional<std::uint16_t> onTwo = forkBridge(twoCoreProcess, twoCores);
  const auto run = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::string body;
  int rc = pinnedOnly ? statusBody(bridge, body) : statusBench(bridge, rounds, run, body);
  bridgeProcess.end();
  if (!body.empty()) {
    if (!pinnedBench(onOne, oneCore, body, rounds, run)) rc = 1;
    if (!pinnedBench(onTwo, twoCores, body, rounds, run)) rc = 1;
  }
  oneCoreProcess.end();
  twoCoreProcess.end();
  if (!pinnedOnly) rc |= downloadBench();
  return rc;
}
