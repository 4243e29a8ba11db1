/*
 * Hands out indexes into a vector that keeps its size, with all state under one mutex. A taken
 * slot normally becomes free on release; one that admit cut for a newcomer becomes kept instead,
 * and freeSlot passes over it until that admit takes it. Each index must be released exactly once,
 * because release lowers the count that waitEmpty watches.
 */
#include "bridge/slots.h"

namespace ombrel::bridge {

connectionSlots::connectionSlots(int capacity) : slots_(static_cast<std::size_t>(capacity)) {}

std::optional<int> connectionSlots::freeSlot() const {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].conn == nullptr && !slots_[i].kept) return static_cast<int>(i);
  }
  return std::nullopt;
}

void connectionSlots::take(int at, net::Socket& conn) {
  // Replacing the whole slot also clears the kept mark left by release.
  slots_[static_cast<std::size_t>(at)] = slot{&conn, ++admitted_};
  ++used_;
}

std::optional<int> connectionSlots::admit(net::Socket& conn, std::chrono::nanoseconds wait) {
  util::MutexLock lock(mu_);
  if (std::optional<int> at = freeSlot()) {
    take(*at, conn);
    return at;
  }
  std::optional<std::size_t> oldest;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const slot& s = slots_[i];
    // Skipping cut slots keeps two newcomers from waiting for the same one.
    if (s.conn == nullptr || s.headDone || s.cut) continue;
    if (!oldest || s.order < slots_[*oldest].order) oldest = i;
  }
  if (!oldest) return std::nullopt;  // every connection has its head
  slot& victim = slots_[*oldest];
  victim.cut = true;
  victim.claimed = true;
  victim.conn->Shutdown();
  const auto at = static_cast<int>(*oldest);
  // Waiting lets go of the mutex, without which the owner could not call release.
  if (!freed_.wait_for(lock.Native(), wait, [&]() REQUIRES(mu_) { return slots_[*oldest].kept; })) {
    slots_[*oldest].claimed = false;  // given back later, it is free for anyone
    return std::nullopt;
  }
  take(at, conn);
  return at;
}

std::optional<int> connectionSlots::admitFree(net::Socket& conn) {
  util::MutexLock lock(mu_);
  std::optional<int> at = freeSlot();
  if (at) take(*at, conn);
  return at;
}

void connectionSlots::headRead(int at) {
  util::MutexLock lock(mu_);
  slots_[static_cast<std::size_t>(at)].headDone = true;
}

void connectionSlots::release(int at) {
  {
    util::MutexLock lock(mu_);
    slot& s = slots_[static_cast<std::size_t>(at)];
    // Read before the reset wipes both flags. A newcomer that gave up has cleared claimed, so the
    // slot then becomes free for anyone.
    bool keep = s.cut && s.claimed;
    s = slot{};
    s.kept = keep;
    --used_;
  }
  // Wakes all, since admit and waitEmpty wait on the same condition for different things.
  freed_.notify_all();
}

void connectionSlots::shutDownReading() {
  util::MutexLock lock(mu_);
  for (slot& s : slots_) {
    if (s.conn != nullptr && !s.headDone) s.conn->Shutdown();
  }
}

void connectionSlots::shutDownAll() {
  util::MutexLock lock(mu_);
  for (slot& s : slots_) {
    if (s.conn != nullptr) s.conn->Shutdown();
  }
}

bool connectionSlots::waitEmpty(std::chrono::nanoseconds wait) {
  util::MutexLock lock(mu_);
  return freed_.wait_for(lock.Native(), wait, [this]() REQUIRES(mu_) { return used_ == 0; });
}

int connectionSlots::used() const {
  util::MutexLock lock(mu_);
  return used_;
}

}  // namespace ombrel::bridge
