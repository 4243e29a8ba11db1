// The process-wide log: one line per message, "HH:MM:SS.mmm [area] message",
// written to a stream (standard error by default) and, in the tray
// application, to a log file as well.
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

namespace ombrel::link {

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

// Appends to the file at `path` from now on (creating its folder), after
// deleting it if it has grown past `limit` bytes. A log file opened earlier
// is closed. Returns the file-system error, if any; then nothing changes.
[[nodiscard]] std::error_code LogToFile(const std::filesystem::path& path, std::uintmax_t limit);

// Closes the log file, if any (tests and shutdown).
void CloseLogFile();

// The local time of day that stamps a line.
struct TimeOfDay {
  int hour, minute, second, millisecond;
};

// One whole line as the log writes it: "HH:MM:SS.mmm [area] message" and a
// line end.
std::string logLine(const TimeOfDay& at, std::string_view area, std::string_view message);

// Turns another component's log text into lines under one area.
struct LogWriter {
  std::string Area;
  // Logs the bytes as one message, trailing CR and LF removed; returns the
  // count of bytes given.
  std::size_t Write(std::string_view bytes) const;
};

}  // namespace ombrel::link
