/*
 * Keeps one snapshot and the current session under mu_. Begin, End, Note and StopCurrent, along
 * with the session's retry callback, change the snapshot through Update, which reports a change
 * only when the contents differ. Calls into the session or onChange_ are made with the lock not
 * held.
 */
#include "logger/logger_state.h"

#include <utility>

#include "util/log.h"

namespace ombrel::logger {
namespace {

bool sameTransfer(const std::shared_ptr<const link::TransferProgress>& a,
                  const std::shared_ptr<const link::TransferProgress>& b) {
  if (!a || !b) return !a && !b;
  // Contents count, not pointers: a new record with 100 of 400 bytes under the same name equals
  // the old one, so onChange_ stays quiet.
  return a->Name == b->Name && a->Received == b->Received && a->Total == b->Total;
}

// Both absent, or both present with equal contents.
template <class T>
bool sameRecord(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

bool LoggerSnapshot::Equal(const LoggerSnapshot& other) const {
  return Busy == other.Busy && Stopping == other.Stopping && sameTransfer(Transfer, other.Transfer) &&
         sameRecord(Last, other.Last) && sameRecord(Retry, other.Retry);
}

LoggerState::LoggerState(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

LoggerSnapshot LoggerState::Snapshot() const {
  util::MutexLock lock(mu_);
  return snapshot_;
}

void LoggerState::Update(const std::function<void(LoggerSnapshot&)>& change) {
  bool changed;
  {
    util::MutexLock lock(mu_);
    LoggerSnapshot before = snapshot_;
    change(snapshot_);
    changed = !snapshot_.Equal(before);
  }
  if (changed && onChange_) onChange_();
}

void LoggerState::Note(std::string text, bool failed) {
  auto outcome = std::make_shared<const Outcome>(Outcome{std::move(text), failed, std::chrono::system_clock::now()});
  Update([&](LoggerSnapshot& s) { s.Last = outcome; });
}

void LoggerState::Begin(std::shared_ptr<link::MyChron> session) {
  session->OnRetry([this](std::shared_ptr<const link::RetryStatus> r) {
    Update([&](LoggerSnapshot& s) { s.Retry = std::move(r); });
  });
  {
    util::MutexLock lock(mu_);
    current_ = std::move(session);
  }
  Update([](LoggerSnapshot& s) { s.Busy = true; });
}

void LoggerState::End() {
  {
    util::MutexLock lock(mu_);
    current_.reset();
  }
  // One Update for all four fields gives at most one onChange_ call; Last is kept.
  Update([](LoggerSnapshot& s) {
    s.Busy = false;
    s.Transfer.reset();
    s.Stopping = false;
    s.Retry.reset();
  });
}

std::optional<util::Clock::TimePoint> LoggerState::Heard() const {
  std::shared_ptr<link::MyChron> session;
  {
    util::MutexLock lock(mu_);
    session = current_;
  }
  return session ? session->LastHeard() : std::nullopt;
}

void LoggerState::StopCurrent() {
  std::shared_ptr<link::MyChron> session;
  {
    util::MutexLock lock(mu_);
    // The copy keeps the session alive through Cancel even if End drops current_ meanwhile.
    session = current_;
  }
  if (!session) return;
  util::Infof("serve", "stop asked for");
  session->Cancel();
  Update([](LoggerSnapshot& s) {
    // End may have run since the copy was taken; Stopping set then would stay on into the next
    // session, as Begin does not clear it.
    if (s.Busy) s.Stopping = true;
  });
}

}  // namespace ombrel::logger
