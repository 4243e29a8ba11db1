// `get all` of 200 MiB of sessions from the in-process simulator, run as a
// child process so that its peak memory can be read from the kernel. The
// child may hold at most 16 MiB beside the program itself, whatever the
// size of the sessions.
//
//   get_all_bench [PATH_TO_OMBREL_LINK]   (default: ../ombrel-link beside this program)
//
// Prints the time, the throughput and the peak resident size; exits 1 when
// the memory bound is broken or a saved file differs.
//
//   get_all_bench --one [PATH_TO_OMBREL_LINK [OTHER_OMBREL_LINK]]
//
// `get` of one 64 MiB session in 64 KiB pieces at no delay, against the bare
// clients (bare_client.h) on the same simulator, in interleaved rounds on an
// idle machine and then a loaded one (busy loops on every core but one): the
// whole process's time as a ratio to the whole process's time of the bare
// client that saves the session as the program must (bare_get beside this
// program, started as the program is: into a ".part" file in the same
// folder, flushed to the disk, renamed, the folder flushed), and as a second
// figure to the time of the bare client in this process that writes nothing;
// and its peak memory.
// OTHER_OMBREL_LINK (another build, an older one say) runs in the same
// rounds. Targets: at most 1.15 x the saving bare client's time, at most
// 16 MiB above the program's own size.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
int main() {
  std::puts("get_all_bench: runs on Linux only (it reads the child's peak memory with wait4).");
  return 0;
}
#else

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "mychron-sim/simulator.h"
#include "bare_client.h"
#include "busy_load.h"
#include "child_program.h"
#include "median.h"

namespace {

namespace fs = std::filesystem;
using ombrel::bench::median;
constexpr std::size_t kMiB = 1024 * 1024;
// What the program holds whatever it downloads (its code, libraries, heap
// and stacks), measured as `ombrel-link list`'s peak: about 6 MiB.
constexpr double kProgramMiB = 8.0;

// Incompressible bytes behind a zlib header, as large session files look to
// `get` (which checks the header only).
std::vector<std::uint8_t> sessionBytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> data(size);
  std::mt19937_64 rng(seed);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(data.data() + i, &v, 8);
  }
  data[0] = 0x78;
  data[1] = 0x9c;
  return data;
}

// The child's peak memory must not include ours: a child started by vfork or
// fork inherits the high-water mark of the parent's memory when it execs. So a
// small launcher is forked before the sessions are made; it starts the
// program, waits for it with wait4, and sends back its status and usage.
struct launchResult {
  int spawnError = 0;
  int status = 0;
  struct rusage usage {};
  double seconds = 0;
};

void writeAll(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

bool readAll(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

void sendStrings(int fd, const std::vector<std::string>& v) {
  std::size_t count = v.size();
  writeAll(fd, &count, sizeof count);
  for (const std::string& s : v) {
    std::size_t n = s.size();
    writeAll(fd, &n, sizeof n);
    writeAll(fd, s.data(), n);
  }
}

std::vector<std::string> receiveStrings(int fd) {
  std::size_t count = 0;
  if (!readAll(fd, &count, sizeof count)) return {};
  std::vector<std::string> v(count);
  for (std::string& s : v) {
    std::size_t n = 0;
    if (!readAll(fd, &n, sizeof n)) return {};
    s.resize(n);
    if (!readAll(fd, s.data(), n)) return {};
  }
  return v;
}

// Runs one program for each request until the requests end.
[[noreturn]] void launcher(int in, int out) {
  for (;;) {
    std::vector<std::string> args = receiveStrings(in);
    std::vector<std::string> env = receiveStrings(in);
    launchResult result;
    if (args.empty()) _exit(0);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    result.spawnError = ombrel::bench::spawnChild(args, env, pid);
    if (result.spawnError == 0) {
      while (::wait4(pid, &result.status, 0, &result.usage) < 0 && errno == EINTR) {
      }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    writeAll(out, &result, sizeof result);
  }
}

// The launcher, forked before any session is made.
struct launcherLink {
  pid_t pid = -1;
  int to = -1, from = -1;

  bool start() {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return false;
    pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::close(down[1]);
      ::close(up[0]);
      launcher(down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    to = down[1];
    from = up[0];
    return true;
  }
  // Runs the program; false when the launcher did not answer.
  bool run(const std::vector<std::string>& args, const std::vector<std::string>& env, launchResult& result) {
    sendStrings(to, args);
    sendStrings(to, env);
    return readAll(from, &result, sizeof result);
  }
  void end() {
    ::close(to);  // no more requests: the launcher exits
    ::close(from);
    ::waitpid(pid, nullptr, 0);
  }
};

// The environment of the program in front of the simulator.
std::vector<std::string> programEnv(const ombrel::sim::Simulator& sim) {
  std::vector<std::string> env = ombrel::bench::environmentWithoutLink();
  env.push_back("DURUZAV_IRIV_KEEPALIVE_PORT=" + std::to_string(sim.KeepalivePort()));
  env.push_back("DURUZAV_IRIV_TIMEOUT_MS=10000");
  env.push_back("DURUZAV_IRIV_RETRY_DELAY_MS=100");
  env.push_back("DURUZAV_IRIV_ATTEMPTS=2");
  return env;
}

bool sameFile(const fs::path& path, const std::vector<std::uint8_t>& want) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return got == want;
}

// `get` of one 64 MiB session against the bare clients (see the top of the file).
int oneSession(launcherLink& launch, const std::vector<std::string>& programs, const std::string& bareGet) {
  constexpr std::size_t kSize = 64 * kMiB, kPiece = 64 * 1024;
  constexpr int kRounds = 11;
  ombrel::sim::Options options;
  options.pieceSize = kPiece;
  ombrel::sim::SessionFile f;
  f.name = "c_0001.xrz";
  f.data = sessionBytes(kSize, 7);
  options.sessions.push_back(f);
  auto started = ombrel::sim::Simulator::Start(std::move(options));
  if (!started) {
    std::fprintf(stderr, "get_all_bench: %s\n", started.error().c_str());
    return 2;
  }
  auto& sim = *started;
  const std::vector<std::string> env = programEnv(*sim);
  fs::path out = fs::temp_directory_path() / ("get_all_bench." + std::to_string(::getpid()));
  const std::string path = "1:/mem/" + f.name;
  const std::string device = "127.0.0.1:" + std::to_string(sim->TcpPort());
  const auto timeout = std::chrono::seconds(5);
  auto seconds = [](std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  };

  struct series {
    std::vector<double> toSaving, toBare;  // ratios to the saving and to the bare client, per round
    double peakMiB = 0;
  };
  bool ok = true;
  bool within = true;
  std::printf("get of one %zu MiB session in %zu KiB pieces at no delay, %d interleaved rounds, into %s\n",
              kSize / kMiB, kPiece / 1024, kRounds, out.parent_path().c_str());
  std::printf(
      "the anchor saves as the program does (a .part file written piece by piece, fsync, rename, fsync\n"
      "of the folder), started as the program is: %s\n"
      "the bare client beside it, in this process, writes nothing\n",
      bareGet.c_str());
  auto printRatios = [](const char* what, const std::vector<double>& ratios) {
    std::printf("    %.2f x %s (median; rounds", median(ratios), what);
    for (double r : ratios) std::printf(" %.2f", r);
    std::printf(")\n");
  };
  for (bool loaded : {false, true}) {
    std::vector<pid_t> load;
    if (loaded) load = ombrel::bench::startSpinners();
    std::vector<double> saving, bare;
    std::vector<series> of(programs.size());
    // The anchors run before the programs in one round and after them in
    // the next, so that a machine that speeds up or slows down over a round
    // weighs on both sides alike.
    for (int round = 0; round < kRounds; ++round) {
      double savingSeconds = 0, bareSeconds = 0;
      auto anchors = [&]() -> bool {
        fs::remove_all(out);
        fs::create_directories(out);
        launchResult result;
        if (!launch.run({bareGet, device, f.name, std::to_string(kSize), "5", out.string()}, env, result) ||
            result.spawnError != 0 || !WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0 ||
            !sameFile(out / f.name, f.data)) {
          std::fprintf(stderr, "get_all_bench: %s did not save the session (status %d)\n", bareGet.c_str(),
                       result.status);
          return false;
        }
        savingSeconds = result.seconds;
        auto t0 = std::chrono::steady_clock::now();
        std::size_t got = ombrel::bench::bareDownload(ombrel::net::kLoopback, sim->TcpPort(), path, kSize, timeout);
        bareSeconds = seconds(t0);
        if (got != kSize) {
          std::fprintf(stderr, "get_all_bench: the bare client received %zu bytes\n", got);
          return false;
        }
        return true;
      };
      std::vector<double> took(programs.size());
      auto runPrograms = [&]() -> bool {
        for (std::size_t p = 0; p < programs.size(); ++p) {
          fs::remove_all(out);
          std::vector<std::string> args = {programs[p], "--device", device, "get", f.name, "-o", out.string()};
          launchResult result;
          if (!launch.run(args, env, result) || result.spawnError != 0) {
            std::fprintf(stderr, "get_all_bench: cannot start %s\n", programs[p].c_str());
            return false;
          }
          if (!WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0 || !sameFile(out / f.name, f.data)) {
            std::printf("%s: get failed or saved other bytes (status %d)\n", programs[p].c_str(), result.status);
            ok = false;
          }
          took[p] = result.seconds;
          of[p].peakMiB = std::max(of[p].peakMiB, static_cast<double>(result.usage.ru_maxrss) / 1024.0);
        }
        return true;
      };
      const bool ran = round % 2 == 0 ? anchors() && runPrograms() : runPrograms() && anchors();
      if (!ran) return 2;
      saving.push_back(savingSeconds);
      bare.push_back(bareSeconds);
      for (std::size_t p = 0; p < programs.size(); ++p) {
        of[p].toSaving.push_back(took[p] / savingSeconds);
        of[p].toBare.push_back(took[p] / bareSeconds);
      }
    }
    const std::size_t spinners = load.size();
    ombrel::bench::endSpinners(load);
    std::printf("%s (%zu busy loops): saving bare client median %.3f s, bare client (no writing) median %.3f s\n",
                loaded ? "loaded" : "idle", spinners, median(saving), median(bare));
    for (std::size_t p = 0; p < programs.size(); ++p) {
      const series& s = of[p];
      std::printf("  %s: peak memory %.1f MiB, time\n", programs[p].c_str(), s.peakMiB);
      printRatios("the saving bare client", s.toSaving);
      printRatios("the bare client that writes nothing", s.toBare);
      if (p == 0) within = within && median(s.toSaving) <= 1.15 && s.peakMiB <= 16.0 + kProgramMiB;
    }
  }
  fs::remove_all(out);
  sim->Stop();
  std::printf("targets for %s: <= 1.15 x the saving bare client, <= %.0f MiB peak\n", programs[0].c_str(),
              16.0 + kProgramMiB);
  std::printf("%s\n", ok && within ? "PASS" : "FAIL");
  return ok && within ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool one = argc > 1 && std::string(argv[1]) == "--one";
  const int first = one ? 2 : 1;
  std::vector<std::string> programs;
  for (int i = first; i < argc; ++i) programs.emplace_back(argv[i]);
  if (programs.empty()) programs.push_back(ombrel::bench::defaultProgram());
  for (const std::string& program : programs) {
    if (!fs::exists(program)) {
      std::fprintf(stderr, "get_all_bench: %s not found; pass the ombrel-link program as an argument.\n",
                   program.c_str());
      return 2;
    }
  }
  const std::string program = programs[0];
  // The saving bare client, built beside this program.
  std::error_code noSelf;
  const std::string bareGet = (fs::read_symlink("/proc/self/exe", noSelf).parent_path() / "bare_get").string();
  if (one && !fs::exists(bareGet)) {
    std::fprintf(stderr, "get_all_bench: %s not found; build the target benchmarks.\n", bareGet.c_str());
    return 2;
  }

  launcherLink launch;
  if (!launch.start()) return 2;
  if (one) {
    int status = oneSession(launch, programs, bareGet);
    launch.end();
    return status;
  }

  // 200 MiB in sessions of 8 to 56 MiB.
  const std::size_t sizes[] = {8, 16, 24, 32, 40, 56, 24};
  ombrel::sim::Options options;
  options.pieceSize = 64 * 1024;
  std::size_t total = 0, largest = 0;
  std::uint32_t seed = 1;
  for (std::size_t mib : sizes) {
    ombrel::sim::SessionFile f;
    f.name = "b_" + std::to_string(1000 + seed) + ".xrz";
    f.data = sessionBytes(mib * kMiB, seed++);
    total += f.data.size();
    largest = std::max(largest, f.data.size());
    options.sessions.push_back(std::move(f));
  }
  const std::vector<ombrel::sim::SessionFile> expected = options.sessions;
  auto started = ombrel::sim::Simulator::Start(std::move(options));
  if (!started) {
    std::fprintf(stderr, "get_all_bench: %s\n", started.error().c_str());
    return 2;
  }
  auto& sim = *started;

  fs::path out = fs::temp_directory_path() / ("get_all_bench." + std::to_string(::getpid()));
  fs::remove_all(out);

  std::vector<std::string> args = {program, "--device",  "127.0.0.1:" + std::to_string(sim->TcpPort()), "get", "all",
                                   "-o",    out.string()};
  launchResult result;
  bool reported = launch.run(args, programEnv(*sim), result);
  launch.end();
  if (!reported || result.spawnError != 0) {
    std::fprintf(stderr, "get_all_bench: cannot start %s: %s\n", program.c_str(),
                 std::strerror(reported ? result.spawnError : EPIPE));
    return 2;
  }
  int status = result.status;
  struct rusage usage = result.usage;
  double seconds = result.seconds;
  sim->Stop();

  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) std::printf("ombrel-link get all failed (status %d)\n", status);
  for (const auto& f : expected) {
    if (!sameFile(out / f.name, f.data)) {
      std::printf("%s: the saved file differs from the logger's\n", f.name.c_str());
      ok = false;
    }
  }
  fs::remove_all(out);

  double peak = static_cast<double>(usage.ru_maxrss) * 1024.0 / kMiB;  // ru_maxrss is in KiB
  double limit = kProgramMiB + 16.0;
  std::printf("get all: %zu sessions, %.1f MiB in %.2f s (%.1f MiB/s)\n", expected.size(),
              static_cast<double>(total) / kMiB, seconds, static_cast<double>(total) / kMiB / seconds);
  std::printf(
      "peak memory of ombrel-link: %.1f MiB (limit %.1f MiB: the program and 16 MiB; largest session %.1f MiB)\n", peak,
      limit, static_cast<double>(largest) / kMiB);
  bool withinLimit = peak <= limit;
  std::printf("%s\n", ok && withinLimit ? "PASS" : "FAIL");
  return ok && withinLimit ? 0 : 1;
}

#endif
