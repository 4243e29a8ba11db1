/*
 * Checks the way to a logger in six ordered steps, turning each outcome into report lines and
 * ending with one result line. Run chains the steps with &&, so the first to return false ends the
 * run, after writing the result line through endStopped, endFailed or endPassed. A runState
 * carries the keepalive, the open connection and the parsed list from step to step and shuts them
 * down when Run leaves. Lines are escaped, echoed and stored by add, and Save writes the stored
 * lines to a file.
 */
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
#include "util/console_text.h"
#include "link/device.h"
#include "link/frame.h"
#include "link/interfaces.h"
#include "link/keepalive.h"
#include "link/mychron.h"
#include "util/product.h"
#include "link/sessions.h"
#include "util/text.h"
#include "link/transfer.h"
#include "link/wording.h"

namespace ombrel::diagnose {

namespace {

namespace fs = std::filesystem;

// Gives step a flag that holds a value, so the marker is OK or FAIL; only an empty optional gives
// NOTE.
std::optional<bool> okIf(bool condition) { return condition; }

// Goes through char8_t so that the bytes are read as UTF-8. A path made from a plain string is
// read in the system's narrow encoding, which on Windows can garble names outside ASCII.
fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// The reverse of pathOf: the path as UTF-8, copied byte for byte into the plain string that
// messages are built from.
std::string textOf(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

Diagnose::Diagnose(link::Config c, const link::Surroundings& around) : config(std::move(c)), around_(around) {}

Diagnose NewDiagnose(const link::Config& config, const link::Surroundings& around) { return Diagnose(config, around); }

// The line functions, the heading and the result line all end here, so the escaping, the echo and
// the order of lines are settled in one place.
void Diagnose::add(std::string raw) {
  // Lines carry the logger's text (its list's columns and fields): its
  // control codes are shown, on the terminal and in the report, not obeyed.
  std::string line = util::Printable(raw);
  if (Echo && Out != nullptr) {
    // The command shows each line the moment it is known, also through a
    // pipe; WriteText flushes.
    util::WriteText(Out, line + "\n");
  }
  // The move comes last because the echo above still reads the line.
  report_.Lines.push_back(std::move(line));
}

// Text from the logger or the system must come in as a %s argument, not as the format: a percent
// sign in it would be taken for a conversion.
void Diagnose::say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string line = util::VSprintf(format, args);
  va_end(args);
  add(std::move(line));
}

// Formats for itself, since variable arguments cannot be handed on to say. The eight spaces put
// details under the step's text: three spaces, a four-character marker and one space.
void Diagnose::detail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string line = "        " + util::VSprintf(format, args);
  va_end(args);
  add(std::move(line));
}

void Diagnose::step(int number, const std::string& title, std::optional<bool> flag, const std::string& text) {
  // The empty flag is tested first, because reading an empty optional is undefined. OK is padded
  // to four characters so that the texts line up. Writing FAIL does not end the run; the calling
  // step decides that.
  const char* marker = !flag ? "NOTE" : (*flag ? "OK  " : "FAIL");
  say("%d. %s", number, title.c_str());
  say("   %s %s", marker, text.c_str());
}

std::string UTCStamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds down before 1970 too, where a plain cast would round towards zero, so the time of
  // day is not negative. At 1.5 s before the epoch, secs is -2 and day is -1, which leaves 86398
  // s, or 23:59:58.
  auto secs = floor<seconds>(when);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{secs - day};
  return util::Sprintf("%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                       static_cast<long long>(hms.seconds().count()));
}

std::string ReportFileName(const std::tm& local) {
  // std::tm counts years from 1900 and months from 0, so 126 and 0 become 2026 and 01. The name is
  // exact to the second: a second report saved in the same folder within that second replaces the
  // first.
  return util::Sprintf("%s-diagnose-%04d%02d%02d-%02d%02d%02d.txt", std::string(util::AppName).c_str(),
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                       local.tm_sec);
}

// File errors come back in the result instead of being thrown: the folder calls use the error_code
// overloads, and the stream is only asked for its state.
SavedReport CheckReport::Save(const std::string& folder, const std::tm& local) const {
  SavedReport result;
  fs::path dir = pathOf(folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Makes sure the path is a folder and not a plain file of that name. is_directory sets ec
  // itself, so the last test keeps its error if it had one and fills in not_a_directory only when
  // it had none.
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

  // The stream keeps no cause for a failure, so errno is read afterwards; clearing it first keeps
  // an older error out of the message.
  errno = 0;
  // Binary mode, since the lines already end in CR LF; text mode on Windows would turn each into
  // CR CR LF.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) {
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing writes out what is still buffered, so a full disk shows in the test below. Left to
    // the destructor, that failure would go unnoticed.
    out.close();
  }
  if (!out) {
    // EIO fills in when no errno was set. An error code of 0 would make ok() report success for a
    // failed write.
    int e = errno != 0 ? errno : EIO;
    result.Error = std::error_code(e, std::generic_category());
    result.Message = result.Path + ": " + result.Error.message();
  }
  return result;
}

// What the steps hand on to each other during one run. The connection is
// closed first, then the keepalive stopped, however the run ends.
struct Diagnose::runState {
  // The words for advice in this report, which never sends its reader to
  // run the check again.
  link::Words advising;
  // Both flags stay false when step 1 is skipped for an overridden address, so a later failure
  // then gets neither the Blocked lines nor step 1 as its reason.
  bool onDeviceNetwork = false;  // step 1 found this computer on the logger's network
  bool offNetwork = false;       // step 1 failed: the likely reason for a later stop
  // Steps 3 to 6 use the one connection step 3 opens, with no retries.
  std::shared_ptr<link::keepalive> ka;
  std::unique_ptr<link::deviceConnection> conn;
  // Kept here and not in listStep because downloadStep holds a pointer into its sessions.
  link::parsedList list;  // step 5's list, for step 6

  // Both pointers are null when the run ends before step 3, hence the tests. After a failed open
  // the connection exists, so close is called on it as well.
  ~runState() {
    if (conn) conn->close();
    if (ka) ka->stop();
  }
};

void Diagnose::finish(std::optional<int> stoppedAt, bool offNetwork) {
  add(std::string());
  report_.StoppedAt = stoppedAt;
  report_.Passed = !stoppedAt;
  if (!stoppedAt) {
    report_.Verdict = "everything Ombrel Link needs works with this MyChron.";
  } else {
    // Both reasons begin with a space because the format below puts them straight after the full
    // stop. finish(3, true) gives "stopped at step 3. Step 1 is the likely reason: ...".
    std::string reason = " The advice under that step says what to try next.";
    if (offNetwork) {
      reason = util::Sprintf(" Step 1 is the likely reason: %s is not on the MyChron's Wi-Fi.",
                             around_.Words.Machine.c_str());
    }
    report_.Verdict = util::Sprintf("stopped at step %d.%s", *stoppedAt, reason.c_str());
  }
  say("Result: %s", report_.Verdict.c_str());
}

// Kept apart from finish because a requested stop needs no advice or likely reason. Passed is not
// touched: Run has reset it to false.
bool Diagnose::endStopped(int number) {
  add(std::string());
  report_.StoppedAt = number;
  report_.StopAsked = true;
  report_.Verdict = util::Sprintf("stopped from the Ombrel Link menu at step %d.", number);
  say("Result: %s", report_.Verdict.c_str());
  return false;
}

// Hands on step 1's outcome, so that a failure in a later step can be put down to the missing
// network.
bool Diagnose::endFailed(const runState& run, int number) {
  finish(number, run.offNetwork);
  return false;
}

// Returns false although the run passed: the value only says that no further step runs.
bool Diagnose::endPassed() {
  finish(std::nullopt, false);
  return false;
}

namespace {

std::string chunkWord(std::int64_t n) { return n == 1 ? "chunk" : "chunks"; }

double millisecondsOf(link::Duration d) {
  // Whole microseconds first, so at most three decimals remain: 1,234,567 ns becomes 1234
  // microseconds and then 1.234.
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000.0;
}

// Uses the steady clock, so setting the computer's time during a transfer cannot bend the result.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::span<const std::uint8_t> firstBytes(std::span<const std::uint8_t> data, std::size_t n) {
  // The count is cut to the data's size because first() with more than the span holds is
  // undefined. The result is a view, so the data must outlive it.
  return data.first(data.size() < n ? data.size() : n);
}

// A wait for the logger that a stop cut short: the step says so as a NOTE.
bool cutShort(const link::DeviceError& err) { return err.Kind == link::DeviceErrorKind::Cancelled; }

// The first three dot-separated parts of the host (all of them when it has
// fewer): 10.0.0 for 10.0.0.1.
std::string networkPrefix(const std::string& host) {
  std::string out;
  std::size_t start = 0;
  for (int part = 0; part < 3; ++part) {
    std::size_t dot = host.find('.', start);
    if (part > 0) out += '.';
    // With no dot left, the rest is the last part. Going on would add 1 to npos, which wraps to 0
    // and starts again at the front of the host.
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
    // A session without a size is kept only until one with a size turns up. For no size, 500, 200
    // and 200 the third is chosen; the strict comparison keeps it ahead of the fourth.
    if (best == nullptr || (s.Bytes && (!best->Bytes || *s.Bytes < *best->Bytes))) best = &s;
  }
  return best;
}

// The session with the largest Sequence; the first in list order among equals.
const link::SessionInfo& newest(const std::vector<link::SessionInfo>& sessions) {
  // front() needs at least one session; listStep checks that before calling.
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

CheckReport Diagnose::Run() {
  // Starting from an empty report also clears StoppedAt and StopAsked from an earlier run, which
  // finish and endStopped rely on.
  report_ = CheckReport{};
  runState run;
  run.advising = around_.Words;
  run.advising.Diagnose.clear();
  heading();
  // The order matters: replyStep, listStep and downloadStep use run.conn without a test, and only
  // connectionStep creates it. Short-circuiting keeps them from running when it failed.
  if (networkStep(run) && keepaliveStep(run) && connectionStep(run) && replyStep(run) && listStep(run)) {
    downloadStep(run);
  }
  return report_;
}

void Diagnose::heading() {
  say("Ombrel Link diagnose");
  // Now must hold a function: calling an empty std::function throws.
  say("%s %s, %s, %s", around_.Words.Runner.c_str(), std::string(util::Version).c_str(), OSDescription().c_str(),
      UTCStamp(Now()).c_str());
  say("Logger address: %s, TCP %lld, keepalive UDP %lld%s", config.DeviceHost.c_str(),
      static_cast<long long>(config.TCPPort), static_cast<long long>(config.KeepalivePort),
      config.Overridden ? " (overridden)" : "");
  add(std::string());
}

// Step 1: this computer on the logger's network.
bool Diagnose::networkStep(runState& run) {
  // Each step opens with this test, so a stop that arrives between two steps is reported under the
  // step that had not begun.
  if (stopAsked()) return endStopped(1);
  const link::Words& words = around_.Words;
  const std::string& host = config.DeviceHost;
  std::string title = util::Capitalize(words.Machine) + " on the MyChron's network";
  std::vector<link::localAddress> addresses = *around_.Interfaces->List();
  link::deviceNetworkMatch match = link::matchDeviceNetwork(host, addresses);
  if (match.Found) {
    run.onDeviceNetwork = true;
    step(1, title, true, util::Sprintf("%s on %s.", match.Address.c_str(), match.Interface.c_str()));
    return true;
  }
  // Reached only when no address matched; an overridden address that does match gets an OK above.
  // An overridden logger may be elsewhere, so a missing match is not a failure here.
  if (config.Overridden) {
    step(1, title, std::nullopt, "Skipped: the logger address was overridden to " + host + ".");
    return true;
  }
  step(1, title, false,
       util::Sprintf("No %s.x address, so %s is not on the MyChron's Wi-Fi.", networkPrefix(host).c_str(),
                     words.Machine.c_str()));
  std::vector<std::string> listed;
  bool linkLocal = false;
  for (const link::localAddress& a : addresses) {
    listed.push_back(util::Sprintf("%s (%s)", a.Address.c_str(), a.Interface.c_str()));
    if (a.Address.starts_with("169.254.")) linkLocal = true;
  }
  detail("Addresses %s has: %s.", words.Machine.c_str(), listed.empty() ? "none" : joined(listed, ", ").c_str());
  // Written once after the loop, however many such addresses there are.
  if (linkLocal) detail("An address starting 169.254 means a network was joined but handed out no address.");
  for (const std::string& line : words.JoinWiFi) detail("%s", line.c_str());
  for (const std::string& line : words.ManualAddress) detail("%s", line.c_str());
  // Only remembered. The run goes on, and if the later steps succeed it still passes despite this
  // FAIL.
  run.offNetwork = true;
  return true;
}

// Step 2: the UDP keepalive. A MyChron 5 never answers, so silence is a NOTE.
bool Diagnose::keepaliveStep(runState&) {
  if (stopAsked()) return endStopped(2);
  std::string title = util::Sprintf("Keepalive (UDP %lld)", static_cast<long long>(config.KeepalivePort));
  // One try at a time, so that a stop is seen between them.
  link::probeResult probe;
  for (int i = 0; i < ProbeTries && !probe.answered; ++i) {
    if (stopAsked()) return endStopped(2);
    // One try per call means a stop waits for at most one ProbeWait, 1 s by default, instead of
    // all three.
    probe = link::probeKeepalive(config.DeviceHost, config.KeepalivePort, 1, ProbeWait);
  }
  if (!probe.answered) {
    step(2, title, std::nullopt,
         "No answer to three keepalives. Not fatal: the original MyChron 5 never answers it, and the connection "
         "test below decides.");
    return true;
  }
  // The size is tested first because indexing an empty answer is undefined. An unfamiliar answer
  // still counts as OK and only adds the remark in the text.
  bool fiveS = probe.bytes.size() == 236 && probe.bytes[0] == 0xEC;
  step(2, title, true,
       util::Sprintf("The MyChron answered in %.0f ms: %lld bytes, starting %s%s.", millisecondsOf(probe.rtt),
                     static_cast<long long>(probe.bytes.size()), util::Hex(firstBytes(probe.bytes, 4), 4).c_str(),
                     fiveS ? ""
                           : " (the MyChron 5S sends 236 bytes starting ec 00 00 00; this is different but may be "
                             "normal for this model)"));
  return true;
}

// Step 3: the TCP connection and the HELLO handshake, one opening, no retries.
bool Diagnose::connectionStep(runState& run) {
  if (stopAsked()) return endStopped(3);
  // The keepalive is running before the connection opens and is shared with it, so run keeps its
  // own pointer to stop it at the end.
  run.ka = std::make_shared<link::keepalive>(config.DeviceHost, config.KeepalivePort, config.KeepaliveInterval,
                                             std::nullopt, util::RealClock());
  run.ka->start();
  // StopFlag goes along so that a stop can also end a wait inside open or transfer; it then comes
  // back as a Cancelled error, which cutShort recognises.
  run.conn = std::make_unique<link::deviceConnection>(config, run.ka, StopFlag,
                                                      link::WithClock(around_, util::RealClock()), nullptr, OnHeard);
  std::string title = util::Sprintf("Connection (TCP %lld)", static_cast<long long>(config.TCPPort));
  // Taken after both objects are built, so the time reported covers open alone.
  auto start = std::chrono::steady_clock::now();
  if (std::optional<link::DeviceError> err = run.conn->open()) {
    if (cutShort(*err)) {
      step(3, title, std::nullopt, err->Message);
      return endStopped(3);
    }
    step(3, title, false, err->Message);
    detail("%s", err->Advice(run.advising).c_str());
    // Step 1 found an address on the logger's network, so being off its Wi-Fi does not explain an
    // unreachable logger; the Blocked lines are added for this case only.
    if (err->Kind == link::DeviceErrorKind::Unreachable && run.onDeviceNetwork) {
      for (const std::string& line : around_.Words.Blocked) detail("%s", line.c_str());
    }
    return endFailed(run, 3);
  }
  step(3, title, true,
       util::Sprintf("Connected and greeted in %.0f ms.", millisecondsOf(std::chrono::steady_clock::now() - start)));
  return true;
}

// Step 4: what the logger answered to HELLO.
bool Diagnose::replyStep(runState& run) {
  if (stopAsked()) return endStopped(4);
  const std::vector<std::uint8_t>& reply = run.conn->helloReply();
  std::string hex = util::Hex(reply, 32);
  // An unfamiliar reply gets a NOTE and the run goes on, leaving it to the transfers in steps 5
  // and 6 to show whether this logger works.
  if (link::familiarHello(reply)) {
    step(4, "Handshake", true, util::Sprintf("The MyChron answered HELLO as expected (%s).", hex.c_str()));
  } else {
    step(4, "Handshake", std::nullopt,
         util::Sprintf("The MyChron answered HELLO with %s; a 5S answers ... 06 09 ... and an original MyChron 5 "
                       "... 06 19 .... Carrying on.",
                       hex.c_str()));
  }
  return true;
}

// Step 5: the session list, over the same connection.
bool Diagnose::listStep(runState& run) {
  if (stopAsked()) return endStopped(5);
  auto start = std::chrono::steady_clock::now();
  link::TransferTrace trace;
  std::vector<std::uint8_t> partial;
  auto got = run.conn->transfer(link::readRequest{""}, trace, partial, nullptr);
  if (!got) {
    if (cutShort(got.error())) {
      step(5, "Session list", std::nullopt, got.error().Message);
      return endStopped(5);
    }
    step(5, "Session list", false, got.error().Message);
    detail("%s", got.error().Advice(run.advising).c_str());
    return endFailed(run, 5);
  }
  // Read before parsing, so the figure covers the transfer alone.
  double seconds = secondsSince(start);
  // The parsed list is stored in run for step 6, and list is a reference to that stored object,
  // not a second copy.
  const link::parsedList& list = run.list = link::parseSessionList(std::span<const std::uint8_t>(*got));
  auto count = static_cast<long long>(list.sessions.size());
  // FAIL only when rows came but none became a session. No rows at all is OK, as is 3 rows with 2
  // sessions.
  step(5, "Session list", okIf(!(list.sessions.empty() && list.rows > 0)),
       util::Sprintf("%lld session%s listed (%lld bytes of CSV in %lld %s, %.1f s).", count,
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
    // Several of these pointers lead into temporaries that live until the whole call ends. Keep
    // them inside this one expression; a pointer put in a variable beforehand would dangle.
    detail("newest: %s, %s %s, %s, best %s, %s", n.Name.c_str(), n.Date.value_or("no date").c_str(),
           n.Time.value_or("").c_str(),
           n.Laps ? util::Sprintf("%lld laps", static_cast<long long>(*n.Laps)).c_str() : "laps not listed",
           n.BestLap.value_or("not listed").c_str(), n.Bytes ? util::HumanBytes(*n.Bytes).c_str() : "size not listed");
    return true;
  }
  // The FAIL marker was written above; this adds the raw bytes as evidence and ends the run.
  if (list.rows > 0) {
    detail("The list had rows but none named a session file. First bytes: %s", util::Hex(*got, 48).c_str());
    return endFailed(run, 5);
  }
  // An empty list is a pass. Step 6's line is written here because returning false keeps
  // downloadStep from running.
  step(6, "Test download", std::nullopt, "Skipped: the MyChron has no sessions yet. Record one and run this again.");
  return endPassed();
}

// Step 6: a test download of the smallest session, examined and never saved.
void Diagnose::downloadStep(runState& run) {
  if (stopAsked()) {
    endStopped(6);
    return;
  }
  // listStep lets the run come here only with at least one session, so null means that all the
  // names are too long, not that the list is empty.
  const link::SessionInfo* fits = smallest(run.list.sessions);
  if (fits == nullptr) {
    step(6, "Test download", std::nullopt,
         util::Sprintf("Skipped: every session's name is longer than the %lld characters the MyChron's file request "
                       "carries.",
                       static_cast<long long>(link::kMaxSessionName)));
    // Still a pass: the connection and the list worked, and there was nothing that could be asked
    // for.
    endPassed();
    return;
  }
  const link::SessionInfo& chosen = *fits;
  auto start = std::chrono::steady_clock::now();
  link::TransferTrace trace;
  std::vector<std::uint8_t> partial;
  auto got = run.conn->transfer(link::readRequest{link::SessionPath(chosen.Name)}, trace, partial, nullptr);
  if (!got) {
    const std::string title = "Test download (" + chosen.Name + ")";
    if (cutShort(got.error())) {
      step(6, title, std::nullopt, got.error().Message);
      endStopped(6);
      return;
    }
    step(6, title, false, got.error().Message);
    detail("%s", got.error().Advice(run.advising).c_str());
    endFailed(run, 6);
    return;
  }
  double seconds = secondsSince(start);
  auto bytes = static_cast<std::int64_t>(got->size());
  // Guards against dividing by zero when the clock shows no time passed. 512,000 bytes in 2 s is
  // 500 KB, so 250 KB/s.
  double rate = seconds > 0 ? static_cast<double>(bytes) / 1024.0 / seconds : 0.0;
  std::string size;
  if (!chosen.Bytes) {
    size = "the list gives no size";
  } else if (*chosen.Bytes == bytes) {
    size = "matches the list";
  } else {
    size = util::Sprintf("the list said %lld", static_cast<long long>(*chosen.Bytes));
  }
  // The marker depends only on whether any bytes came. A size that differs from the list's is told
  // in the text but does not turn the step into a FAIL.
  step(6, "Test download (" + chosen.Name + ", not saved)", okIf(bytes > 0),
       util::Sprintf("%s in %lld %s, %.1f s (%.0f KB/s); %s.", util::HumanBytes(bytes).c_str(),
                     static_cast<long long>(trace.Chunks), chunkWord(trace.Chunks).c_str(), seconds, rate,
                     size.c_str()));
  for (const std::string& header : trace.Headers) detail("header: %s", header.c_str());
  detail("first bytes: %s", util::Hex(*got, 8).c_str());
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
           util::HumanBytes(static_cast<std::int64_t>(inflated->size())).c_str(),
           util::Hex(firstBytes(*inflated, 6), 32).c_str(), xrk ? " (an AiM XRK file, as expected)" : "");
  } else {
    detail("zlib header present, but it would not inflate here (the website does its own inflating).");
  }
  // Reached whatever the download held: the zlib and XRK findings, and even the FAIL for an empty
  // download, inform the reader without changing the verdict.
  endPassed();
}

}  // namespace ombrel::diagnose
