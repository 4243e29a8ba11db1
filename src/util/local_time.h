// The calendar fields of a moment in the local time zone, for log stamps and
// report names. Thread safety: reentrant; any thread.
#pragma once

#include <chrono>
#include <ctime>

namespace ombrel::util {

std::tm LocalTimeOf(std::chrono::system_clock::time_point when);

// How far the local time zone is ahead of UTC at `when`, in minutes
// (negative west of Greenwich), daylight saving time included.
int UTCOffsetMinutes(std::chrono::system_clock::time_point when);

}  // namespace ombrel::util
