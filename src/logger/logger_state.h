// LoggerState: what the bridge is doing with the logger (LoggerSnapshot),
// how the last operation ended, and the running session client, so that a
// stop can reach it.
//
// Thread safety: every method may be called from any thread. The lock is
// held only for short copies and changes, never while calling OnChange or
// the session client.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/mutex.h"
#include "link/mychron.h"
#include "link/transfer.h"

namespace ombrel::logger {

// How the last operation that reported one ended.
struct Outcome {
  std::string Text;
  bool Failed = false;
  std::chrono::system_clock::time_point At;

  bool operator==(const Outcome&) const = default;
};

// The bridge's state, handed out as a copy. The records behind Transfer and
// Last are never changed once stored; a change stores a new record.
struct LoggerSnapshot {
  bool Busy = false;
  std::shared_ptr<const link::TransferProgress> Transfer;
  bool Stopping = false;
  std::shared_ptr<const Outcome> Last;
  // Where the running operation's retries stand; absent outside a retry.
  std::shared_ptr<const link::RetryStatus> Retry;

  // Busy and Stopping equal; Transfer, Last and Retry both absent or equal in content.
  bool Equal(const LoggerSnapshot& other) const;
};

class LoggerState {
 public:
  // `onChange` is called, on the thread that made it, after each change that
  // left the snapshot different.
  explicit LoggerState(std::function<void()> onChange = {});

  LoggerSnapshot Snapshot() const;
  // Applies `change` to the snapshot.
  void Update(const std::function<void(LoggerSnapshot&)>& change);
  // Records how an operation ended.
  void Note(std::string text, bool failed);

  // `session` now talks to the logger: the state shows busy, and its
  // retries. Called before the session's first operation.
  void Begin(std::shared_ptr<link::MyChron> session);
  // The session has ended: busy, the transfer, stopping and the retry are cleared.
  void End();
  // When the running session last heard the logger (on the session's clock);
  // nullopt when none runs or it has heard nothing yet.
  std::optional<util::Clock::TimePoint> Heard() const;
  // Asks the running session, if any, to stop.
  void StopCurrent();

 private:
  const std::function<void()> onChange_;
  mutable util::Mutex mu_;
  LoggerSnapshot snapshot_ GUARDED_BY(mu_);
  std::shared_ptr<link::MyChron> current_ GUARDED_BY(mu_);
};

}  // namespace ombrel::logger
