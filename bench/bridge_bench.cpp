// Bridge benchmarks on loopback, against the in-process logger simulator:
//  1. GET /status with a warm sighting cache under 16 concurrent clients
//     (one connection per request, as browsers do with Connection: close):
//     requests per second and latency percentiles. Targets: p99 under 5 ms,
//     at least 2,000 requests per second.
//  2. One 64 MiB session file through the bridge: time, and the process's
//     peak memory above what it held before the download. Target: at most
//     1.1 times the file plus 16 MiB.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "link/log.h"
#include "link/net.h"
#include "mychron-sim/simulator.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace net = ombrel::net;
namespace ol = ombrel::link;

namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One request on a fresh connection; the answer is read to its end and
// counted, not kept. Returns the bytes received (0 on failure).
std::size_t request(std::uint16_t port, const std::string& req) {
  auto s = net::Socket::ConnectTCP(net::kLoopback, port, 2s);
  if (!s) return 0;
  if (!s->SendAll(bytes(req), 2s)) return 0;
  std::vector<std::uint8_t> buf(256 * 1024);
  std::size_t total = 0;
  for (;;) {
    auto got = s->Receive(buf, 30s);
    if (!got || *got == 0) break;
    total += *got;
  }
  return total;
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

double percentile(std::vector<double>& v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

int statusBench() {
  auto s = ombrel::sim::Simulator::Start({});
  if (!s) {
    std::fprintf(stderr, "simulator: %s\n", s.error().c_str());
    return 1;
  }
  auto bridge = ol::NewBridgeServer({.Config = (*s)->ClientConfig()});
  if (auto err = bridge->Start()) {
    std::fprintf(stderr, "%s\n", err->Message.c_str());
    return 1;
  }
  auto port = static_cast<std::uint16_t>(bridge->Port());
  const std::string req = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  request(port, req);  // warms the probe cache

  constexpr int kClients = 16;
  constexpr auto kRun = 2s;  // inside the 3 s age of the cached probe
  std::vector<std::vector<double>> lat(kClients);
  std::atomic<int> failures{0};
  auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      while (Clock::now() - start < kRun) {
        auto t0 = Clock::now();
        if (request(port, req) == 0) ++failures;
        lat[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : clients) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  double rps = static_cast<double>(all.size()) / secs;
  double p50 = percentile(all, 0.50), p99 = percentile(all, 0.99), worst = all.back();
  std::printf("status: %zu requests from %d clients in %.2f s: %.0f req/s; latency p50 %.3f ms, p99 %.3f ms, "
              "max %.3f ms; %d failed; keepalive datagrams %d\n",
              all.size(), kClients, secs, rps, p50, p99, worst, failures.load(), (*s)->Seen().keepalives);
  bool ok = p99 < 5.0 && rps >= 2000 && failures == 0;
  std::printf("status: target p99 < 5 ms and >= 2000 req/s: %s\n", ok ? "met" : "NOT MET");
  bridge->Stop();
  return ok ? 0 : 1;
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
  auto bridge = ol::NewBridgeServer({.Config = cfg});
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
  std::printf("download: %zu bytes received (file %zu) in %.2f s (%.1f MiB/s)\n", got, kSize, secs,
              fileMiB / secs);
  if (!reset) std::printf("download: peak could not be reset; the figure below includes set-up\n");
  std::printf("download: peak memory %.1f MiB above the %.1f MiB held before; limit %.1f MiB: %s\n", extraMiB,
              static_cast<double>(before) / 1024.0, limitMiB, extraMiB <= limitMiB ? "met" : "NOT MET");
  bridge->Stop();
  return got > kSize && extraMiB <= limitMiB ? 0 : 1;
}

}  // namespace

int main() {
  ol::SetLogOutput(nullptr);  // the per-request log lines would dominate the figures
  int rc = statusBench();
  rc |= downloadBench();
  return rc;
}
