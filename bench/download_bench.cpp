// Download speed and memory: a 64 MiB session fetched from the simulator over
// loopback in 64 KiB pieces by MyChron::Download, beside the ceiling of the
// same exchange done by a bare loop (acknowledgement out, piece in, no checks)
// against the same simulator in the same run. Also the peak memory that the
// download added (Linux: VmHWM reset through /proc/self/clear_refs).
//
// Targets: at least 85 % of the ceiling; at most 1.1 x the file size + 8 MiB.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/mychron.h"
#include "link/net.h"
#include "link/socket.h"
#include "link/surroundings.h"
#include "link/wording.h"
#include "mychron-sim/simulator.h"
#include "util/clock.h"
#include "util/log.h"

namespace {

using namespace ombrel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 64u << 20;
constexpr std::size_t kPiece = 64u << 10;

// A field of /proc/self/status in KiB, or -1.
long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out);
}

bool receiveExactly(net::Socket& s, std::uint8_t* into, std::size_t n) {
  while (n > 0) {
    auto got = s.Receive(std::span(into, n), std::chrono::seconds(5));
    if (!got || *got == 0) return false;
    into += *got;
    n -= *got;
  }
  return true;
}

// The bare exchange: HELLO, the command, the header, then one piece per
// acknowledgement, with no checks at all. Returns the bytes received.
std::size_t bareLoop(std::uint16_t port) {
  auto s = net::Socket::ConnectTCP(net::kLoopback, port, std::chrono::seconds(2));
  if (!s) return 0;
  (void)s->SetNoDelay(true);
  std::vector<std::uint8_t> buf(kPiece + 64 + 1024);
  auto frame = [&]() -> std::size_t {  // payload length of the next frame, read whole
    if (!receiveExactly(*s, buf.data(), 12)) return 0;
    std::uint32_t n;
    std::memcpy(&n, buf.data() + 6, 4);
    if (n + 8 > buf.size()) buf.resize(n + 8);
    if (!receiveExactly(*s, buf.data(), n + 8)) return 0;
    return n;
  };
  if (!s->SendAll(link::helloMessage(), std::chrono::seconds(2))) return 0;
  frame();
  if (!s->SendAll(link::commandMessage(link::readRequest{"1:/mem/a_0001.xrz"}), std::chrono::seconds(2))) return 0;
  frame();
  std::size_t held = 0;
  while (held < kFileSize) {
    if (!s->SendAll(link::ackMessage(static_cast<std::int64_t>(held)), std::chrono::seconds(2))) break;
    std::size_t n = frame();
    if (n <= 4) break;
    held += n - 4;
  }
  return held;
}

// The same exchange through the program's frame reader and socket (all frame
// checks, no transfer logic, nothing kept): shows where the time goes.
std::size_t readerLoop(std::uint16_t port, bool keep) {
  auto s = link::dialTCP("127.0.0.1", port, std::chrono::seconds(2));
  if (!s) return 0;
  link::frameReader reader(*s);
  const auto t = std::chrono::seconds(5);
  if (s->sendAll(link::helloMessage(), t) || !reader.nextView(t, nullptr)) return 0;
  if (s->sendAll(link::commandMessage(link::readRequest{"1:/mem/a_0001.xrz"}), t) || !reader.nextView(t, nullptr)) {
    return 0;
  }
  std::vector<std::uint8_t> file;
  if (keep) file.reserve(kFileSize);
  std::size_t held = 0;
  while (held < kFileSize) {
    if (s->sendAll(link::ackMessage(static_cast<std::int64_t>(held)), t)) break;
    auto f = reader.nextView(t, nullptr);
    if (!f || f->Payload.size() <= 4) break;
    if (keep) file.insert(file.end(), f->Payload.begin() + 4, f->Payload.end());
    held += f->Payload.size() - 4;
  }
  return held;
}

double mibPerSecond(std::size_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  util::SetLogOutput(nullptr);  // the download's info lines would only add noise

  std::vector<std::uint8_t> file(kFileSize);
  std::mt19937 rng(42);
  for (auto& b : file) b = static_cast<std::uint8_t>(rng());

  sim::Options o;
  o.pieceSize = kPiece;
  o.sessions.push_back({"a_0001.xrz", file, true, "", "", "", ""});
  auto started = sim::Simulator::Start(std::move(o));
  if (!started) {
    std::fprintf(stderr, "simulator: %s\n", started.error().c_str());
    return 1;
  }
  auto& simulator = *started;
  link::Config config = simulator->ClientConfig();
  config.DeviceHost = "127.0.0.1";
  config.FrameTimeout = std::chrono::seconds(5);
  config.Attempts = 1;
  link::Surroundings around = link::NewSurroundings(util::RealClock(), link::WordsFor(link::kPlatformKey, false));

  constexpr int kRounds = 7;
  std::vector<double> bareRates, oursRates;
  double bestBare = 0, bestOurs = 0;
  long peakKiB = -1;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    std::size_t bare = bareLoop(simulator->TcpPort());
    auto bareTime = Clock::now() - t0;
    if (bare != kFileSize) {
      std::fprintf(stderr, "the bare loop received %zu bytes\n", bare);
      return 1;
    }
    bestBare = std::max(bestBare, mibPerSecond(bare, bareTime));
    bareRates.push_back(mibPerSecond(bare, bareTime));

    auto t2 = Clock::now();
    std::size_t viaReader = readerLoop(simulator->TcpPort(), false);
    double readerRate = mibPerSecond(viaReader, Clock::now() - t2);
    auto t3 = Clock::now();
    std::size_t viaReaderKept = readerLoop(simulator->TcpPort(), true);
    double keptRate = mibPerSecond(viaReaderKept, Clock::now() - t3);

    bool peakKnown = resetPeak();
    long before = statusKiB("VmRSS:");
    auto t1 = Clock::now();
    std::size_t got = 0;
    {
      link::MyChron m(config, around);
      auto bytes = m.Download({.Bytes = static_cast<std::int64_t>(kFileSize), .Name = "a_0001.xrz"}, nullptr);
      if (!bytes) {
        std::fprintf(stderr, "download failed: %s\n", bytes.error().Message.c_str());
        return 1;
      }
      got = bytes->size();
      if (*bytes != file) {
        std::fprintf(stderr, "the download differs from the file\n");
        return 1;
      }
    }
    auto oursTime = Clock::now() - t1;
    long hwm = statusKiB("VmHWM:");
    if (peakKnown && before >= 0 && hwm >= 0) peakKiB = std::max(peakKiB, hwm - before);
    bestOurs = std::max(bestOurs, mibPerSecond(got, oursTime));
    oursRates.push_back(mibPerSecond(got, oursTime));
    std::printf("round %d: bare %.1f MiB/s, frame reader %.1f MiB/s, reader and copy %.1f MiB/s, download %.1f MiB/s\n",
                round + 1, mibPerSecond(bare, bareTime), readerRate, keptRate, mibPerSecond(got, oursTime));
  }

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double share = bestOurs / bestBare * 100.0;
  std::printf("medians: download %.1f MiB/s, bare loop %.1f MiB/s (%.1f %%)\n", median(oursRates), median(bareRates),
              median(oursRates) / median(bareRates) * 100.0);
  std::printf("download of 64 MiB in 64 KiB pieces: %.1f MiB/s (best of %d)\n", bestOurs, kRounds);
  std::printf("bare loop ceiling:                   %.1f MiB/s\n", bestBare);
  std::printf("share of the ceiling:                %.1f %% (target >= 85 %%)\n", share);
  double limitMiB = 1.1 * 64.0 + 8.0;
  if (peakKiB >= 0) {
    std::printf("peak memory added by the download:   %.1f MiB (target <= %.1f MiB)\n",
                static_cast<double>(peakKiB) / 1024.0, limitMiB);
  } else {
    std::printf("peak memory: not measurable on this system\n");
  }
  simulator->Stop();
  return 0;
}
