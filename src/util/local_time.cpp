#include "util/local_time.h"

namespace ombrel::util {

namespace {

std::tm utcTimeOf(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  return tm;
}

// The seconds since 1970-01-01 00:00 of the calendar fields, read as UTC
// (the civil-days count of the proleptic Gregorian calendar).
long long secondsOf(const std::tm& tm) {
  long long y = tm.tm_year + 1900;
  const int m = tm.tm_mon + 1;
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + tm.tm_mday - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = era * 146097 + doe - 719468;
  return ((days * 24 + tm.tm_hour) * 60 + tm.tm_min) * 60 + tm.tm_sec;
}

}  // namespace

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

int UTCOffsetMinutes(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  const long long ahead = secondsOf(LocalTimeOf(when)) - secondsOf(utcTimeOf(t));
  // Offsets are whole minutes everywhere today; rounding keeps odd
  // historical ones (seconds in them) from being cut.
  return static_cast<int>((ahead + (ahead >= 0 ? 30 : -30)) / 60);
}

}  // namespace ombrel::util
