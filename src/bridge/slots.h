// connectionSlots: the bridge's fixed number of places for connections, and
// the rule that keeps slow clients from locking the site out. When every
// slot is taken, the oldest connection whose request head is still
// incomplete is shut down to make room, so a complete request is always
// served; only when every connection has its head is a new one refused.
//
// Thread safety: every method may be called from any thread. A slot's socket
// is shut down only under the lock and only while the slot is held, and its
// owner gives the slot back before it closes the socket, so a shutdown never
// meets a closed (or reused) socket. Shutting a socket down never blocks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "util/mutex.h"
#include "link/net.h"

namespace ombrel::bridge {

class connectionSlots {
 public:
  explicit connectionSlots(int capacity);

  // A slot for `conn`, whose owner keeps it open until it calls release.
  // When none is free, the oldest connection still reading its head is shut
  // down and its slot awaited, up to `wait`; the slot is kept for this caller
  // alone once it is given back. Nothing when every connection has its head,
  // or the wait ran out: the caller closes `conn` unanswered.
  std::optional<int> admit(net::Socket& conn, std::chrono::nanoseconds wait);
  // A slot for `conn` only if one is free: nothing is shut down to make room.
  std::optional<int> admitFree(net::Socket& conn);
  // The connection in `slot` has its whole request head.
  void headRead(int slot);
  // Gives the slot back; the caller closes the socket afterwards.
  void release(int slot);

  // Shuts down every connection still reading its head.
  void shutDownReading();
  // Shuts down every connection.
  void shutDownAll();
  // Waits up to `wait` for every slot to be given back; true when they were.
  bool waitEmpty(std::chrono::nanoseconds wait);

  // Slots taken now.
  int used() const;

 private:
  struct slot {
    net::Socket* conn = nullptr;  // null: given back
    std::uint64_t order = 0;      // admission number: smaller is older
    bool headDone = false;
    bool cut = false;      // shut down to make room
    bool claimed = false;  // while cut: a newcomer waits for this slot
    bool kept = false;     // given back, and kept for the newcomer that claimed it
  };

  // A slot that is given back and kept for nobody, if any.
  std::optional<int> freeSlot() const REQUIRES(mu_);
  // Puts `conn` in slot `at`.
  void take(int at, net::Socket& conn) REQUIRES(mu_);

  mutable util::Mutex mu_;
  std::condition_variable freed_;
  std::vector<slot> slots_ GUARDED_BY(mu_);
  std::uint64_t admitted_ GUARDED_BY(mu_) = 0;
  int used_ GUARDED_BY(mu_) = 0;
};

}  // namespace ombrel::bridge
