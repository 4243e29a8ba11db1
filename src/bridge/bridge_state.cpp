/*
 * Holds one snapshot of what the bridge is doing and calls back when an update has really altered
 * it. Snapshot changes go through Update, which compares before and after under the mutex and
 * notifies once it is released. Begin and End bracket a session; between them Heard and
 * StopCurrent copy its pointer under the lock and call it outside.
 */
#include "bridge/bridge_state.h"

#include <utility>

#include "link/log.h"

namespace ombrel::bridge {
namespace {

bool sameTransfer(const std::shared_ptr<const link::TransferProgress>& a,
                  const std::shared_ptr<const link::TransferProgress>& b) {
  if (!a || !b) return !a && !b;
  return a->Name == b->Name && a->Received == b->Received && a->Total == b->Total;
}

// Both absent, or both present with equal contents.
template <class T>
bool sameRecord(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

bool BridgeSnapshot::Equal(const BridgeSnapshot& other) const {
  return Busy == other.Busy && Stopping == other.Stopping && sameTransfer(Transfer, other.Transfer) &&
         sameRecord(Last, other.Last) && sameRecord(Retry, other.Retry);
}

BridgeState::BridgeState(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

BridgeSnapshot BridgeState::Snapshot() const {
  link::MutexLock lock(mu_);
  return snapshot_;
}

// `change` runs with mu_ held, so it must not call back into this object. onChange_ runs unlocked
// and may call Snapshot.
void BridgeState::Update(const std::function<void(BridgeSnapshot&)>& change) {
  bool changed;
  {
    link::MutexLock lock(mu_);
    BridgeSnapshot before = snapshot_;
    change(snapshot_);
    changed = !snapshot_.Equal(before);
  }
  if (changed && onChange_) onChange_();
}

void BridgeState::Note(std::string text, bool failed) {
  auto outcome = std::make_shared<const Outcome>(Outcome{std::move(text), failed, std::chrono::system_clock::now()});
  Update([&](BridgeSnapshot& s) { s.Last = outcome; });
}

void BridgeState::Begin(std::shared_ptr<link::MyChron> session) {
  // The handler captures this, so the state must outlive any retry report from the session.
  session->OnRetry([this](std::shared_ptr<const link::RetryStatus> r) {
    Update([&](BridgeSnapshot& s) { s.Retry = std::move(r); });
  });
  {
    link::MutexLock lock(mu_);
    current_ = std::move(session);
  }
  Update([](BridgeSnapshot& s) { s.Busy = true; });
}

void BridgeState::End() {
  {
    link::MutexLock lock(mu_);
    current_.reset();
  }
  // Cleared in one Update, so onChange_ runs at most once for it; Last is kept.
  Update([](BridgeSnapshot& s) {
    s.Busy = false;
    s.Transfer.reset();
    s.Stopping = false;
    s.Retry.reset();
  });
}

std::optional<link::Clock::TimePoint> BridgeState::Heard() const {
  std::shared_ptr<link::MyChron> session;
  {
    link::MutexLock lock(mu_);
    session = current_;
  }
  return session ? session->LastHeard() : std::nullopt;
}

void BridgeState::StopCurrent() {
  std::shared_ptr<link::MyChron> session;
  {
    link::MutexLock lock(mu_);
    session = current_;
  }
  if (!session) return;
  link::Infof("serve", "stop asked for");
  session->Cancel();
  Update([](BridgeSnapshot& s) {
    // End may have run since the pointer was copied; without this test Stopping would stay set
    // with no session running.
    if (s.Busy) s.Stopping = true;
  });
}

}  // namespace ombrel::bridge
