// State: what the tray application is doing, as one plain value that the
// controller publishes and the menu, the tooltip and the headless mode read,
// with every sentence the user sees about it. Also the time-left estimate
// (RateMeter) and the sentence that sums up a save.
//
// Thread safety: State is a plain value; its methods only read it and may be
// called on any copy from any thread. A RateMeter is used by one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logger/logger_state.h"
#include "icon/kind.h"
#include "link/transfer.h"

namespace ombrel::app {

enum class Phase : int {
  Starting = 0,      // no look for the logger has finished yet
  BridgeFailed = 1,  // the bridge could not start
  Waiting = 2,       // no logger, and this computer is not on the logger's network
  Silent = 3,        // on the logger's network, but nothing answers as a logger
  Found = 4,         // the last look found the logger
  Working = 5,       // the bridge holds the logger, no transfer size known yet
  Downloading = 6,   // the bridge downloads a file whose size is known
};

struct State {
  app::Phase Phase = app::Phase::Starting;
  std::string Why;                              // BridgeFailed only: why the bridge did not start
  std::string ThisMac;                          // Silent only: this computer's address on the logger's network
  std::string Address;                          // Found only: the logger's address
  link::TransferProgress Transfer;              // Downloading only; empty otherwise
  std::shared_ptr<const logger::Outcome> Last;  // the bridge's last outcome, in every phase
  bool Stopping = false;                        // a stop of the transfer was asked for
  std::optional<std::int64_t> SecondsLeft;      // estimated seconds until the transfer ends
  std::optional<link::RetryStatus> Retry;       // Working and Downloading only: the operation is reconnecting

  // Same phase, texts, transfer, stopping flag, estimate and retry, and
  // outcomes both absent or equal in text, failure and time stamp.
  bool Equal(const State& other) const;

  // The first line shown to the user.
  std::string Headline() const;
  // The second text, possibly empty, naming this computer with the machine
  // word given ("this PC" on Windows).
  std::string Detail(std::string_view machine) const;

  bool Busy() const { return Phase == app::Phase::Working || Phase == app::Phase::Downloading; }
  bool Found() const { return Phase == app::Phase::Found; }
  // Received x 100 / Total rounded down and capped at 100, in Downloading with
  // a total above 0; nullopt otherwise.
  std::optional<int> Percent() const;
  // The phase's short lower-case name, as the headless mode prints it.
  std::string_view Tag() const;
  // "14:05: " and the outcome's text, the time being the local time it was
  // recorded; empty without an outcome.
  std::string LastLine() const;
  // The bolt to show. Stopping does not change it.
  icon::Kind Icon() const;
};

// The seconds left in words: "under a minute left", "about a minute left" or
// "about N minutes left" (to the nearest minute, halves up).
std::string TimeLeft(std::int64_t seconds);

// A folder as a racer recognises it in a sentence: its last two parts
// joined by " > " ("Downloads > MyChron" for the usual folder, whatever the
// system calls the Downloads folder), or the path itself when it has fewer.
std::string FolderWords(std::string_view path);

// What a save into the folder named by `folder` (FolderWords) came to, for
// `saved` sessions written and `skipped` already there.
std::string SavedSentence(std::int64_t saved, std::int64_t skipped, std::string_view folder);

// A session that a save could not store for a reason of its own (the logger
// sent it empty, or no longer has it, or the folder refused it); the save
// went on with the others.
struct SessionFailure {
  std::string Name{};     // the session's name as listed
  std::string Message{};  // what happened, a whole sentence
  std::string Advice{};   // what to do, when the logger failed; may be empty
};

// "a_0002.xrz was not saved: " and the failure's message.
std::string NotSavedSentence(const SessionFailure& failure);

// What a save came to in full: SavedSentence of what it wrote and skipped,
// then NotSavedSentence of each session that failed on its own. With such
// failures and nothing written, only the failures are told ("every session
// is already in" would not be true).
std::string SaveSummary(std::int64_t saved, std::int64_t skipped, const std::vector<SessionFailure>& failed,
                        std::string_view folder);

// Estimates the time left of a transfer from its average rate since the
// meter started on it. The meter starts on a file's first progress report
// and restarts for each new file or when the transfer starts over, so there
// is no estimate during the first 10 seconds of each file.
class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // The estimate for `progress` (nullptr: no transfer) at `now`, or nullopt.
  // No transfer or an unknown total resets the meter.
  std::optional<std::int64_t> SecondsLeft(const link::TransferProgress* progress, Clock::time_point now);

 private:
  std::string name_;  // the file being measured
  bool started_ = false;
  Clock::time_point startAt_;
  std::int64_t startReceived_ = 0;
};

}  // namespace ombrel::app
