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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Ends just before the example, which printHelp fills in from PasteLines. The two ports named in
// the last line must stay the ones printHelp passes.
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

constexpr const char* kUsageIntro =
    "\n"
    "Use --port and --keepalive-port to keep the same ports from one run to the next.\n";

// Set by the signal handler or by the thread that watches standard input, and polled by main's
// waiting loop. It only ever goes from false to true.
std::atomic<bool> gStop{false};

// Does no more than set the flag, because very little else is allowed inside a signal handler;
// main does the actual stopping.
extern "C" void onSignal(int) { gStop = true; }

// Takes plain decimal digits only: from_chars accepts no leading space or plus sign, and no minus
// for an unsigned type. "12x" fails because the parse ends before the text does, and a number too
// large for size_t fails with an error code. After "12x", out already holds 12, so callers must
// not use it when the result is false.
bool parseCount(std::string_view text, std::size_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Spaces, colons and dashes are dropped wherever they stand, so "00:06-08" and "000608" give the
// same three bytes. An odd number of digits is refused, and out is left untouched by any refusal.
// Text without digits succeeds with an empty payload.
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
    // stoi cannot throw here: both characters were checked to be hex digits, and two of them make
    // at most 255.
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// Goes through u8string so that the bytes are read as UTF-8 on each platform. A path made from a
// plain std::string would use the native narrow encoding, which on Windows can be another code
// page.
std::filesystem::path utf8Path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8Name(const std::filesystem::path& path) {
  std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

// Splits at the last dot and wants 1 to 64 ASCII-style name characters before it, so "a_0001.XRZ"
// passes, while ".xrz" and "a.b.xrz" do not, the latter because its stem still holds a dot. The
// extension is compared in lower case.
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

// Subfolders and files with other names are passed over without a word, but one session file that
// cannot be opened fails the whole load. A folder without any session files is accepted and gives
// an empty list.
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
  // A directory is listed in no fixed order. Sorting by name makes the session list the same from
  // run to run, and gives the N of --empty-session a stable meaning.
  std::sort(out.begin(), out.end(), [](const SessionFile& a, const SessionFile& b) { return a.name < b.name; });
  return true;
}

// Everything is computed from the session's number i and the seed, with no clock or random source,
// so the same seed gives the same sessions each time. A larger count only adds sessions at the end
// and leaves the earlier ones as they were.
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
    // Four sessions share a day: numbers 1 to 4 fall on the 10th, 5 to 8 on the 11th. The
    // remainder by 18 keeps the day between 10 and 27, so it is a valid date however many sessions
    // are asked for.
    std::snprintf(date, sizeof date, "%02zu/05/2024", 10 + (i - 1) / 4 % 18);
    // The hour steps through 9, 11, 13 and 15 within a day, so its sessions are in time order; the
    // first one starts at 09:17:29.
    std::snprintf(hour, sizeof hour, "%02zu:%02zu:%02zu", 9 + (i - 1) % 4 * 2, (i * 17) % 60, (i * 29) % 60);
    s.date = date;
    s.hour = hour;
    s.driver = drivers[(i + seed) % 3];
    // Uses the same division by 4 as the date, so all sessions of one day are on one track.
    s.track = tracks[((i - 1) / 4 + seed) % 5];
    // Gives 8 to 22 laps, never zero, which the remainder by laps below relies on. With i = 1 and
    // seed = 1 there are 8 + 8 = 16 laps, and the best one is number 1 + 6 % 16 = 7, within the
    // session.
    std::size_t laps = 8 + (i * 7 + seed) % 15;
    s.laps = std::to_string(laps);
    s.bestLapNumber = std::to_string(1 + (i * 5 + seed) % laps);
    char best[16];
    // The seconds run from 48 to 56. With i = 1 and seed = 1 the time is 00:52.396.
    std::snprintf(best, sizeof best, "00:%02zu.%03zu", 48 + (i * 3 + seed) % 9, (i * 389 + seed * 7) % 1000);
    s.bestLap = best;
    out.push_back(std::move(s));
  }
  return out;
}

// What the command line sets: the simulator's options and the program's own.
struct settings {
  Options sim;
  std::string dir, listFile;
  // A forSeconds of 0 means no time limit; the option itself accepts only 1 and up, so 0 cannot be
  // asked for by mistake.
  std::size_t generateCount = 5, seed = 1, forSeconds = 0;
  // generateGiven tells an explicit --generate 5 from the default of 5, so that main can refuse it
  // together with --dir.
  bool generateGiven = false, noListSize = false, wrongListSize = false, watchStdin = false, quiet = false;
  std::size_t emptySession = 0;  // 1 and up: that session is sent empty; 0: none
};

// Takes an option's value into the settings; returns false for a value it
// does not take.
using setter = std::function<bool(settings&, const std::string& value)>;

// One row of the options: its names ("-q, --quiet"), the value it takes
// ("" for a switch), its line of help, what it sets, and the message for a
// missing or bad value. A row without names is a heading of the help.
struct optionRow {
  std::string names, value, help;
  // Empty in headings and in the --help row. Calling an empty std::function throws, so main
  // answers --help before it looks up a row, and names() matches no heading.
  setter set;
  // Left empty for switches, whose setter always succeeds and which have no value to miss.
  std::string bad;
};

// A switch: sets what `on` sets.
setter flag(std::function<void(settings&)> on) {
  // The function is captured by value because the setter is kept in the options table long after
  // this call has returned.
  return [on](settings& s, const std::string&) {
    on(s);
    return true;
  };
}

// Any text, kept in `field`.
setter text(std::string settings::*field) {
  return [field](settings& s, const std::string& v) {
    s.*field = v;
    return true;
  };
}

// A whole number from `low` to `high`, handed to `put`.
setter count(std::size_t low, std::size_t high, std::function<void(settings&, std::size_t)> put) {
  return [=](settings& s, const std::string& v) {
    std::size_t n = 0;
    // Both limits are included. A refused value leaves the settings as they were, since put runs
    // only after the check.
    if (!parseCount(v, n) || n < low || n > high) return false;
    put(s, n);
    return true;
  };
}

// For options without an upper limit of their own; a number beyond size_t is already refused by
// parseCount.
constexpr std::size_t kAny = SIZE_MAX;

const std::vector<optionRow>& optionRows() {
  // The one table behind both the parser and the help, so a new option needs only a row here, and
  // the rows' order is the order of the help. It is built on the first call and lives until the
  // process ends, so references and iterators into it stay valid.
  static const std::vector<optionRow> rows = {
      {"", "", "What it serves:", {}, ""},
      {"--dir", "DIR", "the .xrz, .xrk and .drk files in DIR", text(&settings::dir), "--dir needs a folder."},
      {"--generate", "N", "N generated sessions a_0001.xrz ... (the default is 5)",
       count(0, kAny,
             [](settings& s, std::size_t n) {
               s.generateCount = n;
               s.generateGiven = true;
             }),
       "--generate needs a number."},
      {"--seed", "N", "seed of the generated sessions (default 1)",
       count(0, kAny, [](settings& s, std::size_t n) { s.seed = n; }), "--seed needs a number."},
      {"--list-file", "FILE", "serve FILE's bytes as the session list", text(&settings::listFile),
       "--list-file needs a file."},
      {"--no-header", "", "list without a header row (the fixed 5S column order)",
       flag([](settings& s) { s.sim.listHeader = false; }), ""},
      {"--no-list-size", "", "leave the size column of the list empty", flag([](settings& s) { s.noListSize = true; }),
       ""},
      {"--wrong-list-size", "", "list every size one byte larger than the file sent",
       flag([](settings& s) { s.wrongListSize = true; }), ""},
      {"--empty-session", "N", "send the Nth session of the list as an empty file (its size still listed)",
       count(1, kAny, [](settings& s, std::size_t n) { s.emptySession = n; }),
       "--empty-session needs a session number from 1."},
      {"--model", "5s|5", "answer HELLO (and the keepalive) as a MyChron 5S (default) or a MyChron 5",
       [](settings& s, const std::string& v) {
         if (v != "5s" && v != "5S" && v != "5") return false;
         s.sim.model = v == "5" ? Model::MyChron5 : Model::MyChron5S;
         return true;
       },
       "--model takes 5s or 5."},
      {"--hello", "HEX", "answer HELLO with this payload instead, e.g. 0000000006080000",
       [](settings& s, const std::string& v) {
         // Parsed into a local first, so that the reply is set only from a payload that was read
         // in full.
         std::vector<std::uint8_t> payload;
         if (!parseHex(v, payload)) return false;
         s.sim.helloReply = payload;
         return true;
       },
       "--hello needs the payload in hexadecimal."},
      {"--two-headers", "", "announce sizes in two headers, the first saying 0",
       flag([](settings& s) { s.sim.twoHeaderSize = true; }), ""},
      {"--piece-size", "N", "bytes of file data per data frame (default 4096)",
       count(1, 4194300, [](settings& s, std::size_t n) { s.sim.pieceSize = n; }),
       "--piece-size takes 1 to 4194300 bytes."},
      {"--delay-ms", "N", "wait N ms before each header and piece (slow Wi-Fi)",
       count(0, kAny, [](settings& s, std::size_t n) { s.sim.faults.pieceDelay = std::chrono::milliseconds(n); }),
       "--delay-ms needs a number."},
      {"", "", "Where:", {}, ""},
      {"--port", "N", "TCP port (default 0: a free one)",
       count(0, 65535, [](settings& s, std::size_t n) { s.sim.tcpPort = static_cast<std::uint16_t>(n); }),
       "--port takes a port number from 0 to 65535."},
      {"--keepalive-port", "N", "UDP port (default 0: a free one)",
       count(0, 65535, [](settings& s, std::size_t n) { s.sim.keepalivePort = static_cast<std::uint16_t>(n); }),
       "--keepalive-port takes a port number from 0 to 65535."},
      {"", "", "Faults (pieces of session files; counted per connection unless said otherwise):", {}, ""},
      {"--drop-after-pieces", "N", "close the connection after N pieces",
       count(0, kAny, [](settings& s, std::size_t n) { s.sim.faults.dropAfterPieces = n; }),
       "--drop-after-pieces needs a number."},
      {"--drop-after-bytes", "N", "close the connection after N file bytes",
       count(0, kAny, [](settings& s, std::size_t n) { s.sim.faults.dropAfterBytes = n; }),
       "--drop-after-bytes needs a number."},
      {"--drop-every-time", "", "drop on every connection, not only the first",
       flag([](settings& s) { s.sim.faults.dropEveryTime = true; }), ""},
      {"--stall-after-pieces", "N", "stop answering after N pieces, keeping the connection open",
       count(0, kAny, [](settings& s, std::size_t n) { s.sim.faults.stallAfterPieces = n; }),
       "--stall-after-pieces needs a number."},
      {"--stall-on-connect", "", "stop answering at once (no HELLO reply)",
       flag([](settings& s) { s.sim.faults.stallOnConnect = true; }), ""},
      {"--stall-every-time", "", "stall on every connection, not only the first",
       flag([](settings& s) { s.sim.faults.stallEveryTime = true; }), ""},
      {"--restart-on-resume", "", "answer a resumed transfer from byte 0",
       flag([](settings& s) { s.sim.faults.restartOnResume = true; }), ""},
      {"--restart-every-ack", "", "answer every acknowledgement from byte 0",
       flag([](settings& s) { s.sim.faults.restartEveryAck = true; }), ""},
      {"--wrong-offset-at", "N", "the Nth piece served names the wrong offset",
       count(1, kAny, [](settings& s, std::size_t n) { s.sim.faults.wrongOffsetAtPiece = n; }),
       "--wrong-offset-at needs a piece number from 1."},
      {"--bad-checksum-at", "N", "the Nth piece served has a wrong checksum",
       count(1, kAny, [](settings& s, std::size_t n) { s.sim.faults.badChecksumAtPiece = n; }),
       "--bad-checksum-at needs a piece number from 1."},
      {"--garbage-at", "N", "send noise instead of the Nth piece served",
       count(1, kAny, [](settings& s, std::size_t n) { s.sim.faults.garbageAtPiece = n; }),
       "--garbage-at needs a piece number from 1."},
      {"--refuse", "N", "hang up on the first N connections at once",
       count(0, 1000000, [](settings& s, std::size_t n) { s.sim.faults.refuseConnections = static_cast<int>(n); }),
       "--refuse needs a number."},
      {"--keepalive-answers", "N", "answer only the first N keepalives",
       count(0, 1000000000, [](settings& s, std::size_t n) { s.sim.faults.keepaliveAnswers = static_cast<int>(n); }),
       "--keepalive-answers needs a number."},
      {"--faults-on-list", "", "count the session list's pieces too",
       flag([](settings& s) { s.sim.faults.onList = true; }), ""},
      {"", "", "Running:", {}, ""},
      {"--for-seconds", "N", "stop after N seconds",
       count(1, kAny, [](settings& s, std::size_t n) { s.forSeconds = n; }), "--for-seconds needs a number above 0."},
      {"--stdin", "", "stop when standard input closes", flag([](settings& s) { s.watchStdin = true; }), ""},
      {"-q, --quiet", "", "no line per event on standard error", flag([](settings& s) { s.quiet = true; }), ""},
      {"-h, --help", "", "this text", {}, ""},
  };
  return rows;
}

// Whether `arg` is one of the row's names.
bool names(const optionRow& row, std::string_view arg) {
  // Walks the names one by one: for "-q, --quiet" it compares "-q", skips the comma and space,
  // then compares "--quiet". With no comma left, substr takes the rest and the loop ends. A
  // heading has no names, so even an empty argument does not match it.
  std::string_view all = row.names;
  while (!all.empty()) {
    std::size_t comma = all.find(", ");
    if (all.substr(0, comma) == arg) return true;
    all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 2);
  }
  return false;
}

// The help: what it does, the lines to paste for an example pair of ports,
// then the options' table.
void printHelp() {
  std::fputs(kUsageTop, stdout);
  std::string example = ombrel::sim::PasteLines(40615, 56324);
  for (std::size_t at = 0; at < example.size();) {
    // Takes each line with its newline, to indent it by two spaces. This relies on PasteLines
    // ending its last line with a newline: for npos, end + 1 wraps to 0 and the loop would start
    // over.
    std::size_t end = example.find('\n', at);
    std::fputs(("  " + example.substr(at, end + 1 - at)).c_str(), stdout);
    at = end + 1;
  }
  std::string text = kUsageIntro;
  for (const optionRow& row : optionRows()) {
    if (row.names.empty()) {
      text += "\n" + row.help + "\n";
      continue;
    }
    std::string left = row.names + (row.value.empty() ? "" : " " + row.value);
    // Pads names and value to 23 characters so the help texts line up: "--port N" has 8 and gets
    // 15 spaces. Anything of 23 or more still gets one space, so the columns cannot run together.
    left.append(left.size() < 23 ? 23 - left.size() : 1, ' ');
    text += "  " + left + row.help + "\n";
  }
  std::fputs(text.c_str(), stdout);
}

// Returns 2, the exit code for a mistake on the command line; a file that cannot be read or a
// simulator that does not start gives 1.
int usageError(const std::string& message) {
  std::fprintf(stderr, "mychron-sim: %s\nRun mychron-sim --help for the options.\n", message.c_str());
  return 2;
}

}  // namespace

// Works in a fixed order: read all options, load or generate the sessions, change them as asked,
// start the simulator, then wait for a reason to stop. Nothing is loaded or opened until the whole
// command line has been accepted.
int main(int argc, char** argv) {
  settings set;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Acts as soon as it is reached, so later arguments are not checked, while a bad option before
    // it is reported first.
    if (a == "-h" || a == "--help") {
      printHelp();
      return 0;
    }
    const auto& rows = optionRows();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const optionRow& r) { return names(r, a); });
    if (row == rows.end()) return usageError("unknown option " + a + ".");
    std::string value;
    if (!row->value.empty()) {
      if (i + 1 >= args.size()) return usageError(row->bad);
      // The next argument is the value whatever it looks like: "--dir --quiet" names a folder
      // called --quiet. When an option is repeated, the last value wins.
      value = args[++i];
    }
    if (!row->set(set, value)) return usageError(row->bad);
  }
  if (!set.dir.empty() && set.generateGiven) return usageError("--dir and --generate do not go together.");

  Options& options = set.sim;
  const std::string& dir = set.dir;
  const std::string& listFile = set.listFile;
  const std::size_t forSeconds = set.forSeconds;
  const bool quiet = set.quiet;
  if (!dir.empty()) {
    if (!loadDir(dir, options.sessions)) return 1;
  } else {
    // Only the low 32 bits of the seed are used.
    options.sessions = generate(set.generateCount, static_cast<std::uint32_t>(set.seed));
  }
  // Must come before the indexing below, which uses N - 1. With five sessions, 6 is refused; with
  // none, any N is.
  if (set.emptySession > options.sessions.size()) {
    return usageError("--empty-session " + std::to_string(set.emptySession) + " names no session: there are " +
                      std::to_string(options.sessions.size()) + ".");
  }
  // With both options given, the empty size column wins: MakeSessionList writes a listed size only
  // when listSize is true.
  for (SessionFile& s : options.sessions) {
    if (set.wrongListSize) s.listedSize = s.data.size() + 1;
    if (set.noListSize) s.listSize = false;
  }
  if (set.emptySession > 0) {
    SessionFile& s = options.sessions[set.emptySession - 1];
    // Keeps the real size before the data goes, since the list would otherwise fall back to the
    // emptied data and show 0. A size already set by --wrong-list-size stays: a session of 1000
    // bytes is then listed as 1001. This block must therefore follow the loop above.
    if (!s.listedSize) s.listedSize = s.data.size();
    s.data.clear();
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
    // Events go to standard error, so that standard output carries only the ports and the lines to
    // paste, which a script can read without sorting them out.
    options.log = [](const std::string& line) { std::fprintf(stderr, "mychron-sim: %s\n", line.c_str()); };
    for (const SessionFile& s : options.sessions) {
      std::fprintf(stderr, "mychron-sim: serving %s (%zu bytes)\n", s.name.c_str(), s.data.size());
    }
  }

  // The options are moved into the simulator and must not be read after this. The ports are asked
  // of the simulator from here on, because a requested port of 0 is replaced by a free one.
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
  // Standard output is usually buffered in full when it is a pipe. Without the flush, a script
  // waiting for the ports would get nothing while the program runs.
  std::fflush(stdout);

  if (set.watchStdin) {
    // Left blocked in its read when the program ends another way; the
    // process ends with _Exit below, so nothing waits for it.
    std::thread([] {
      char buf[256];
      // What arrives is thrown away; fread returns 0 only at the end of input or on an error, and
      // both count as closed. The thread captures nothing and touches only the global flag, so it
      // cannot outlive any local of main that it uses.
      while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
      }
      gStop = true;
    }).detach();
  }
  // A steady clock keeps the running time right when the system time is changed. With forSeconds
  // at 0 the deadline is already past, which is why the loop tests for 0 first.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(forSeconds);
  while (!gStop && (forSeconds == 0 || std::chrono::steady_clock::now() < deadline)) {
    // Polling lets a signal handler end the wait by setting a flag alone; a stop is noticed after
    // about 50 ms at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  (*sim)->Stop();
  if (!quiet) std::fprintf(stderr, "mychron-sim: stopped\n");
  // _Exit writes out no buffered output and runs no destructors, so the streams are flushed by
  // hand and the simulator is stopped explicitly beforehand.
  std::fflush(stdout);
  std::fflush(stderr);
  // A normal exit also cleans up the C streams and could wait on standard input, which the
  // watching thread may still hold in its blocked read.
  std::_Exit(0);
}
