// The connection diagnosis: six numbered steps between this computer and the
// logger (the logger's network, the UDP keepalive, the TCP connection with its
// handshake, the handshake reply, the session list, a test download of the
// smallest session), each written as report lines with an OK, FAIL or NOTE
// marker, indented details and advice, and one closing "Result:" line. The
// report can be saved as a text file for support.
//
// Thread safety: a Diagnose is used by one thread for one run; nothing in it
// is shared. The keepalive it starts during Run runs on its own thread and is
// stopped before Run returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "link/config.h"
#include "util/local_time.h"
#include "link/surroundings.h"
#include "link/wording.h"

namespace ombrel::diagnose {

// The result of CheckReport::Save. Path is empty when the folder could not be
// created; it is set even when writing the file failed. Error and Message
// say what went wrong, if anything.
struct SavedReport {
  std::string Path;
  std::error_code Error;
  std::string Message;  // the failure as text ("<path>: <reason>"), empty on success

  bool ok() const { return !Error; }
};

// What one run of the check found: the report's lines and, as fields, what
// its closing "Result:" line says.
struct CheckReport {
  std::vector<std::string> Lines;  // the report, without line ends
  // The run went through to its end: everything this helper needs works. A
  // FAIL in steps 1, 2, 4 or an empty test download does not stop the run.
  bool Passed = false;
  std::optional<int> StoppedAt;  // the step (1 to 6) the run stopped at; empty when it passed
  bool StopAsked = false;        // the stop at StoppedAt was asked for, not a failure
  // The result line's text after "Result: " ("stopped at step 3. ..."); empty before a run.
  std::string Verdict;

  // Writes every line, each ended by CR LF, to
  // <folder>/duruzav-iriv-diagnose-YYYYMMDD-HHMMSS.txt, the name taken from
  // `local` (the caller's local time). Creates the folder and its parents.
  SavedReport Save(const std::string& folder, const std::tm& local) const;
};

class Diagnose {
 public:
  // The report is in the surroundings' words, and looks at its addresses;
  // the probes and connections wait in real time.
  Diagnose(link::Config config, const link::Surroundings& around);

  // Runs the six steps once and returns the report (also kept in Report()).
  // Never reports an error otherwise: every failure is a report line. A stop
  // asked for through StopFlag ends it at the next step, or at the piece of
  // data being awaited, with a report that says so.
  CheckReport Run();

  // The report so far: the last run's, or the lines added since.
  const CheckReport& Report() const { return report_; }

  // --- Line functions. Each appends to the report and, with Echo set,
  // prints the line and a line end to Out at once.

  // A line from a printf format; an empty format gives an empty line.
  void say(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line with eight spaces in front.
  void detail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // "N. title", then "   OK   text" (flag true), "   FAIL text" (flag
  // false) or "   NOTE text" (no flag).
  void step(int number, const std::string& title, std::optional<bool> flag, const std::string& text);
  // An empty line and the result line: the run passed (no step), or it
  // stopped at step `stoppedAt` on a failure; `offNetwork` (step 1 failed)
  // names step 1 as the likely reason.
  void finish(std::optional<int> stoppedAt, bool offNetwork);

  link::Config config;      // where and how to reach the logger; read only
  bool Echo = true;         // also print each line as it is added
  std::FILE* Out = stdout;  // where echoed lines go

  // The keepalive probe of step 2: three tries, waiting 1 s for an answer
  // after each (tests shorten the wait).
  int ProbeTries = 3;
  link::Duration ProbeWait = std::chrono::seconds(1);

  // Set from another thread when the user asks the check to stop; empty:
  // the run cannot be stopped.
  std::shared_ptr<const std::atomic<bool>> StopFlag;
  // Called, on the run's thread, each time bytes arrive from the logger;
  // empty: nobody is told.
  std::function<void()> OnHeard;

  // The clock for the report's second line (tests fix it).
  std::function<std::chrono::system_clock::time_point()> Now = [] { return std::chrono::system_clock::now(); };

  // What the check runs in: its words, its addresses (shared with the
  // bridge when it runs beside it).
  const link::Surroundings& Around() const { return around_; }

 private:
  struct runState;

  // Appends a line, its control codes shown escaped (util::Printable).
  void add(std::string raw);
  bool stopAsked() const { return StopFlag && StopFlag->load(); }
  // Each ends the run at a step with its result line, and returns false (no
  // next step): a stop asked for during step `number`; a failure at step
  // `number`; a run that passed before its last step.
  bool endStopped(int number);
  bool endFailed(const runState& run, int number);
  bool endPassed();

  // The heading, then one function per step. Each step adds its lines and
  // returns whether the next one runs; a step that ends the run has written
  // the result line.
  void heading();
  bool networkStep(runState& run);
  bool keepaliveStep(runState& run);
  bool connectionStep(runState& run);
  bool replyStep(runState& run);
  bool listStep(runState& run);
  void downloadStep(runState& run);

  link::Surroundings around_;
  CheckReport report_;
};

// A Diagnose with the configuration, no lines and Echo set.
Diagnose NewDiagnose(const link::Config& config, const link::Surroundings& around);

// The time point in UTC as 2026-01-31T14:05:09Z (no fractions).
std::string UTCStamp(std::chrono::system_clock::time_point when);

// The report's file name for a local time: duruzav-iriv-diagnose-20260131-140509.txt.
std::string ReportFileName(const std::tm& local);

}  // namespace ombrel::diagnose
