#include "diagnose/diagnose.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <memory>
#include <span>
#include <filesystem>
#include <fstream>
#include <utility>

#include "diagnose/os_description.h"
#include "link/console_text.h"
#include "link/device.h"
#include "link/frame.h"
#include "link/interfaces.h"
#include "link/keepalive.h"
#include "link/mychron.h"
#include "link/product.h"
#include "link/sessions.h"
#include "link/text.h"
#include "link/transfer.h"
#include "link/wording.h"

namespace ombrel::diagnose {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoVerdict = "Result: see the report.";

std::optional<bool> okIf(bool condition) { return condition; }

fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string textOf(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

Diagnose::Diagnose(link::Config c, const link::Surroundings& around) : config(std::move(c)), around_(around) {}

Diagnose NewDiagnose(const link::Config& config, const link::Surroundings& around) { return Diagnose(config, around); }

void Diagnose::add(std::string line) {
  if (Echo && Out != nullptr) {
    // The command shows each line the moment it is known, also through a
    // pipe; WriteText flushes.
    link::WriteText(Out, line + "\n");
  }
  Lines.push_back(std::move(line));
}

void Diagnose::say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string line = link::VSprintf(format, args);
  va_end(args);
  add(std::move(line));
}

void Diagnose::detail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string line = "        " + link::VSprintf(format, args);
  va_end(args);
  add(std::move(line));
}

void Diagnose::step(int number, const std::string& title, std::optional<bool> flag, const std::string& text) {
  const char* marker = !flag ? "NOTE" : (*flag ? "OK  " : "FAIL");
  say("%d. %s", number, title.c_str());
  say("   %s %s", marker, text.c_str());
}

std::string Diagnose::Verdict() const {
  for (auto it = Lines.rbegin(); it != Lines.rend(); ++it) {
    if (it->starts_with("Result:")) return *it;
  }
  return kNoVerdict;
}

std::string UTCStamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto secs = floor<seconds>(when);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{secs - day};
  return link::Sprintf("%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                       static_cast<long long>(hms.seconds().count()));
}

std::string ReportFileName(const std::tm& local) {
  return link::Sprintf("%s-diagnose-%04d%02d%02d-%02d%02d%02d.txt", std::string(link::AppName).c_str(),
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                       local.tm_sec);
}

SavedReport Diagnose::SaveReport(const std::string& folder, const std::tm& local) const {
  SavedReport result;
  fs::path dir = pathOf(folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    result.Error = ec;
    result.Message = folder + ": " + ec.message();
    return result;
  }

  fs::path file = dir / pathOf(ReportFileName(local));
  result.Path = textOf(file);

  std::string content;
  for (const std::string& line : Lines) {
    content += line;
    content += "\r\n";
  }

  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) {
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
  }
  if (!out) {
    int e = errno != 0 ? errno : EIO;
    result.Error = std::error_code(e, std::generic_category());
    result.Message = result.Path + ": " + result.Error.message();
  }
  return result;
}

bool Diagnose::finish(const std::string& stoppedAt) {
  add(std::string());
  if (stoppedAt.empty()) {
    say("Result: everything Ombrel Link needs works with this MyChron.");
    return true;
  }
  std::string reason = " The advice under that step says what to try next.";
  if (failedAt == "1") {
    reason =
        link::Sprintf(" Step 1 is the likely reason: %s is not on the MyChron's Wi-Fi.", around_.Words.Machine.c_str());
  }
  say("Result: stopped at step %s.%s", stoppedAt.c_str(), reason.c_str());
  return false;
}

bool Diagnose::finishStopped(int number) {
  stoppedByUser_ = true;
  add(std::string());
  say("Result: stopped from the Ombrel Link menu at step %d.", number);
  return false;
}

bool Diagnose::Run() {
  stoppedByUser_ = false;
  return runSteps();
}

namespace {

std::string chunkWord(std::int64_t n) { return n == 1 ? "chunk" : "chunks"; }

double millisecondsOf(link::Duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000.0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::span<const std::uint8_t> firstBytes(std::span<const std::uint8_t> data, std::size_t n) {
  return data.first(data.size() < n ? data.size() : n);
}

// The first three dot-separated parts of the host (all of them when it has
// fewer): 10.0.0 for 10.0.0.1.
std::string networkPrefix(const std::string& host) {
  std::string out;
  std::size_t start = 0;
  for (int part = 0; part < 3; ++part) {
    std::size_t dot = host.find('.', start);
    if (part > 0) out += '.';
    if (dot == std::string::npos) {
      out += host.substr(start);
      break;
    }
    out += host.substr(start, dot - start);
    start = dot + 1;
  }
  return out;
}

// The session the test download takes: the least Bytes, a session without a
// size counting as larger than any size; the first in list order among equals.
// A name too long for the file request is passed over (the logger would be
// asked for another file); null when every name is.
const link::SessionInfo* smallest(const std::vector<link::SessionInfo>& sessions) {
  const link::SessionInfo* best = nullptr;
  for (const link::SessionInfo& s : sessions) {
    if (!link::NameFitsRequest(s.Name)) continue;
    if (best == nullptr || (s.Bytes && (!best->Bytes || *s.Bytes < *best->Bytes))) best = &s;
  }
  return best;
}

// The session with the largest Sequence; the first in list order among equals.
const link::SessionInfo& newest(const std::vector<link::SessionInfo>& sessions) {
  const link::SessionInfo* best = &sessions.front();
  for (const link::SessionInfo& s : sessions) {
    if (s.Sequence() > best->Sequence()) best = &s;
  }
  return *best;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

bool Diagnose::runSteps() {
  const link::Words& words = around_.Words;
  // Advice in this report never sends its reader to run the check again.
  link::Words advising = around_.Words;
  advising.Diagnose.clear();
  const std::string& host = config.DeviceHost;

  say("Ombrel Link diagnose");
  say("%s %s, %s, %s", words.Runner.c_str(), std::string(link::Version).c_str(), OSDescription().c_str(),
      UTCStamp(Now()).c_str());
  say("Logger address: %s, TCP %lld, keepalive UDP %lld%s", host.c_str(), static_cast<long long>(config.TCPPort),
      static_cast<long long>(config.KeepalivePort), config.Overridden ? " (overridden)" : "");
  add(std::string());

  // Step 1: this computer on the logger's network.
  if (stopAsked()) return finishStopped(1);
  {
    std::string title = link::Capitalize(words.Machine) + " on the MyChron's network";
    std::vector<link::localAddress> addresses = *around_.Interfaces->List();
    link::deviceNetworkMatch match = link::matchDeviceNetwork(host, addresses);
    if (match.Found) {
      onDeviceNetwork = true;
      step(1, title, true, link::Sprintf("%s on %s.", match.Address.c_str(), match.Interface.c_str()));
    } else if (config.Overridden) {
      step(1, title, std::nullopt, "Skipped: the logger address was overridden to " + host + ".");
    } else {
      step(1, title, false,
           link::Sprintf("No %s.x address, so %s is not on the MyChron's Wi-Fi.", networkPrefix(host).c_str(),
                         words.Machine.c_str()));
      std::vector<std::string> listed;
      bool linkLocal = false;
      for (const link::localAddress& a : addresses) {
        listed.push_back(link::Sprintf("%s (%s)", a.Address.c_str(), a.Interface.c_str()));
        if (a.Address.starts_with("169.254.")) linkLocal = true;
      }
      detail("Addresses %s has: %s.", words.Machine.c_str(), listed.empty() ? "none" : joined(listed, ", ").c_str());
      if (linkLocal) detail("An address starting 169.254 means a network was joined but handed out no address.");
      for (const std::string& line : words.JoinWiFi) detail("%s", line.c_str());
      for (const std::string& line : words.ManualAddress) detail("%s", line.c_str());
      failedAt = "1";
    }
  }

  // Step 2: the UDP keepalive. A MyChron 5 never answers, so silence is a NOTE.
  if (stopAsked()) return finishStopped(2);
  {
    std::string title = link::Sprintf("Keepalive (UDP %lld)", static_cast<long long>(config.KeepalivePort));
    // One try at a time, so that a stop is seen between them.
    link::probeResult probe;
    for (int i = 0; i < ProbeTries && !probe.answered; ++i) {
      if (stopAsked()) return finishStopped(2);
      probe = link::probeKeepalive(host, config.KeepalivePort, 1, ProbeWait);
    }
    if (probe.answered) {
      bool fiveS = probe.bytes.size() == 236 && probe.bytes[0] == 0xEC;
      step(2, title, true,
           link::Sprintf("The MyChron answered in %.0f ms: %lld bytes, starting %s%s.", millisecondsOf(probe.rtt),
                         static_cast<long long>(probe.bytes.size()), link::Hex(firstBytes(probe.bytes, 4), 4).c_str(),
                         fiveS ? ""
                               : " (the MyChron 5S sends 236 bytes starting ec 00 00 00; this is different but may be "
                                 "normal for this model)"));
    } else {
      step(2, title, std::nullopt,
           "No answer to three keepalives. Not fatal: the original MyChron 5 never answers it, and the connection "
           "test below decides.");
    }
  }

  // Step 3: the TCP connection and the HELLO handshake, one opening, no retries.
  if (stopAsked()) return finishStopped(3);
  auto ka = std::make_shared<link::keepalive>(host, config.KeepalivePort, config.KeepaliveInterval, std::nullopt,
                                              link::RealClock());
  ka->start();
  link::deviceConnection conn(config, ka, StopFlag, link::WithClock(around_, link::RealClock()), nullptr, OnHeard);
  // A wait for the logger that a stop cut short ends the run there.
  auto stoppedIn = [&](int number, const std::string& title, const link::DeviceError& err) {
    if (err.Kind != link::KindCancelled) return false;
    step(number, title, std::nullopt, err.Message);
    return true;
  };
  // The connection is closed first, then the keepalive stopped, however the
  // run ends.
  struct releaser {
    link::deviceConnection& conn;
    link::keepalive& ka;
    ~releaser() {
      conn.close();
      ka.stop();
    }
  } release{conn, *ka};

  {
    std::string title = link::Sprintf("Connection (TCP %lld)", static_cast<long long>(config.TCPPort));
    auto start = std::chrono::steady_clock::now();
    if (std::optional<link::DeviceError> err = conn.open()) {
      if (stoppedIn(3, title, *err)) return finishStopped(3);
      step(3, title, false, err->Message);
      detail("%s", err->Advice(advising).c_str());
      if (err->Kind == link::KindUnreachable && onDeviceNetwork) {
        for (const std::string& line : words.Blocked) detail("%s", line.c_str());
      }
      return finish("3");
    }
    step(3, title, true,
         link::Sprintf("Connected and greeted in %.0f ms.", millisecondsOf(std::chrono::steady_clock::now() - start)));
  }

  // Step 4: what the logger answered to HELLO.
  if (stopAsked()) return finishStopped(4);
  {
    const std::vector<std::uint8_t>& reply = conn.helloReply();
    std::string hex = link::Hex(reply, 32);
    if (link::familiarHello(reply)) {
      step(4, "Handshake", true, link::Sprintf("The MyChron answered HELLO as expected (%s).", hex.c_str()));
    } else {
      step(4, "Handshake", std::nullopt,
           link::Sprintf("The MyChron answered HELLO with %s; a 5S answers ... 06 09 ... and an original MyChron 5 "
                         "... 06 19 .... Carrying on.",
                         hex.c_str()));
    }
  }

  // Step 5: the session list, over the same connection.
  if (stopAsked()) return finishStopped(5);
  link::parsedList list;
  {
    auto start = std::chrono::steady_clock::now();
    link::TransferTrace trace;
    std::vector<std::uint8_t> partial;
    auto got = conn.transfer(link::readRequest{""}, trace, partial, nullptr);
    if (!got) {
      if (stoppedIn(5, "Session list", got.error())) return finishStopped(5);
      step(5, "Session list", false, got.error().Message);
      detail("%s", got.error().Advice(advising).c_str());
      return finish("5");
    }
    double seconds = secondsSince(start);
    list = link::parseSessionList(std::span<const std::uint8_t>(*got));
    auto count = static_cast<long long>(list.sessions.size());
    step(5, "Session list", okIf(!(list.sessions.empty() && list.rows > 0)),
         link::Sprintf("%lld session%s listed (%lld bytes of CSV in %lld %s, %.1f s).", count,
                       link::plural(count).c_str(), static_cast<long long>(got->size()),
                       static_cast<long long>(trace.Chunks), chunkWord(trace.Chunks).c_str(), seconds));
    for (const std::string& header : trace.Headers) detail("header: %s", header.c_str());
    if (!list.header.empty()) {
      detail("columns: %s", joined(list.header, ",").c_str());
    } else {
      std::vector<std::string> columns(link::fiveSColumns.begin(), link::fiveSColumns.end());
      detail("columns: no header row; read in the 5S order %s", joined(columns, ",").c_str());
    }
    if (list.skipped > 0) {
      detail("%lld row%s did not name a session file and were skipped.", static_cast<long long>(list.skipped),
             link::plural(list.skipped).c_str());
    }
    if (!list.sessions.empty()) {
      const link::SessionInfo& n = newest(list.sessions);
      detail("newest: %s, %s %s, %s, best %s, %s", n.Name.c_str(), n.Date.value_or("no date").c_str(),
             n.Time.value_or("").c_str(),
             n.Laps ? link::Sprintf("%lld laps", static_cast<long long>(*n.Laps)).c_str() : "laps not listed",
             n.BestLap.value_or("not listed").c_str(),
             n.Bytes ? link::HumanBytes(*n.Bytes).c_str() : "size not listed");
    } else if (list.rows > 0) {
      detail("The list had rows but none named a session file. First bytes: %s", link::Hex(*got, 48).c_str());
      return finish("5");
    } else {
      step(6, "Test download", std::nullopt,
           "Skipped: the MyChron has no sessions yet. Record one and run this again.");
      return finish("");
    }
  }

  // Step 6: a test download of the smallest session, examined and never saved.
  if (stopAsked()) return finishStopped(6);
  {
    const link::SessionInfo* fits = smallest(list.sessions);
    if (fits == nullptr) {
      step(6, "Test download", std::nullopt,
           link::Sprintf("Skipped: every session's name is longer than the %lld characters the MyChron's file request "
                         "carries.",
                         static_cast<long long>(link::kMaxSessionName)));
      return finish("");
    }
    const link::SessionInfo& chosen = *fits;
    auto start = std::chrono::steady_clock::now();
    link::TransferTrace trace;
    std::vector<std::uint8_t> partial;
    auto got = conn.transfer(link::readRequest{link::SessionPath(chosen.Name)}, trace, partial, nullptr);
    if (!got) {
      if (stoppedIn(6, "Test download (" + chosen.Name + ")", got.error())) return finishStopped(6);
      step(6, "Test download (" + chosen.Name + ")", false, got.error().Message);
      detail("%s", got.error().Advice(advising).c_str());
      return finish("6");
    }
    double seconds = secondsSince(start);
    auto bytes = static_cast<std::int64_t>(got->size());
    double rate = seconds > 0 ? static_cast<double>(bytes) / 1024.0 / seconds : 0.0;
    std::string size;
    if (!chosen.Bytes) {
      size = "the list gives no size";
    } else if (*chosen.Bytes == bytes) {
      size = "matches the list";
    } else {
      size = link::Sprintf("the list said %lld", static_cast<long long>(*chosen.Bytes));
    }
    step(6, "Test download (" + chosen.Name + ", not saved)", okIf(bytes > 0),
         link::Sprintf("%s in %lld %s, %.1f s (%.0f KB/s); %s.", link::HumanBytes(bytes).c_str(),
                       static_cast<long long>(trace.Chunks), chunkWord(trace.Chunks).c_str(), seconds, rate,
                       size.c_str()));
    for (const std::string& header : trace.Headers) detail("header: %s", header.c_str());
    detail("first bytes: %s", link::Hex(*got, 8).c_str());
    if (!link::LooksLikeZlib(*got)) {
      detail(
          "This is not a zlib stream. The website expects .xrz sessions to be zlib-compressed XRK; send this "
          "report back.");
    } else if (std::optional<std::vector<std::uint8_t>> inflated = link::inflateZlib(*got)) {
      static constexpr std::string_view kXRK = "<hCNF";
      bool xrk =
          inflated->size() > 4 && std::equal(kXRK.begin(), kXRK.end(), inflated->begin(),
                                             [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
      detail("zlib stream: inflates to %s, starting %s%s",
             link::HumanBytes(static_cast<std::int64_t>(inflated->size())).c_str(),
             link::Hex(firstBytes(*inflated, 6), 32).c_str(), xrk ? " (an AiM XRK file, as expected)" : "");
    } else {
      detail("zlib header present, but it would not inflate here (the website does its own inflating).");
    }
  }
  return finish("");
}

}  // namespace ombrel::diagnose
