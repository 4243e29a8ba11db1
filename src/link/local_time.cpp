/*
 * Converts through time_t into a tm of its own, avoiding the static buffer that plain localtime
 * shares between threads.
 */
#include "link/local_time.h"

namespace ombrel::link {

std::tm LocalTimeOf(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

}  // namespace ombrel::link
