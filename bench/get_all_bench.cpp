// `get all` of 200 MiB of sessions from the in-process simulator, run as a
// child process so that its peak memory can be read from the kernel. The
// child may hold at most 1.1 times the largest session plus 16 MiB.
//
//   get_all_bench [PATH_TO_OMBREL_LINK]   (default: ../ombrel-link beside this program)
//
// Prints the time, the throughput and the peak resident size; exits 1 when
// the memory bound is broken or a saved file differs.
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
#include "child_program.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMiB = 1024 * 1024;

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

[[noreturn]] void launcher(int in, int out) {
  std::vector<std::string> args = receiveStrings(in);
  std::vector<std::string> env = receiveStrings(in);
  launchResult result;
  if (args.empty()) _exit(1);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  result.spawnError = ombrel::bench::spawnChild(args, env, pid);
  if (result.spawnError == 0) {
    while (::wait4(pid, &result.status, 0, &result.usage) < 0 && errno == EINTR) {
    }
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  writeAll(out, &result, sizeof result);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : ombrel::bench::defaultProgram();
  if (!fs::exists(program)) {
    std::fprintf(stderr, "get_all_bench: %s not found; pass the ombrel-link program as the first argument.\n",
                 program.c_str());
    return 2;
  }

  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) return 2;
  pid_t launcherPid = ::fork();
  if (launcherPid < 0) return 2;
  if (launcherPid == 0) {
    ::close(down[1]);
    ::close(up[0]);
    launcher(down[0], up[1]);
  }
  ::close(down[0]);
  ::close(up[1]);
  const int toLauncher = down[1], fromLauncher = up[0];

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
  std::vector<std::string> env = ombrel::bench::environmentWithoutLink();
  env.push_back("DURUZAV_IRIV_KEEPALIVE_PORT=" + std::to_string(sim->KeepalivePort()));
  env.push_back("DURUZAV_IRIV_TIMEOUT_MS=10000");
  env.push_back("DURUZAV_IRIV_RETRY_DELAY_MS=100");
  env.push_back("DURUZAV_IRIV_ATTEMPTS=2");
  sendStrings(toLauncher, args);
  sendStrings(toLauncher, env);
  launchResult result;
  bool reported = readAll(fromLauncher, &result, sizeof result);
  ::waitpid(launcherPid, nullptr, 0);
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
    std::ifstream in(out / f.name, std::ios::binary);
    std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (got != f.data) {
      std::printf("%s: the saved file differs from the logger's\n", f.name.c_str());
      ok = false;
    }
  }
  fs::remove_all(out);

  double peak = static_cast<double>(usage.ru_maxrss) * 1024.0 / kMiB;  // ru_maxrss is in KiB
  double limit = 1.1 * static_cast<double>(largest) / kMiB + 16.0;
  std::printf("get all: %zu sessions, %.1f MiB in %.2f s (%.1f MiB/s)\n", expected.size(),
              static_cast<double>(total) / kMiB, seconds, static_cast<double>(total) / kMiB / seconds);
  std::printf("peak memory of ombrel-link: %.1f MiB (limit %.1f MiB: 1.1 x largest session %.1f MiB + 16 MiB)\n", peak,
              limit, static_cast<double>(largest) / kMiB);
  bool withinLimit = peak <= limit;
  std::printf("%s\n", ok && withinLimit ? "PASS" : "FAIL");
  return ok && withinLimit ? 0 : 1;
}

#endif
