// The process-wide log: one line per message, written to a stream (standard
// error by default) as "HH:MM:SS.mmm [area] message" and, in the tray
// application, to a log file as well, where a line carries the whole date
// and time: "2027-01-02T08:41:03.074+01:00 [area] message". A tray's log
// spans days, and support reads it. A message is written as util::Printable
// gives it: control codes (line ends included) are shown escaped, so that
// outside text in a message can neither work the terminal nor forge a line.
//
// Thread safety: any thread may log at any time; one mutex guards both
// destinations and each whole line is written under it. Verbose is set once
// on the main thread before other threads start and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace ombrel::util {

// Debug lines are written only when this is on (-v, --verbose).
extern bool Verbose;

void Infof(std::string_view area, const char* format, ...) __attribute__((format(printf, 2, 3)));
// As Infof, with "WARNING: " in front of the message.
void Warnf(std::string_view area, const char* format, ...) __attribute__((format(printf, 2, 3)));
// As Infof, only when Verbose is on; otherwise nothing is formatted.
void Debugf(std::string_view area, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A progress line on a console (the `get` command's "NAME: P% of SIZE"):
// `text` starts with a carriage return and has no line end, so that each one
// overwrites the last. While one is shown on the log's stream, a log line
// first ends it with a line end and then draws it again below itself, so a
// log line always starts at the beginning of a line and the progress stays
// in view. The text is written to `out` at once, under the log's lock.
void ShowProgressLine(std::FILE* out, std::string_view text);
// Ends the progress line shown, if any, with a line end; the next output
// starts on a fresh line.
void EndProgressLine();

// Lines go to `out` from now on; nullptr sends them only to the log file.
// The stream is not owned and must outlive its use as the log output.
void SetLogOutput(std::FILE* out);

// A limit for LogToFile that keeps the file whatever its size: for a copy
// that appends to the log of another one running.
inline constexpr std::uintmax_t kKeepLogFile = UINTMAX_MAX;

// Appends to the file at `path` from now on. Its folder is made first, with
// any missing parents, private to this user (0700 on Linux). The file is
// opened without following a link at its path and never created through
// one: a link (dangling or not) or anything but a regular file there is
// refused and left as it is (too_many_symbolic_link_levels for a link or a
// Windows reparse point). It is made 0600 on Linux, whatever the umask, and
// is not handed on to the programs this process starts. When it has grown
// past `limit` bytes it is emptied first, so the log starts afresh; it is
// never cut or rotated. Only the copy that runs may pass a limit: another
// copy's log is never emptied under it. A log file opened earlier is
// closed. Returns the file-system error, if any; then nothing changes.
[[nodiscard]] std::error_code LogToFile(const std::filesystem::path& path, std::uintmax_t limit);

// Closes the log file, if any (tests and shutdown).
void CloseLogFile();

// The local time of day that stamps a line.
struct TimeOfDay {
  int hour, minute, second, millisecond;
};

// The local date and time that stamps a line of the log file, with the
// local time zone's offset from UTC in minutes.
struct LocalStamp {
  int year, month, day;
  TimeOfDay time;
  int offsetMinutes;
};

// One whole line as the log writes it to its stream: "HH:MM:SS.mmm [area]
// message" and a line end.
std::string logLine(const TimeOfDay& at, std::string_view area, std::string_view message);
// The same line as the log file has it, stamped in ISO 8601 local time with
// its offset: "2027-01-02T08:41:03.074+01:00 [area] message" and a line end.
std::string fileLogLine(const LocalStamp& at, std::string_view area, std::string_view message);

// Turns another component's log text into lines under one area.
struct LogWriter {
  std::string Area;
  // Logs the bytes as one message, trailing CR and LF removed; returns the
  // count of bytes given.
  std::size_t Write(std::string_view bytes) const;
};

}  // namespace ombrel::util
