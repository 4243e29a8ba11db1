// mychron-sim: the logger simulator as a program, for demos, scripts and the
// site's developers. It serves a folder of session files or generated ones on
// 127.0.0.1 only, prints its ports on one line, and runs until it is
// interrupted, its time is up, or (with --stdin) its standard input closes.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mychron-sim/paste.h"
#include "mychron-sim/simulator.h"

namespace {

using ombrel::sim::Faults;
using ombrel::sim::Model;
using ombrel::sim::Options;
using ombrel::sim::SessionFile;

constexpr const char* kUsageTop =
    "Usage: mychron-sim [options]\n"
    "\n"
    "Simulates a MyChron logger on 127.0.0.1: the frame protocol on TCP, the keepalive on UDP.\n"
    "At start it prints its ports on one line (mychron-sim: listening on 127.0.0.1 tcp PORT udp PORT),\n"
    "then two lines to paste into another terminal on this computer: the first starts Ombrel Link's\n"
    "bridge for the site (`serve`), the second its tray app, each pointed at the simulator by its\n"
    "TCP port (--device 127.0.0.1:PORT) and its keepalive port (DURUZAV_IRIV_KEEPALIVE_PORT). For\n"
    "the ports 40615 and 56324:\n"
    "\n";

constexpr const char* kUsage =
    "\n"
    "Use --port and --keepalive-port to keep the same ports from one run to the next.\n"
    "\n"
    "What it serves:\n"
    "  --dir DIR              the .xrz, .xrk and .drk files in DIR\n"
    "  --generate N           N generated sessions a_0001.xrz ... (the default is 5)\n"
    "  --seed N               seed of the generated sessions (default 1)\n"
    "  --list-file FILE       serve FILE's bytes as the session list\n"
    "  --no-header            list without a header row (the fixed 5S column order)\n"
    "  --no-list-size         leave the size column of the list empty\n"
    "  --model 5s|5           answer HELLO (and the keepalive) as a MyChron 5S (default) or a MyChron 5\n"
    "  --hello HEX            answer HELLO with this payload instead, e.g. 0000000006080000\n"
    "  --two-headers          announce sizes in two headers, the first saying 0\n"
    "  --piece-size N         bytes of file data per data frame (default 4096)\n"
    "  --delay-ms N           wait N ms before each header and piece (slow Wi-Fi)\n"
    "\n"
    "Where:\n"
    "  --port N               TCP port (default 0: a free one)\n"
    "  --keepalive-port N     UDP port (default 0: a free one)\n"
    "\n"
    "Faults (pieces of session files; counted per connection unless said otherwise):\n"
    "  --drop-after-pieces N  close the connection after N pieces\n"
    "  --drop-after-bytes N   close the connection after N file bytes\n"
    "  --drop-every-time      drop on every connection, not only the first\n"
    "  --stall-after-pieces N stop answering after N pieces, keeping the connection open\n"
    "  --stall-on-connect     stop answering at once (no HELLO reply)\n"
    "  --stall-every-time     stall on every connection, not only the first\n"
    "  --restart-on-resume    answer a resumed transfer from byte 0\n"
    "  --restart-every-ack    answer every acknowledgement from byte 0\n"
    "  --wrong-offset-at N    the Nth piece served names the wrong offset\n"
    "  --bad-checksum-at N    the Nth piece served has a wrong checksum\n"
    "  --garbage-at N         send noise instead of the Nth piece served\n"
    "  --refuse N             hang up on the first N connections at once\n"
    "  --keepalive-answers N  answer only the first N keepalives\n"
    "  --faults-on-list       count the session list's pieces too\n"
    "\n"
    "Running:\n"
    "  --for-seconds N        stop after N seconds\n"
    "  --stdin                stop when standard input closes\n"
    "  -q, --quiet            no line per event on standard error\n"
    "  -h, --help             this text\n";

std::atomic<bool> gStop{false};

extern "C" void onSignal(int) { gStop = true; }

bool parseCount(std::string_view text, std::size_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parseHex(std::string_view text, std::vector<std::uint8_t>& out) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

std::filesystem::path utf8Path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8Name(const std::filesystem::path& path) {
  std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

bool isSessionName(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot > 64) return false;
  for (std::size_t i = 0; i < dot; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == "xrz" || ext == "xrk" || ext == "drk";
}

bool readFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool loadDir(const std::string& dir, std::vector<SessionFile>& out) {
  std::error_code ec;
  std::filesystem::directory_iterator it(utf8Path(dir), ec), end;
  if (ec) {
    std::fprintf(stderr, "mychron-sim: cannot read the folder %s: %s.\n", dir.c_str(), ec.message().c_str());
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec)) continue;
    std::string name = utf8Name(it->path());
    if (!isSessionName(name)) continue;
    SessionFile s;
    s.name = name;
    if (!readFile(it->path(), s.data)) {
      std::fprintf(stderr, "mychron-sim: cannot read %s.\n", name.c_str());
      return false;
    }
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(), [](const SessionFile& a, const SessionFile& b) { return a.name < b.name; });
  return true;
}

std::vector<SessionFile> generate(std::size_t count, std::uint32_t seed) {
  static const char* const tracks[] = {"Lonato", "Franciacorta", "Adria Karting Raceway", "Genk", "Mariembourg"};
  static const char* const drivers[] = {"Alex", "Sam", "Robin"};
  std::vector<SessionFile> out;
  for (std::size_t i = 1; i <= count; ++i) {
    SessionFile s;
    char name[32];
    std::snprintf(name, sizeof name, "a_%04zu.xrz", i);
    s.name = name;
    // 400 KB to 1 MB of logger data: a few hundred KB once compressed.
    std::size_t inflated = 400000 + (i * 2654435761u + seed) % 600000;
    s.data = ombrel::sim::MakeSessionFile(s.name, inflated, seed);
    char date[16], hour[16];
    std::snprintf(date, sizeof date, "%02zu/05/2024", 10 + (i - 1) / 4 % 18);
    std::snprintf(hour, sizeof hour, "%02zu:%02zu:%02zu", 9 + (i - 1) % 4 * 2, (i * 17) % 60, (i * 29) % 60);
    s.date = date;
    s.hour = hour;
    s.driver = drivers[(i + seed) % 3];
    s.track = tracks[((i - 1) / 4 + seed) % 5];
    std::size_t laps = 8 + (i * 7 + seed) % 15;
    s.laps = std::to_string(laps);
    s.bestLapNumber = std::to_string(1 + (i * 5 + seed) % laps);
    char best[16];
    std::snprintf(best, sizeof best, "00:%02zu.%03zu", 48 + (i * 3 + seed) % 9, (i * 389 + seed * 7) % 1000);
    s.bestLap = best;
    out.push_back(std::move(s));
  }
  return out;
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "mychron-sim: %s\nRun mychron-sim --help for the options.\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string dir, listFile;
  std::size_t generateCount = 5, seed = 1, forSeconds = 0;
  bool generateGiven = false, noListSize = false, watchStdin = false, quiet = false;

  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    auto count = [&](std::size_t& out) {
      std::string v;
      return value(v) && parseCount(v, out);
    };
    std::size_t n = 0;
    std::string v;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsageTop, stdout);
      std::string example = ombrel::sim::PasteLines(40615, 56324);
      for (std::size_t at = 0; at < example.size();) {
        std::size_t end = example.find('\n', at);
        std::fputs(("  " + example.substr(at, end + 1 - at)).c_str(), stdout);
        at = end + 1;
      }
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--dir") {
      if (!value(dir)) return usageError("--dir needs a folder.");
    } else if (a == "--generate") {
      if (!count(generateCount)) return usageError("--generate needs a number.");
      generateGiven = true;
    } else if (a == "--seed") {
      if (!count(seed)) return usageError("--seed needs a number.");
    } else if (a == "--list-file") {
      if (!value(listFile)) return usageError("--list-file needs a file.");
    } else if (a == "--no-header") {
      options.listHeader = false;
    } else if (a == "--no-list-size") {
      noListSize = true;
    } else if (a == "--model") {
      if (!value(v) || (v != "5s" && v != "5S" && v != "5")) return usageError("--model takes 5s or 5.");
      options.model = v == "5" ? Model::MyChron5 : Model::MyChron5S;
    } else if (a == "--hello") {
      std::vector<std::uint8_t> payload;
      if (!value(v) || !parseHex(v, payload)) return usageError("--hello needs the payload in hexadecimal.");
      options.helloReply = payload;
    } else if (a == "--two-headers") {
      options.twoHeaderSize = true;
    } else if (a == "--piece-size") {
      if (!count(n) || n == 0 || n > 4194300) return usageError("--piece-size takes 1 to 4194300 bytes.");
      options.pieceSize = n;
    } else if (a == "--delay-ms") {
      if (!count(n)) return usageError("--delay-ms needs a number.");
      options.faults.pieceDelay = std::chrono::milliseconds(n);
    } else if (a == "--port" || a == "--keepalive-port") {
      if (!count(n) || n > 65535) return usageError(a + " takes a port number from 0 to 65535.");
      (a == "--port" ? options.tcpPort : options.keepalivePort) = static_cast<std::uint16_t>(n);
    } else if (a == "--drop-after-pieces") {
      if (!count(n)) return usageError(a + " needs a number.");
      options.faults.dropAfterPieces = n;
    } else if (a == "--drop-after-bytes") {
      if (!count(n)) return usageError(a + " needs a number.");
      options.faults.dropAfterBytes = n;
    } else if (a == "--drop-every-time") {
      options.faults.dropEveryTime = true;
    } else if (a == "--stall-after-pieces") {
      if (!count(n)) return usageError(a + " needs a number.");
      options.faults.stallAfterPieces = n;
    } else if (a == "--stall-on-connect") {
      options.faults.stallOnConnect = true;
    } else if (a == "--stall-every-time") {
      options.faults.stallEveryTime = true;
    } else if (a == "--restart-on-resume") {
      options.faults.restartOnResume = true;
    } else if (a == "--restart-every-ack") {
      options.faults.restartEveryAck = true;
    } else if (a == "--wrong-offset-at") {
      if (!count(n) || n == 0) return usageError(a + " needs a piece number from 1.");
      options.faults.wrongOffsetAtPiece = n;
    } else if (a == "--bad-checksum-at") {
      if (!count(n) || n == 0) return usageError(a + " needs a piece number from 1.");
      options.faults.badChecksumAtPiece = n;
    } else if (a == "--garbage-at") {
      if (!count(n) || n == 0) return usageError(a + " needs a piece number from 1.");
      options.faults.garbageAtPiece = n;
    } else if (a == "--refuse") {
      if (!count(n) || n > 1000000) return usageError(a + " needs a number.");
      options.faults.refuseConnections = static_cast<int>(n);
    } else if (a == "--keepalive-answers") {
      if (!count(n) || n > 1000000000) return usageError(a + " needs a number.");
      options.faults.keepaliveAnswers = static_cast<int>(n);
    } else if (a == "--faults-on-list") {
      options.faults.onList = true;
    } else if (a == "--for-seconds") {
      if (!count(forSeconds) || forSeconds == 0) return usageError("--for-seconds needs a number above 0.");
    } else if (a == "--stdin") {
      watchStdin = true;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else {
      return usageError("unknown option " + a + ".");
    }
  }
  if (!dir.empty() && generateGiven) return usageError("--dir and --generate do not go together.");

  if (!dir.empty()) {
    if (!loadDir(dir, options.sessions)) return 1;
  } else {
    options.sessions = generate(generateCount, static_cast<std::uint32_t>(seed));
  }
  if (noListSize) {
    for (SessionFile& s : options.sessions) s.listSize = false;
  }
  if (!listFile.empty()) {
    std::vector<std::uint8_t> raw;
    if (!readFile(utf8Path(listFile), raw)) {
      std::fprintf(stderr, "mychron-sim: cannot read %s.\n", listFile.c_str());
      return 1;
    }
    options.rawList = std::string(raw.begin(), raw.end());
  }
  if (!quiet) {
    options.log = [](const std::string& line) { std::fprintf(stderr, "mychron-sim: %s\n", line.c_str()); };
    for (const SessionFile& s : options.sessions) {
      std::fprintf(stderr, "mychron-sim: serving %s (%zu bytes)\n", s.name.c_str(), s.data.size());
    }
  }

  auto sim = ombrel::sim::Simulator::Start(std::move(options));
  if (!sim) {
    std::fprintf(stderr, "mychron-sim: %s\n", sim.error().c_str());
    return 1;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::printf("mychron-sim: listening on 127.0.0.1 tcp %u udp %u\n", static_cast<unsigned>((*sim)->TcpPort()),
              static_cast<unsigned>((*sim)->KeepalivePort()));
  std::fputs(ombrel::sim::PasteLines((*sim)->TcpPort(), (*sim)->KeepalivePort()).c_str(), stdout);
  std::fflush(stdout);

  if (watchStdin) {
    // Left blocked in its read when the program ends another way; the
    // process ends with _Exit below, so nothing waits for it.
    std::thread([] {
      char buf[256];
      while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
      }
      gStop = true;
    }).detach();
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(forSeconds);
  while (!gStop && (forSeconds == 0 || std::chrono::steady_clock::now() < deadline)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  (*sim)->Stop();
  if (!quiet) std::fprintf(stderr, "mychron-sim: stopped\n");
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
