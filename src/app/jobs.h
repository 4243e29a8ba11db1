// The background jobs that the controller queues, and what they hand back:
// the save of new sessions (RunSave, SaveResult) and the connection check
// (RunCheck, CheckResult). Each borrows the logger from the logger access
// for its whole run, waiting up to kJobLoggerWait for it.
//
// Thread safety: the results are plain values; a job may run on any thread,
// and blocks it while the logger is borrowed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/state.h"
#include "link/folder.h"
#include "link/surroundings.h"
#include "link/wording.h"
#include "logger/logger_access.h"

namespace ombrel::app {

enum class SaveKind : int {
  Done = 0,    // the job went through the whole list
  Busy = 1,    // the logger stayed in use for the whole wait
  Failed = 2,  // the job stopped on an error
};

struct SaveResult {
  SaveKind Kind = SaveKind::Done;
  std::string Folder;              // the folder saved into
  std::vector<std::string> Files;  // paths written, in order; also when the job failed part way
  std::int64_t Skipped = 0;        // SaveKind::Done only: sessions already in the folder
  std::string Message;             // SaveKind::Failed only: the error's text
  std::string Advice;              // SaveKind::Failed only: what the user can do, when the logger failed; may be empty
  bool Stopped = false;            // SaveKind::Failed only: Stop Download (or the program's end) stopped it
  // SaveKind::Done only: the job let go of the logger for the site before the end
  // of the list (an automatic save does); the rest is saved afterwards.
  bool Yielded = false;
  std::string Note{};  // the outcome recorded on the bridge (the menu's last line); empty when none
  // Sessions that failed on their own (one file's failure), in order; the
  // job went on with the others. Also when the job failed part way.
  std::vector<SessionFailure> Failures{};
};

enum class CheckKind : int {
  Ran = 0,     // the check ran and its report was saved, whatever it found
  Busy = 1,    // the logger stayed in use for the whole wait
  Failed = 2,  // the report could not be saved
};

struct CheckResult {
  CheckKind Kind = CheckKind::Ran;
  std::string Path;      // CheckKind::Ran: the saved report
  bool Passed = false;   // CheckKind::Ran: the check went through to its end: everything works
  std::string Verdict;   // CheckKind::Ran: what the report's result line says after "Result: "
  std::string Message;   // CheckKind::Failed: the error's text
  bool Stopped = false;  // CheckKind::Ran: the check was stopped from the menu before its end
  std::string Note{};    // the outcome recorded on the bridge (the menu's last line); empty when none
};

// How long a job waits for the logger to be free.
inline constexpr std::chrono::nanoseconds kJobLoggerWait = std::chrono::seconds(5);

// What a save is asked to do besides saving what is new.
struct SaveRequest {
  bool YieldToSite = false;          // let go of the logger when the site waits for it
  std::vector<std::string> Carried;  // files saved by earlier parts of the same save
  // Sessions that failed on their own in earlier parts of the same save:
  // not tried again by this part, and told with its failures.
  std::vector<SessionFailure> CarriedFailures{};
};

// Saves every session of the logger's list that is not yet in `folder`,
// oldest first, and records the outcome (the menu's last line) on `logger`.
// A session that fails on its own (DeviceError::OfOneFile, or the folder
// refusing it) is counted in Failures and the job goes on with the rest; a
// failure of the link ends the job. Fails as a result, never by throwing;
// `words` give the advice of a logger failure.
SaveResult RunSave(logger::LoggerAccess& logger, const link::SessionFolder& folder, const SaveRequest& request,
                   const link::Words& words);

// Runs the connection check with the logger held (so that nothing else uses
// it meanwhile) and saves its report into `folder`.
CheckResult RunCheck(logger::LoggerAccess& logger, const link::SessionFolder& folder, const link::Surroundings& around);

}  // namespace ombrel::app
