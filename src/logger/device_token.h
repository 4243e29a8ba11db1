// DeviceToken: the one-at-a-time rule for the logger inside this process.
// Whoever holds the token talks to the logger; everyone else waits or, for
// a look that must never disturb it, gives up at once. A closed token (the
// bridge is stopping) is never handed out again, and its waiters give up at
// once.
//
// Thread safety: every method may be called from any thread. The clock lives
// longer than the token.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "util/clock.h"
#include "util/mutex.h"

namespace ombrel::logger {

class DeviceToken {
 public:
  // Waits for the token on `clock`.
  explicit DeviceToken(util::Clock& clock) : clock_(clock) {}

  // Takes the token, waiting up to `wait` for it. False when it stayed taken
  // or the token was closed.
  [[nodiscard]] bool Take(std::chrono::nanoseconds wait);
  // Takes the token only if it is free now and not closed.
  [[nodiscard]] bool TryTake();
  // Gives back a token taken with Take or TryTake.
  void Give();
  // Ends every wait and refuses every later Take. The holder, if any, keeps
  // the token until it gives it back. Idempotent.
  void Close();
  bool Closed() const;
  // How many callers wait in Take now.
  int Waiting() const;

 private:
  util::Clock& clock_;
  mutable util::Mutex mu_;
  std::condition_variable_any changed_;
  bool taken_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
  int waiting_ GUARDED_BY(mu_) = 0;
};

}  // namespace ombrel::logger
