// The headless mode's text: the state lines it prints for the controller's
// States, the start of the one save of new sessions per run, and the lines
// that say how the save went.
//
// Thread safety: a headlessPrinter is called by the controller's loop thread
// only (OnState and the save's completion run there one at a time), so it
// keeps its values without a lock. The line functions are pure.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/jobs.h"
#include "app/state.h"
#include "bridge/bridge_state.h"

namespace ombrel::cli {

// The tag, " N%" while a download of known size runs, " reconnecting N of M"
// while the logger is being reconnected to, and " stopping" once a stop was
// asked for: "downloading 42% reconnecting 2 of 8 stopping".
std::string stateText(const app::State& s);

// "save: saved 3, skipped 1", "save: busy" or "save: failed after 1: why".
std::string saveLine(const app::SaveResult& r);

// "note: " and the outcome's text (nothing after it without an outcome).
std::string noteLine(const std::shared_ptr<const link::Outcome>& last);

class headlessPrinter {
 public:
  // Lines go to `out`, each flushed at once. `startSave`, when set, is called
  // the first time a State is Found; it starts the save of new sessions.
  headlessPrinter(std::FILE* out, std::function<void()> startSave);
  // Lines, without their line end, go to `sink` (the tray application's log,
  // while no notification area shows its bolt).
  headlessPrinter(std::function<void(const std::string&)> sink, std::function<void()> startSave);

  // Prints "state: TEXT: HEADLINE" when the state text differs from the
  // last one printed, then starts the save if this is its moment.
  void OnState(const app::State& s);
  // Prints the save's result and the bridge's last outcome.
  void OnSaved(const app::SaveResult& r, const std::shared_ptr<const link::Outcome>& last);

 private:
  void line(const std::string& text);

  const std::function<void(const std::string&)> sink_;
  const std::function<void()> startSave_;
  std::string printed_;       // the last state text printed
  bool saveStarted_ = false;  // the save is started at most once per run
};

}  // namespace ombrel::cli
