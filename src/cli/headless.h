// The headless mode's text: the state lines it prints for the controller's
// States, the start of the save of new sessions (until one has gone through,
// once a run), and the lines that say how each save went.
//
// Thread safety: a headlessPrinter is called by the controller's loop thread
// only (OnState, OnTick and the save's completion run there one at a time),
// so it keeps its values without a lock. The line functions are pure.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/jobs.h"
#include "app/state.h"
#include "logger/logger_state.h"
#include "util/clock.h"

namespace ombrel::cli {

// The tag, " N%" while a download of known size runs, " reconnecting N of M"
// while the logger is being reconnected to, and " stopping" once a stop was
// asked for: "downloading 42% reconnecting 2 of 8 stopping".
std::string stateText(const app::State& s);

// "save: saved 3, skipped 1", "save: busy" or "save: failed after 1: why";
// a save that went through with sessions that failed on their own adds
// ", failed 1: a_0002.xrz: why".
std::string saveLine(const app::SaveResult& r);

// "note: " and the outcome's text (nothing after it without an outcome).
std::string noteLine(const std::shared_ptr<const logger::Outcome>& last);

// When the save of new sessions is started. The first time a State is Found.
// A save that failed or found the logger busy is started again the next time
// the logger is found after it was lost, or, while it stays found (busy
// phases included), `saveRetry` after that save ended, at most that often. A
// save that went through is not started again in the run.
class headlessPrinter {
 public:
  // Lines go to `out`, each flushed at once. `startSave`, when set, starts
  // the save of new sessions; its end is told through OnSaved. The back-off
  // runs on `clock`, which must outlive the printer.
  headlessPrinter(std::FILE* out, std::function<void()> startSave, util::Clock& clock, link::Duration saveRetry);
  // Lines, without their line end, go to `sink` (the tray application's log,
  // while no notification area shows its bolt).
  headlessPrinter(std::function<void(const std::string&)> sink, std::function<void()> startSave, util::Clock& clock,
                  link::Duration saveRetry);

  // Prints "state: TEXT: HEADLINE" when the state text differs from the
  // last one printed, then starts the save if this is its moment.
  void OnState(const app::State& s);
  // Starts a save whose back-off has run out (called about once a second).
  void OnTick();
  // Prints the save's result and the bridge's last outcome.
  void OnSaved(const app::SaveResult& r, const std::shared_ptr<const logger::Outcome>& last);

 private:
  enum class saving { Idle, Running, Done };

  void line(const std::string& text);
  void maybeStartSave();

  const std::function<void(const std::string&)> sink_;
  const std::function<void()> startSave_;
  util::Clock& clock_;
  const link::Duration saveRetry_;
  std::string printed_;  // the last state text printed
  bool found_ = false;   // the last State was Found
  saving save_ = saving::Idle;
  // When the last save that did not go through ended; none before one has.
  std::optional<util::Clock::TimePoint> failedAt_;
  bool lostSince_ = false;  // the logger was lost (not found, not busy) since then
};

}  // namespace ombrel::cli
