// Time in tests: milliseconds between steady-clock readings, and waiting for
// a condition that another thread makes true.
//
// Thread safety: the functions keep no state; `eventually` calls its
// predicate from the calling thread only.
#pragma once

#include <chrono>
#include <thread>

namespace ombrel::test {

using SteadyClock = std::chrono::steady_clock;

inline double msBetween(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double msSince(SteadyClock::time_point t) { return msBetween(t, SteadyClock::now()); }

// True as soon as `pred` holds, checked every 5 ms; false when it still does
// not hold after `limit`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = SteadyClock::now() + limit;
  while (SteadyClock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace ombrel::test
