/*
 * Checks the connection report line by line, first its building blocks and then whole runs against
 * a simulated logger. The early tests call the line writers, the time stamps and the saving of a
 * report directly, without any network. The later ones share a fixture that starts the simulator,
 * shortens the waits, fixes the clock and supplies this computer's addresses, then compare the
 * report with a list of patterns, one per line. Many of them also look at what the simulator
 * recorded, which shows which requests were really sent. Since the report's wording is compared in
 * full, a changed sentence in the program needs the same change here.
 */
#include "diagnose/diagnose.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include "link/interface_cache.h"
#include "link/interfaces.h"
#include "link/mychron.h"
#include "link/net.h"
#include "util/text.h"
#include "link/wording.h"
#include "mychron-sim/simulator.h"
#include "support/files.h"
#include "support/interfaces.h"
#include "support/logger.h"
#include "support/manual_clock.h"
#include "support/refused_port.h"
#include "support/surroundings.h"

namespace ombrel::diagnose {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

using link::Config;
using link::DefaultConfig;
using link::DeviceError;
using link::DeviceErrorKind;
using link::inflateZlib;
using link::InterfaceCache;
using link::localAddress;
using link::Surroundings;
using link::Words;
using link::WordsFor;
using ombrel::test::readFile;
using util::Hex;
using util::HumanBytes;
using util::LocalTimeOf;
using util::RealClock;
using util::Sprintf;

// For tests that write lines directly and never call Run, so the empty configuration is not used
// to reach anything. Echo is on by default and is switched off here to keep the test output clear.
Diagnose quiet() {
  Diagnose d = NewDiagnose(Config{}, ombrel::test::around(RealClock()));
  d.Echo = false;
  return d;
}

// A tm counts years from 1900 and months from 0: January 2026 is stored as year 126 and month 0,
// while the day is kept as given.
std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The optional flag picks the marker: true gives OK, false gives FAIL and no value gives NOTE.
// Three spaces, a marker padded to four characters and one more space put the text at column
// eight, the same indent that detail() uses, while say() adds none.
TEST(DiagnoseLines, StepMarkersAreFourCharactersWide) {
  Diagnose d = quiet();
  d.step(2, "Keepalive (UDP 36002)", true, "fine.");
  d.step(3, "Connection (TCP 2000)", false, "broken.");
  d.step(6, "Test download", std::nullopt, "skipped.");
  d.detail("header: %s", "STHR");
  d.say("%d session%s", 3, "s");
  EXPECT_THAT(d.Report().Lines, ElementsAre("2. Keepalive (UDP 36002)", "   OK   fine.",    //
                                            "3. Connection (TCP 2000)", "   FAIL broken.",  //
                                            "6. Test download", "   NOTE skipped.",         //
                                            "        header: STHR", "3 sessions"));
}

TEST(DiagnoseLines, EchoPrintsEachLineAndQuietCollectsTheSame) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Diagnose loud = NewDiagnose(Config{}, ombrel::test::around(RealClock()));
  EXPECT_TRUE(loud.Echo);
  loud.Out = out;
  Diagnose silent = quiet();
  // Both objects write to the same stream on purpose. If the quiet one printed anything, the text
  // read back would be longer than the lines of the loud one.
  silent.Out = out;
  for (Diagnose* d : {&loud, &silent}) {
    d->say("Ombrel Link diagnose");
    d->step(1, "Title", true, "text.");
    d->finish(std::nullopt, false);
  }
  EXPECT_EQ(loud.Report().Lines, silent.Report().Lines);

  std::string printed = ombrel::test::readStream(out);
  std::fclose(out);
  std::string expected;
  // Lines are stored without a line break; echoing adds it.
  for (const std::string& line : loud.Report().Lines) expected += line + "\n";
  EXPECT_EQ(printed, expected);  // once, from the echoing one only
}

// The result line and the fields that say the same: callers decide on the
// fields, the report file and the printed report carry the line.
TEST(DiagnoseLines, FinishWritesTheResultLineAndItsFields) {
  // With no step number the run has passed. With the second flag set, a stop at step 3 is blamed
  // on step 1; the stop at step 5 has the flag off and refers to the advice under its own step.
  struct Case {
    std::optional<int> stoppedAt;
    bool offNetwork;
    const char* verdict;
  } cases[] = {
      {std::nullopt, false, "everything Ombrel Link needs works with this MyChron."},
      {5, false, "stopped at step 5. The advice under that step says what to try next."},
      {3, true, "stopped at step 3. Step 1 is the likely reason: this PC is not on the MyChron's Wi-Fi."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    Diagnose d = quiet();
    d.finish(c.stoppedAt, c.offNetwork);
    const CheckReport& r = d.Report();
    EXPECT_THAT(r.Lines, ElementsAre("", std::string("Result: ") + c.verdict));
    // The field holds the sentence without the "Result: " that the line carries in front of it.
    EXPECT_EQ(r.Verdict, c.verdict);
    EXPECT_EQ(r.Passed, !c.stoppedAt);
    EXPECT_EQ(r.StoppedAt, c.stoppedAt);
    EXPECT_FALSE(r.StopAsked);
  }
}

// The verdict fields are filled when a run finishes, not derived from the lines: text that merely
// looks like a result leaves them empty. Passed is false at this point too, so false alone does
// not mean that a check failed.
TEST(DiagnoseLines, BeforeARunThereIsNoVerdict) {
  Diagnose d = quiet();
  d.say("Result is not a result line");
  const CheckReport& r = d.Report();
  EXPECT_EQ(r.Verdict, "");
  EXPECT_FALSE(r.Passed);
  EXPECT_FALSE(r.StoppedAt);
  EXPECT_FALSE(r.StopAsked);
}

TEST(DiagnoseTime, UTCStampIsRFC3339WithoutFractions) {
  using namespace std::chrono;
  // 2026-01-31T14:05:09.750Z
  sys_days day = year(2026) / January / 31;
  // The 750 milliseconds must be cut off, not rounded: 09.750 is written as 09, not 10.
  auto when = system_clock::time_point(day) + hours(14) + minutes(5) + seconds(9) + milliseconds(750);
  EXPECT_EQ(UTCStamp(when), "2026-01-31T14:05:09Z");
  EXPECT_EQ(UTCStamp(system_clock::time_point(sys_days(year(1999) / December / 31))), "1999-12-31T00:00:00Z");
}

TEST(DiagnoseTime, LocalTimeOfRoundTripsThroughMktime) {
  auto now = std::chrono::system_clock::now();
  std::tm local = LocalTimeOf(now);
  // mktime turns the local fields back into a point in time, so the comparison holds in whichever
  // time zone the test runs. Whole seconds are compared because a tm carries no fractions.
  std::time_t back = std::mktime(&local);
  EXPECT_EQ(back, std::chrono::system_clock::to_time_t(now));
}

TEST(DiagnoseSave, FileNameCarriesTheGivenLocalTime) {
  // Each part of the name is padded with zeros to a fixed width, so that names sort in order of
  // time; midnight becomes 000000.
  EXPECT_EQ(ReportFileName(localTime(2026, 1, 31, 14, 5, 9)), "duruzav-iriv-diagnose-20260131-140509.txt");
  EXPECT_EQ(ReportFileName(localTime(2025, 12, 1, 0, 0, 0)), "duruzav-iriv-diagnose-20251201-000000.txt");
  EXPECT_EQ(ReportFileName(localTime(2025, 7, 4, 23, 59, 58)), "duruzav-iriv-diagnose-20250704-235958.txt");
}

TEST(DiagnoseSave, WritesEveryLineWithCRLFIntoNewFolders) {
  // Neither "a" nor "b" exists yet, so Save has to create both levels.
  fs::path dir = ombrel::test::scratch("diagnose-save") / "a" / "b";
  CheckReport d;
  d.Lines = {"Ombrel Link diagnose", "", "1. Title", "   OK   fine.", "", "Result: x."};
  SavedReport saved = d.Save(dir.string(), localTime(2026, 1, 31, 14, 5, 9));
  ASSERT_TRUE(saved.ok()) << saved.Message;
  EXPECT_TRUE(saved.Message.empty());
  EXPECT_EQ(fs::path(saved.Path), dir / "duruzav-iriv-diagnose-20260131-140509.txt");
  // Every line ends in CRLF, the last one included, and an empty line is written as a bare CRLF.
  EXPECT_EQ(readFile(saved.Path), "Ombrel Link diagnose\r\n\r\n1. Title\r\n   OK   fine.\r\n\r\nResult: x.\r\n");

  // Saving again in the same second replaces the file.
  d.Lines = {"only"};
  saved = d.Save(dir.string(), localTime(2026, 1, 31, 14, 5, 9));
  ASSERT_TRUE(saved.ok()) << saved.Message;
  EXPECT_EQ(readFile(saved.Path), "only\r\n");
}

TEST(DiagnoseSave, FolderThatCannotBeCreatedGivesNoPath) {
  fs::path dir = ombrel::test::scratch("diagnose-save-blocked");
  {
    // A plain file now stands where a folder would be needed, so nothing can be created below it.
    // The inner scope closes the file before Save runs.
    std::ofstream f(dir / "file");
    f << "x";
  }
  CheckReport d;
  d.Lines = {"line"};
  SavedReport saved = d.Save((dir / "file" / "sub").string(), localTime(2026, 1, 31, 14, 5, 9));
  EXPECT_FALSE(saved.ok());
  // With no folder there is no place the report could have gone, so the path stays empty and only
  // the message explains the failure.
  EXPECT_TRUE(saved.Path.empty());
  EXPECT_THAT(saved.Message, ::testing::HasSubstr("sub: "));
}

TEST(DiagnoseSave, FileThatCannotBeWrittenKeepsThePath) {
  fs::path dir = ombrel::test::scratch("diagnose-save-unwritable");
  std::tm when = localTime(2026, 1, 31, 14, 5, 9);
  // A folder in the file's place cannot be opened as a file.
  fs::create_directories(dir / ReportFileName(when));
  CheckReport d;
  d.Lines = {"line"};
  SavedReport saved = d.Save(dir.string(), when);
  // The path is filled in although nothing was written, which lets a caller say which file failed.
  // Callers must therefore ask ok() and not test whether the path is empty.
  EXPECT_FALSE(saved.ok());
  EXPECT_EQ(fs::path(saved.Path), dir / ReportFileName(when));
  EXPECT_FALSE(saved.Message.empty());
}

// --- Runs against the logger simulator.

// One expected report line: a regular expression for the whole line.
struct Want {
  std::string re;
};

// Puts a backslash before each character that has a meaning in a regular expression, so "1. Title"
// becomes "1\. Title" and its dot matches only a dot. X() uses it for whole lines, and tests use
// it for the fixed part of a line that ends in a pattern.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

Want X(std::string_view exact) { return {escaped(exact)}; }  // fixed text
Want R(std::string re) { return {std::move(re)}; }           // a line that carries times

// The counts are compared first, and a mismatch returns before the loop could index past the end
// of the shorter list. Each pattern must match its whole line, not just a part of it, and the
// complete report is printed with every failure because a single line rarely explains one.
void expectReport(const std::vector<std::string>& lines, const std::vector<Want>& want) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  ASSERT_EQ(lines.size(), want.size()) << all;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(want[i].re)))
        << "line " << i << ": " << lines[i] << "\n  wanted: " << want[i].re << "\n"
        << all;
  }
}

// The UTC time the report's second line is given.
std::chrono::system_clock::time_point fixedNow() {
  using namespace std::chrono;
  // The time is built from UTC parts, so the stamp in the report's second line is
  // 2026-01-31T14:05:09Z in any time zone.
  return system_clock::time_point(sys_days(year(2026) / January / 31)) + hours(14) + minutes(5) + seconds(9);
}

// A number with one decimal, as seconds are written.
const std::string kSeconds = R"(\d+\.\d)";

// Date and hour are empty unless given; such a session is reported with "no date" in the line
// about the newest one.
sim::SessionFile session(std::string name, Bytes data, std::string date = "", std::string hour = "") {
  sim::SessionFile f;
  f.name = std::move(name);
  f.data = std::move(data);
  f.date = std::move(date);
  f.hour = std::move(hour);
  return f;
}

// Shared by the runs. The functions that return Want lists each describe one block of the report,
// and a test joins them in the order in which the steps are written. The simulator belongs to the
// fixture, so it keeps running until the test ends or resets it.
class DiagnoseRun : public ::testing::Test {
 protected:
  // Starts the simulator and a quiet Diagnose for it; this computer is on the
  // logger's network (127.0.0.x) unless a test says otherwise.
  Diagnose start(sim::Options options) {
    sim_ = ombrel::test::startSimulator(std::move(options));
    // If the simulator did not start, an empty configuration lets this function still return; each
    // caller asserts sim_ right afterwards and so never runs the check against nothing.
    Diagnose d = NewDiagnose(sim_ ? sim_->ClientConfig() : Config{}, around());
    return tuned(std::move(d));
  }

  // Three tries of 100 ms keep an unanswered keepalive to about 0.3 seconds, and the fixed clock
  // makes the second line predictable. Echo is switched off here too, so a test that wants output
  // must switch it on after this call.
  Diagnose tuned(Diagnose d) {
    d.Echo = false;
    d.ProbeTries = 3;
    d.ProbeWait = 100ms;
    d.Now = fixedNow;
    return d;
  }

  // The command line's Windows words, with the test's addresses.
  Surroundings around() { return ombrel::test::around(RealClock(), interfaces_.Lister()); }

  // The four lines before step 1: title, version and time, address, and an empty line. Tests that
  // index into the report rely on this count. The version number is spelled out in the pattern and
  // has to be changed together with the program's.
  std::vector<Want> opening(const Config& c, bool overridden = true) {
    return {X("Ombrel Link diagnose"), R("ombrel-link 1\\.1\\.0, .+, 2026-01-31T14:05:09Z"),
            X(Sprintf("Logger address: 127.0.0.1, TCP %lld, keepalive UDP %lld%s", static_cast<long long>(c.TCPPort),
                      static_cast<long long>(c.KeepalivePort), overridden ? " (overridden)" : "")),
            X("")};
  }

  static std::vector<Want> onNetwork() {
    return {X("1. This PC on the MyChron's network"), X("   OK   127.0.0.2 on wlan0.")};
  }

  std::vector<Want> keepaliveAnswered(const Config& c) {
    return {X(Sprintf("2. Keepalive (UDP %lld)", static_cast<long long>(c.KeepalivePort))),
            R("   OK   The MyChron answered in \\d+ ms: 236 bytes, starting ec 00 00 00\\.")};
  }

  std::vector<Want> keepaliveSilent(const Config& c) {
    // Silence is a NOTE and not a FAIL, so the run goes on to the connection test.
    return {X(Sprintf("2. Keepalive (UDP %lld)", static_cast<long long>(c.KeepalivePort))),
            X("   NOTE No answer to three keepalives. Not fatal: the original MyChron 5 never answers it, and the "
              "connection test below decides.")};
  }

  std::vector<Want> connected(const Config& c) {
    return {X(Sprintf("3. Connection (TCP %lld)", static_cast<long long>(c.TCPPort))),
            R("   OK   Connected and greeted in \\d+ ms\\.")};
  }

  static void append(std::vector<Want>& to, const std::vector<Want>& more) {
    to.insert(to.end(), more.begin(), more.end());
  }

  // Tests replace this list with Set() to take the computer off the logger's network.
  ombrel::test::fixedInterfaces interfaces_{{{"eth0", "192.168.1.20"}, {"wlan0", "127.0.0.2"}}};
  std::unique_ptr<sim::Simulator> sim_;
};

// The advice under a failed step, as this report gives it: never "run the check".
std::string reportAdvice(DeviceErrorKind kind) {
  // The false asks for the command line's wording instead of the app's. Clearing the Diagnose text
  // removes the suggestion to run the check, which would be pointless inside the check's own
  // report.
  Words w = WordsFor("windows", false);
  w.Diagnose.clear();
  return DeviceError{kind, ""}.Advice(w);
}

TEST(DiagnoseAdvice, TheReportNeverAdvisesRunningTheCheck) {
  for (bool app : {false, true}) {
    SCOPED_TRACE(app);
    Words w = WordsFor("windows", app);
    const std::string full = DeviceError{DeviceErrorKind::Unreachable, ""}.Advice(w);
    // Shows first that the advice does contain the suggestion while the text is set; otherwise the
    // searches after clearing it would prove nothing.
    EXPECT_NE(full.find(w.Diagnose), std::string::npos);
    w.Diagnose.clear();
    for (DeviceErrorKind k : {DeviceErrorKind::Unreachable, DeviceErrorKind::Stalled, DeviceErrorKind::Dropped,
                              DeviceErrorKind::UnexpectedReply}) {
      std::string advice = DeviceError{k, ""}.Advice(w);
      EXPECT_EQ(advice.find("diagnose"), std::string::npos) << advice;
      EXPECT_EQ(advice.find("Check the Connection"), std::string::npos) << advice;
      EXPECT_EQ(advice.find("step-by-step"), std::string::npos) << advice;
    }
  }
  EXPECT_EQ(reportAdvice(DeviceErrorKind::UnexpectedReply),
            "The MyChron answered in a way this helper does not recognise. Send this report back; it shows exactly "
            "what the logger said.");
}

TEST_F(DiagnoseRun, StopAskedForEndsTheRunAtTheNextStep) {
  // The flag is already up before the run starts, so the run ends at step 1 and the simulator sees
  // no connection. It is shared and atomic, so that another thread can raise it while a run is
  // under way.
  auto stop = std::make_shared<std::atomic<bool>>(true);
  Diagnose d = start(sim::Options{});
  ASSERT_TRUE(sim_);
  d.StopFlag = stop;
  CheckReport r = d.Run();
  EXPECT_FALSE(r.Passed);
  EXPECT_TRUE(r.StopAsked);
  EXPECT_EQ(r.StoppedAt, 1);
  std::vector<Want> want = opening(d.config);
  // The opening already ends in an empty line and the result brings one of its own, hence two in a
  // row.
  append(want, {X(""), X("Result: stopped from the Ombrel Link menu at step 1.")});
  expectReport(r.Lines, want);
  EXPECT_EQ(sim_->Seen().connections, 0);
}

TEST_F(DiagnoseRun, MyChron5SPassesEveryStep) {
  Bytes big = sim::MakeSessionFile("a_0001.xrz", 20000, 1);
  // The smaller file is the one the test download should pick. It inflates to 600 bytes and fits
  // into one piece, which is why the report can be expected to say "1 chunk".
  Bytes small = sim::MakeSessionFile("a_0002.xrz", 600, 2);
  ASSERT_LT(small.size(), big.size());
  ASSERT_LT(small.size(), 4096u);  // one piece
  sim::Options o;
  o.sessions = {session("a_0001.xrz", big, "2026-01-30", "10:00"), session("a_0002.xrz", small, "2026-01-31", "14:05")};
  o.sessions[1].laps = "12";
  o.sessions[1].bestLap = "00:51.234";
  // Built only after laps and best lap are set, because the report quotes the exact byte count of
  // this text. The second argument asks for the header row that the simulator also sends here.
  std::string csv = sim::MakeSessionList(o.sessions, true);
  Diagnose d = start(o);
  ASSERT_TRUE(sim_);
  const Config c = d.config;

  CheckReport r = d.Run();
  EXPECT_TRUE(r.Passed);
  EXPECT_FALSE(r.StoppedAt);
  EXPECT_FALSE(r.StopAsked);

  // The expected start of the inflated data is computed from the same file, so the report's last
  // detail is checked against real content and not against a copied string.
  auto inflated = inflateZlib(small);
  ASSERT_TRUE(inflated);
  std::vector<Want> want = opening(c);
  append(want, onNetwork());
  append(want, keepaliveAnswered(c));
  append(want, connected(c));
  append(want,
         {X("4. Handshake"), X("   OK   The MyChron answered HELLO as expected (00 00 00 00 06 09 00 00)."),
          X("5. Session list"),
          R(escaped(Sprintf("   OK   2 sessions listed (%lld bytes of CSV in 1 chunk, ",
                            static_cast<long long>(csv.size()))) +
            kSeconds + " s\\)\\."),
          R("        header: STNC .+"),
          X("        columns: name,size,date,hour,nlap,nbest,best,pilota,track_name,veicolo,campionato,venue_type,"
            "mode,trk"),
          X("        newest: a_0002.xrz, 2026-01-31 14:05, 12 laps, best 00:51.234, " +
            HumanBytes(static_cast<std::int64_t>(small.size()))),
          X("6. Test download (a_0002.xrz, not saved)"),
          R(escaped("   OK   " + HumanBytes(static_cast<std::int64_t>(small.size())) + " in 1 chunk, ") + kSeconds +
            " s \\(\\d+ KB/s\\); matches the list\\."),
          R("        header: STNC .+"), X("        first bytes: " + Hex(small, 8)),
          X("        zlib stream: inflates to 600 B, starting " + Hex(std::span(*inflated).first(6), 32) +
            " (an AiM XRK file, as expected)"),
          X(""), X("Result: everything Ombrel Link needs works with this MyChron.")});
  expectReport(r.Lines, want);
  EXPECT_EQ(r.Verdict, "everything Ombrel Link needs works with this MyChron.");

  sim::Record seen = sim_->Seen();
  EXPECT_EQ(seen.connections, 1);
  EXPECT_EQ(seen.hellos, 1);
  // The empty path is the request for the list. Exactly one file follows, the smaller session, and
  // both travel over the single connection counted above.
  EXPECT_THAT(seen.paths, ElementsAre("", "1:/mem/a_0002.xrz"));
  // A lower bound, since the number of keepalives depends on how long the run takes.
  EXPECT_GE(seen.keepalives, 1);
}

TEST_F(DiagnoseRun, MyChron5IsSilentOnTheKeepaliveAndStillPasses) {
  sim::Options o;
  o.model = sim::Model::MyChron5;
  // Without a header row the columns are read in a fixed order, and the report has to say so.
  o.listHeader = false;
  Bytes data = sim::MakeSessionFile("run_0007.xrz", 9000, 7);
  o.sessions = {session("run_0007.xrz", data)};
  o.pieceSize = 1000;
  Diagnose d = start(o);
  ASSERT_TRUE(sim_);
  const Config c = d.config;

  // Started only after the simulator is up, so the measured time belongs to the run alone.
  auto begun = std::chrono::steady_clock::now();
  CheckReport r = d.Run();
  EXPECT_TRUE(r.Passed);
  // Three unanswered tries of the shortened wait.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 300ms);

  std::vector<Want> want = opening(c);
  append(want, onNetwork());
  append(want, keepaliveSilent(c));
  append(want, connected(c));
  // Rounds up to whole pieces: 2000 bytes would give 2 and 2001 bytes would give 3.
  long long chunks = static_cast<long long>((data.size() + 999) / 1000);
  append(want,
         {X("4. Handshake"), X("   OK   The MyChron answered HELLO as expected (00 00 00 00 06 19 00 00)."),
          X("5. Session list"), R("   OK   1 session listed \\(\\d+ bytes of CSV in 1 chunk, " + kSeconds + " s\\)\\."),
          R("        header: STNC .+"),
          X("        columns: no header row; read in the 5S order name,size,date,hour,nlap,nbest,best,pilota,"
            "track_name,veicolo,campionato,venue_type,mode,trk"),
          X("        newest: run_0007.xrz, no date , laps not listed, best not listed, " +
            HumanBytes(static_cast<std::int64_t>(data.size()))),
          X("6. Test download (run_0007.xrz, not saved)"),
          R(escaped(Sprintf("   OK   %s in %lld chunks, ", HumanBytes(static_cast<std::int64_t>(data.size())).c_str(),
                            chunks)) +
            kSeconds + " s \\(\\d+ KB/s\\); matches the list\\."),
          R("        header: STNC .+"), X("        first bytes: " + Hex(data, 8)),
          R("        zlib stream: inflates to 9 KB, starting 3c 68 43 4e 46 [0-9a-f]{2} \\(an AiM XRK file, as "
            "expected\\)"),
          X(""), X("Result: everything Ombrel Link needs works with this MyChron.")});
  expectReport(r.Lines, want);
}

TEST_F(DiagnoseRun, UnfamiliarHelloIsANoteAndTheRunGoesOn) {
  // The first reply differs from the known ones in its sixth byte, the second ends before that
  // byte. Both must be quoted in the note without stopping the run, so the length has to be
  // respected when the reply is compared.
  for (Bytes reply : {Bytes{0, 0, 0, 0, 0x06, 0x0a}, Bytes{0, 0, 0, 0, 0x06}}) {
    sim::Options o;
    o.helloReply = reply;
    Diagnose d = start(o);
    ASSERT_TRUE(sim_);
    CheckReport r = d.Run();
    EXPECT_TRUE(r.Passed);
    EXPECT_THAT(r.Lines, ::testing::Contains("   NOTE The MyChron answered HELLO with " + Hex(reply, 32) +
                                             "; a 5S answers ... 06 09 ... and an original MyChron 5 ... 06 19 .... "
                                             "Carrying on."));
    EXPECT_EQ(r.Verdict, "everything Ombrel Link needs works with this MyChron.");
    // Stops this simulator before the next round. start() creates the new one before it replaces
    // the old, so without the reset two would briefly run side by side.
    sim_.reset();
  }
}

TEST_F(DiagnoseRun, EmptyListSkipsTheTestDownloadAndPasses) {
  Diagnose d = start(sim::Options{});
  ASSERT_TRUE(sim_);
  CheckReport r = d.Run();
  EXPECT_TRUE(r.Passed);
  // The last eight lines: four for the list, two for the skipped download, and the empty line with
  // the result. The lines before them are covered by other tests.
  std::vector<std::string> tail(r.Lines.end() - 8, r.Lines.end());
  expectReport(tail, {X("5. Session list"),
                      R("   OK   0 sessions listed \\(\\d+ bytes of CSV in 1 chunk, " + kSeconds + " s\\)\\."),
                      R("        header: STNC .+"), R("        columns: name,size,.+"), X("6. Test download"),
                      X("   NOTE Skipped: the MyChron has no sessions yet. Record one and run this again."), X(""),
                      X("Result: everything Ombrel Link needs works with this MyChron.")});
  // Only the list was requested; a skipped download must not send a file request.
  EXPECT_THAT(sim_->Seen().paths, ElementsAre(""));
}

TEST_F(DiagnoseRun, RowsThatNameNoSessionStopAtStepFive) {
  sim::Options o;
  // Two rows that are present but unusable: one has the wrong extension, the other has the right
  // one but leads into a parent folder. Rows without a single session count as a failure, unlike a
  // list that is simply empty. The text is 26 bytes long, so the 48 allowed in the last detail
  // show all of it.
  std::string raw = "notes.txt,12\r\n../a.xrz,3\r\n";
  o.rawList = raw;
  Diagnose d = start(o);
  ASSERT_TRUE(sim_);
  CheckReport r = d.Run();
  EXPECT_FALSE(r.Passed);
  EXPECT_EQ(r.StoppedAt, 5);
  EXPECT_FALSE(r.StopAsked);
  std::vector<std::string> tail(r.Lines.end() - 8, r.Lines.end());
  expectReport(tail,
               {X("5. Session list"),
                R(escaped(Sprintf("   FAIL 0 sessions listed (%lld bytes of CSV in 1 chunk, ",
                                  static_cast<long long>(raw.size()))) +
                  kSeconds + " s\\)\\."),
                R("        header: STNC .+"),
                X("        columns: no header row; read in the 5S order name,size,date,hour,nlap,nbest,best,pilota,"
                  "track_name,veicolo,campionato,venue_type,mode,trk"),
                X("        2 rows did not name a session file and were skipped."),
                X("        The list had rows but none named a session file. First bytes: " + Hex(raw, 48)), X(""),
                X("Result: stopped at step 5. The advice under that step says what to try next.")});
  EXPECT_EQ(r.Verdict, "stopped at step 5. The advice under that step says what to try next.");
}

TEST_F(DiagnoseRun, OneSkippedRowIsCountedInTheSingular) {
  sim::Options o;
  // The header names just two columns and they are used as they stand. The first row is skipped,
  // while the second is a valid session whose size is left blank, so the download has nothing to
  // be compared with.
  o.rawList = "name,size\r\nnotes.txt,12\r\na_0001.xrz,\r\n";
  // The raw list replaces only what is listed; the file itself must still exist for the download
  // that follows.
  o.sessions = {session("a_0001.xrz", sim::MakeSessionFile("a_0001.xrz", 100, 1))};
  Diagnose d = start(o);
  ASSERT_TRUE(sim_);
  CheckReport r = d.Run();
  EXPECT_TRUE(r.Passed);
  EXPECT_THAT(r.Lines, ::testing::Contains("        columns: name,size"));
  EXPECT_THAT(r.Lines, ::testing::Contains("        1 row did not name a session file and were skipped."));
  EXPECT_THAT(r.Lines, ::testing::Contains("6. Test download (a_0001.xrz, not saved)"));
  EXPECT_THAT(r.Lines, ::testing::Contains(::testing::EndsWith("; the list gives no size.")));
}

TEST_F(DiagnoseRun, TestDownloadTakesTheSmallestListedSession) {
  struct Case {
    std::vector<sim::SessionFile> sessions;
    std::string chosen;
  };
  // Makes a session of n equal bytes and can hide its size from the list. In the first case below,
  // the hidden one is really the smallest with 10 bytes, yet the choice must go by the listed
  // sizes and take the first of the two with 200.
  auto sized = [](std::string name, std::size_t n, bool listed = true) {
    sim::SessionFile f = session(std::move(name), Bytes(n, 0x41));
    f.listSize = listed;
    return f;
  };
  std::vector<Case> cases = {
      // An unlisted size counts as larger than any; among equals the first wins.
      {{sized("c_0005.xrz", 400), sized("a_0001.xrz", 10, false), sized("b_0003.xrz", 200), sized("d_0007.xrz", 200)},
       "b_0003.xrz"},
      // Without any size the first in list order.
      {{sized("e_0009.xrz", 50, false), sized("f_0002.xrz", 5, false)}, "e_0009.xrz"},
      // A name the file request cannot carry whole is passed over, however small.
      {{sized("g_0001_with_a_long_name.xrz", 5), sized("h_0004.xrz", 300)}, "h_0004.xrz"},
  };
  for (const Case& tc : cases) {
    sim::Options o;
    o.sessions = tc.sessions;
    Diagnose d = start(o);
    ASSERT_TRUE(sim_);
    CheckReport r = d.Run();
    EXPECT_TRUE(r.Passed);
    EXPECT_THAT(sim_->Seen().paths, ElementsAre("", "1:/mem/" + tc.chosen));
    EXPECT_THAT(r.Lines, ::testing::Contains("6. Test download (" + tc.chosen + ", not saved)"));
    // Plain bytes are no zlib stream.
    EXPECT_THAT(r.Lines, ::testing::Contains("        first bytes: 41 41 41 41 41 41 41 41 ..."));
    EXPECT_THAT(r.Lines, ::testing::Contains("        This is not a zlib stream. The website expects .xrz sessions "
                                             "to be zlib-compressed XRK; send this report back."));
    sim_.reset();
  }
}

TEST_F(DiagnoseRun, TestDownloadIsSkippedWhenNoNameFitsTheFileRequest) {
  sim::Options o;
  // The name has 27 characters, three more than fit. The session is still listed, but nothing can
  // be requested, and that is a NOTE which leaves the run passed.
  o.sessions = {session("g_0001_with_a_long_name.xrz", Bytes(5, 0x41))};
  Diagnose d = start(o);
  ASSERT_TRUE(sim_);
  CheckReport r = d.Run();
  EXPECT_TRUE(r.Passed);
  EXPECT_THAT(sim_->Seen().paths, ElementsAre(""));
  EXPECT_THAT(r.Lines, ::testing::Contains("   NOTE Skipped: every session's name is longer than the 24 characters the "
                                           "MyChron's file request carries."));
}

TEST_F(DiagnoseRun, ZlibThatDoesNotInflateStillPasses) {
  // The first two bytes form a valid zlib header: 0x789C is 30876, a multiple of 31 as the format
  // requires. What follows is not a valid stream, so the header is recognised and the inflating
  // fails. All 12 bytes arrived as listed, so the transfer itself passes.
  Bytes broken = {0x78, 0x9c, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x01, 0x02, 0x03};
  sim::Options o;
  o.sessions = {session("a_0004.xrz", broken)};
  Diagnose d = start(o);
  ASSERT_TRUE(sim_);
  CheckReport r = d.Run();
  EXPECT_TRUE(r.Passed);
  std::vector<std::string> tail(r.Lines.end() - 7, r.Lines.end());
  expectReport(tail, {X("6. Test download (a_0004.xrz, not saved)"),
                      R("   OK   12 B in 1 chunk, " + kSeconds + " s \\(\\d+ KB/s\\); matches the list\\."),
                      R("        header: STNC .+"), X("        first bytes: 78 9c ff ff ff ff ff ff ..."),
                      X("        zlib header present, but it would not inflate here (the website does its own "
                        "inflating)."),
                      X(""), X("Result: everything Ombrel Link needs works with this MyChron.")});
}

TEST_F(DiagnoseRun, EmptyTestDownloadIsAFailButTheRunPasses) {
  sim::Options o;
  // A session of zero bytes agrees with its listed size and still gets FAIL, because there is
  // nothing to look at. The run passes all the same: a FAIL under step 6 ends it only when the
  // transfer breaks, as the next test shows. No piece arrives, so the speed is given as 0 and not
  // worked out from an empty transfer.
  o.sessions = {session("a_0004.xrz", Bytes{})};
  Diagnose d = start(o);
  ASSERT_TRUE(sim_);
  CheckReport r = d.Run();
  EXPECT_TRUE(r.Passed);
  std::vector<std::string> tail(r.Lines.end() - 8, r.Lines.end());
  expectReport(tail, {X("6. Test download (a_0004.xrz, not saved)"),
                      R("   FAIL 0 B in 0 chunks, " + kSeconds + " s \\(0 KB/s\\); matches the list\\."),
                      R("        header: STNC .+"), R("        header: STNC .+"), X("        first bytes: "),
                      X("        This is not a zlib stream. The website expects .xrz sessions to be zlib-compressed "
                        "XRK; send this report back."),
                      X(""), X("Result: everything Ombrel Link needs works with this MyChron.")});
  EXPECT_EQ(r.Verdict, "everything Ombrel Link needs works with this MyChron.");
}

TEST_F(DiagnoseRun, FailedTestDownloadStopsAtStepSix) {
  sim::Options o;
  o.sessions = {session("a_0001.xrz", sim::MakeSessionFile("a_0001.xrz", 30000, 3))};
  // Two pieces of 1024 bytes arrive before the connection drops, so the transfer breaks after 2048
  // bytes, in the middle of the file.
  o.pieceSize = 1024;
  o.faults.dropAfterPieces = 2;
  Diagnose d = start(o);
  ASSERT_TRUE(sim_);
  CheckReport r = d.Run();
  EXPECT_FALSE(r.Passed);
  EXPECT_EQ(r.StoppedAt, 6);
  std::vector<std::string> tail(r.Lines.end() - 5, r.Lines.end());
  // The heading lacks "not saved", which is written only for a download that came to its end.
  expectReport(tail, {X("6. Test download (a_0001.xrz)"),
                      // Closed while waiting for data at byte 2048, or while sending its acknowledgement.
                      R("   FAIL The MyChron closed the connection .+"),
                      X("        The MyChron's Wi-Fi stopped answering, which it sometimes does. Switch the logger off "
                        "and on, rejoin its Wi-Fi, and try again."),
                      X(""), X("Result: stopped at step 6. The advice under that step says what to try next.")});
  // One connection, no retries.
  EXPECT_EQ(sim_->Seen().connections, 1);
}

TEST_F(DiagnoseRun, FailedListStopsAtStepFiveWithAdvice) {
  sim::Options o;
  // Zero pieces together with onList means that the list request is accepted but no data follows.
  o.faults.stallAfterPieces = 0;
  o.faults.onList = true;
  o.sessions = {session("a_0001.xrz", Bytes(10, 1))};
  Diagnose d = start(o);
  ASSERT_TRUE(sim_);
  // Changed on the finished object, before Run, so that the stall is noticed after 0.3 seconds
  // instead of the configured wait.
  d.config.FrameTimeout = 300ms;
  CheckReport r = d.Run();
  EXPECT_FALSE(r.Passed);
  EXPECT_EQ(r.StoppedAt, 5);
  std::vector<std::string> tail(r.Lines.end() - 5, r.Lines.end());
  expectReport(tail, {X("5. Session list"), R("   FAIL The MyChron .+ session list\\."),
                      R("        The MyChron's Wi-Fi stopped answering, .+"), X(""),
                      X("Result: stopped at step 5. The advice under that step says what to try next.")});
}

// A logger at 127.0.0.1 where nothing listens, as if 127.0.0.1 were the
// logger's usual address: its TCP port refuses while `tcp` lives, and its
// keepalive goes to the number `keepalive` holds, where nothing answers.
Config nothingListening(const ombrel::test::RefusedPort& tcp, const ombrel::test::RefusedPort& keepalive) {
  Config c = DefaultConfig();
  c.DeviceHost = "127.0.0.1";
  c.TCPPort = tcp.Port();
  c.KeepalivePort = keepalive.Port();
  c.ConnectTimeout = 500ms;
  c.FrameTimeout = 500ms;
  c.KeepaliveInterval = 100ms;
  // With this off, step 1 is really judged and the address line has no "(overridden)", as for a
  // user with the default settings.
  c.Overridden = false;
  return c;
}

TEST_F(DiagnoseRun, AddressesComeFromTheCacheSharedWithTheBridge) {
  test::ManualClock clock;
  int reads = 0;
  // Counts how often the addresses are really read. The clock never moves, so the entry cannot
  // grow old, and a second read would mean that the run went around the cache. The address differs
  // from the fixture's, so the line found below can only come from here.
  auto shared = std::make_shared<InterfaceCache>(clock, [&] {
    ++reads;
    return std::vector<localAddress>{{"Wi-Fi", "127.0.0.7"}};
  });
  (void)shared->List();  // read a moment ago, for the bridge
  ombrel::test::RefusedPort tcp, keepalive;
  Diagnose d =
      tuned(NewDiagnose(nothingListening(tcp, keepalive), {RealClock(), ombrel::test::commandWords(), shared}));
  CheckReport r = d.Run();
  EXPECT_EQ(reads, 1);
  EXPECT_THAT(r.Lines, testing::Contains("   OK   127.0.0.7 on Wi-Fi."));
}

TEST_F(DiagnoseRun, NoLoggerOffItsNetworkStopsAtStepThreeBlamingStepOne) {
  // Neither address is on the logger's network, and the one starting with 169.254 brings in the
  // extra line about a network that handed out no address.
  interfaces_.Set({{"Ethernet", "192.168.1.20"}, {"Wi-Fi", "169.254.12.7"}});
  ombrel::test::RefusedPort tcp, keepalive;
  const Config c = nothingListening(tcp, keepalive);
  Diagnose d = tuned(NewDiagnose(c, around()));

  CheckReport r = d.Run();
  EXPECT_FALSE(r.Passed);
  EXPECT_EQ(r.StoppedAt, 3);

  const Words& w = d.Around().Words;
  std::vector<Want> want = opening(c, false);
  append(want, {X("1. This PC on the MyChron's network"),
                X("   FAIL No 127.0.0.x address, so this PC is not on the MyChron's Wi-Fi."),
                X("        Addresses this PC has: 192.168.1.20 (Ethernet), 169.254.12.7 (Wi-Fi)."),
                X("        An address starting 169.254 means a network was joined but handed out no address.")});
  // The advice is taken from the same words the run uses, so only its place and indent are checked
  // here, not its text.
  for (const std::string& line : w.JoinWiFi) want.push_back(X("        " + line));
  for (const std::string& line : w.ManualAddress) want.push_back(X("        " + line));
  // The failed step 1 does not end the run: keepalive and connection are still tried, and the run
  // stops only when the connection is refused.
  append(want, keepaliveSilent(c));
  append(want,
         {X(Sprintf("3. Connection (TCP %lld)", static_cast<long long>(c.TCPPort))),
          X(Sprintf("   FAIL 127.0.0.1 refused the connection on port %lld. The MyChron takes one connection at a "
                    "time, so Race Studio (or another copy of this helper) may be holding it.",
                    static_cast<long long>(c.TCPPort))),
          X("        Check this PC is joined to the MyChron's Wi-Fi (AiM-MYC5- and its serial number on a MyChron 5), "
            "that the logger is on with Menu > Wi-Fi set to AUTO or ON, and that Race Studio is closed on every "
            "computer: the MyChron accepts one connection at a time. Then try again."),
          X(""), X("Result: stopped at step 3. Step 1 is the likely reason: this PC is not on the MyChron's Wi-Fi.")});
  expectReport(r.Lines, want);
}

TEST_F(DiagnoseRun, NoLoggerOnItsNetworkShowsTheBlockedAdvice) {
  // This computer is on the logger's network, and something answers the
  // keepalive oddly, but nothing takes the TCP connection.
  auto udp = net::Socket::BindUDP(net::kLoopback, 0);
  ASSERT_TRUE(udp.has_value());
  // Answers a single keepalive and ends. The limit of 50 waits of 100 ms lets the thread finish
  // after about five seconds even if none arrives, so joining it cannot hang. It is declared after
  // the socket and is therefore joined before the socket goes away.
  std::jthread responder([&] {
    std::uint8_t buf[64];
    for (int i = 0; i < 50; ++i) {
      auto got = udp->ReceiveFrom(buf, 100ms);
      if (got) {
        // Eight bytes starting 68 65 6c 6c, unlike the usual 236. Step 2 still counts as answered
        // and only remarks on the difference.
        static const std::uint8_t answer[] = {'h', 'e', 'l', 'l', 'o', '-', 'k', 'a'};
        (void)udp->SendTo(answer, got->address, got->port);  // a lost answer only fails the test's check
        return;
      }
    }
  });
  ombrel::test::RefusedPort tcp;
  Config c = DefaultConfig();
  c.DeviceHost = "127.0.0.1";
  c.TCPPort = tcp.Port();
  c.KeepalivePort = udp->LocalPort();
  c.ConnectTimeout = 500ms;
  c.KeepaliveInterval = 100ms;
  c.Overridden = true;
  Diagnose d = tuned(NewDiagnose(c, around()));

  CheckReport r = d.Run();
  EXPECT_FALSE(r.Passed);
  EXPECT_EQ(r.StoppedAt, 3);
  responder.join();

  const Words& w = d.Around().Words;
  // Leaves out the four opening lines, so the comparison begins at the heading of step 1.
  std::vector<std::string> tail(r.Lines.begin() + 4, r.Lines.end());
  std::vector<Want> want = onNetwork();
  append(want, {X(Sprintf("2. Keepalive (UDP %lld)", static_cast<long long>(c.KeepalivePort))),
                R("   OK   The MyChron answered in \\d+ ms: 8 bytes, starting 68 65 6c 6c \\(the MyChron 5S sends 236 "
                  "bytes starting ec 00 00 00; this is different but may be normal for this model\\)\\."),
                X(Sprintf("3. Connection (TCP %lld)", static_cast<long long>(c.TCPPort))),
                R("   FAIL 127\\.0\\.0\\.1 refused the connection .+"),
                X("        " + reportAdvice(DeviceErrorKind::Unreachable))});
  // This computer is on the right network and still gets no connection, so the hints about
  // something blocking it follow the general advice. In the test before this one, the hints on
  // joining the Wi-Fi stand under step 1 instead.
  for (const std::string& line : w.Blocked) want.push_back(X("        " + line));
  append(want, {X(""), X("Result: stopped at step 3. The advice under that step says what to try next.")});
  expectReport(tail, want);
}

TEST_F(DiagnoseRun, OverriddenAddressSkipsStepOne) {
  // Takes the 127.0.0.x address away. The other simulator runs have an overridden address as well
  // and still report OK in step 1, so the override matters only when no matching address is found:
  // a NOTE then replaces the FAIL.
  interfaces_.Set({{"Ethernet", "192.168.1.20"}});
  Diagnose d = start(sim::Options{});
  ASSERT_TRUE(sim_);
  ASSERT_TRUE(d.config.Overridden);
  CheckReport r = d.Run();
  EXPECT_TRUE(r.Passed);
  EXPECT_EQ(r.Lines[4], "1. This PC on the MyChron's network");
  EXPECT_EQ(r.Lines[5], "   NOTE Skipped: the logger address was overridden to 127.0.0.1.");
  EXPECT_EQ(r.Verdict, "everything Ombrel Link needs works with this MyChron.");
}

TEST_F(DiagnoseRun, EchoedRunPrintsTheSameLines) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Diagnose d = start(sim::Options{});
  ASSERT_TRUE(sim_);
  // Set after start(), which switches echoing off.
  d.Echo = true;
  d.Out = out;
  CheckReport r = d.Run();
  EXPECT_TRUE(r.Passed);
  // The returned report and the one kept in the object must agree, and the printed text is then
  // compared with those same lines.
  EXPECT_EQ(d.Report().Lines, r.Lines);
  std::string printed = ombrel::test::readStream(out);
  std::fclose(out);
  std::string expected;
  for (const std::string& line : r.Lines) expected += line + "\n";
  EXPECT_EQ(printed, expected);
}

}  // namespace
}  // namespace ombrel::diagnose
