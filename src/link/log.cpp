/*
 * Builds timestamped lines and writes them to a console stream and, when one is open, a log file.
 * Infof, Warnf and Debugf meet in writeLine, which shares one LogState with the progress line and
 * the functions that swap outputs. Its mutex is held across the writes of a line, so lines from
 * different threads do not mix.
 */
#include "link/log.h"

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <mutex>

#include "link/console_text.h"
#include "link/local_time.h"
#include "link/text.h"

namespace ombrel::link {

bool Verbose = false;

namespace {

struct LogState {
  std::mutex mu;
  std::FILE* out = stderr;           // guarded by mu
  std::FILE* file = nullptr;         // guarded by mu; owned
  std::FILE* progressOut = nullptr;  // guarded by mu; where the progress line is shown
  std::string progress;              // guarded by mu; the progress line shown, "" when none
};

// A console shows the text as written (console_text.h); a file gets bytes.
void put(std::FILE* f, std::string_view text) { WriteText(f, text); }

// Built on first use, so logging already works from another file's static initialiser.
LogState& state() {
  static LogState s;
  return s;
}

TimeOfDay localTimeOfDay() {
  auto now = std::chrono::system_clock::now();
  std::tm tm = LocalTimeOf(now);
  // Both parts come from the same instant, so the milliseconds belong to the second shown:
  // 1700000000123 ms leaves 123.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
}

__attribute__((format(printf, 3, 0))) void writeLine(std::string_view area, std::string_view prefix, const char* format,
                                                     std::va_list args) {
  std::string line = logLine(localTimeOfDay(), area, std::string(prefix) + VSprintf(format, args));
  LogState& s = state();
  std::lock_guard lock(s.mu);
  // Write errors are ignored: there is nowhere better to report them.
  if (s.out) {
    // On a shared stream the progress text is ended with a newline, the log line follows, and the
    // text is drawn again below it.
    const bool sharesProgress = !s.progress.empty() && s.progressOut == s.out;
    if (sharesProgress) put(s.out, "\n");
    put(s.out, line);
    if (sharesProgress) put(s.out, s.progress);
  }
  if (s.file) put(s.file, line);
}

}  // namespace

std::string logLine(const TimeOfDay& t, std::string_view area, std::string_view message) {
  return Sprintf("%02d:%02d:%02d.%03d [%.*s] %.*s\n", t.hour, t.minute, t.second, t.millisecond,
                 static_cast<int>(area.size()), area.data(), static_cast<int>(message.size()), message.data());
}

void Infof(std::string_view area, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  writeLine(area, "", format, args);
  va_end(args);
}

void Warnf(std::string_view area, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  writeLine(area, "WARNING: ", format, args);
  va_end(args);
}

void Debugf(std::string_view area, const char* format, ...) {
  if (!Verbose) return;
  std::va_list args;
  va_start(args, format);
  writeLine(area, "", format, args);
  va_end(args);
}

void ShowProgressLine(std::FILE* out, std::string_view text) {
  LogState& s = state();
  std::lock_guard lock(s.mu);
  // Moving to another stream first ends the old line there. On the same stream the new text
  // directly follows the old, so any carriage return must come with it.
  if (!s.progress.empty() && s.progressOut != out) put(s.progressOut, "\n");
  s.progressOut = out;
  s.progress.assign(text);
  put(out, text);
}

void EndProgressLine() {
  LogState& s = state();
  std::lock_guard lock(s.mu);
  if (!s.progress.empty()) put(s.progressOut, "\n");
  s.progress.clear();
  s.progressOut = nullptr;
}

void SetLogOutput(std::FILE* out) {
  LogState& s = state();
  std::lock_guard lock(s.mu);
  s.out = out;
}

std::error_code LogToFile(const std::filesystem::path& path, std::uintmax_t limit) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return ec;
  }
  std::error_code sizeEc;
  auto size = fs::file_size(path, sizeEc);
  // A missing file sets sizeEc and is created below. A file of exactly limit bytes is kept; one
  // byte more and it is deleted to start anew.
  if (!sizeEc && size > limit) {
    std::error_code ignored;  // a log that cannot be deleted is appended to
    fs::remove(path, ignored);
  }
#ifdef _WIN32
  std::FILE* f = _wfopen(path.wstring().c_str(), L"ab");
#else
  // Not handed on to the programs the tray starts (dialogs, xdg-open).
  std::FILE* f = std::fopen(path.string().c_str(), "abe");
#endif
  if (!f) return std::error_code(errno, std::generic_category());
  LogState& s = state();
  std::FILE* old = nullptr;
  {
    // Writers use the file only under the lock, so after the swap none can still hold the old one,
    // and it can be closed outside.
    std::lock_guard lock(s.mu);
    old = s.file;
    s.file = f;
  }
  if (old) std::fclose(old);
  return {};
}

void CloseLogFile() {
  LogState& s = state();
  std::FILE* old = nullptr;
  {
    std::lock_guard lock(s.mu);
    old = s.file;
    s.file = nullptr;
  }
  if (old) std::fclose(old);
}

std::size_t LogWriter::Write(std::string_view bytes) const {
  // Line ends are dropped because logLine adds its own; the full count is still returned, so the
  // caller sees everything as written.
  std::string_view message = bytes;
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) message.remove_suffix(1);
  // Passed as an argument, not as the format, so a percent sign in the message stays text.
  Infof(Area, "%.*s", static_cast<int>(message.size()), message.data());
  return bytes.size();
}

}  // namespace ombrel::link
