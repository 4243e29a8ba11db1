#include "util/log.h"

#include <chrono>
#include <atomic>
#include <cstdarg>
#include <ctime>

#include "util/console_text.h"
#include "util/path.h"
#include "util/fs_platform.h"
#include "util/local_time.h"
#include "util/mutex.h"
#include "util/text.h"

namespace ombrel::util {

bool Verbose = false;

namespace {

struct LogState {
  Mutex mu;
  std::FILE* out GUARDED_BY(mu) = stderr;
  std::FILE* file GUARDED_BY(mu) = nullptr;         // owned
  std::FILE* progressOut GUARDED_BY(mu) = nullptr;  // where the progress line is shown
  std::string progress GUARDED_BY(mu);              // the progress line shown, "" when none
  std::atomic<bool> hasFile{false};                 // whether file is set; read before mu is taken
};

// A console shows the text as written (console_text.h); a file gets bytes.
void put(std::FILE* f, std::string_view text) { WriteText(f, text); }

std::string utf8(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

LogState& state() {
  static LogState s;
  return s;
}

LocalStamp localStamp() {
  auto now = std::chrono::system_clock::now();
  std::tm tm = LocalTimeOf(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          {tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)},
          UTCOffsetMinutes(now)};
}

__attribute__((format(printf, 3, 0))) void writeLine(std::string_view area, std::string_view prefix, const char* format,
                                                     std::va_list args) {
  const LocalStamp at = localStamp();
  // Messages carry outside text (the logger's list, a page's request): its
  // control codes are shown, not obeyed, and a message stays one line.
  const std::string message = Printable(std::string(prefix) + VSprintf(format, args));
  const std::string line = logLine(at.time, area, message);
  LogState& s = state();
  // Made only while a log file is open; a stale answer costs one line its
  // date, never a wrong line.
  const std::string fileLine = s.hasFile.load() ? fileLogLine(at, area, message) : std::string();
  MutexLock lock(s.mu);
  // Write errors are ignored: there is nowhere better to report them.
  if (s.out) {
    const bool sharesProgress = !s.progress.empty() && s.progressOut == s.out;
    if (sharesProgress) put(s.out, "\n");
    put(s.out, line);
    if (sharesProgress) put(s.out, s.progress);
  }
  if (s.file) put(s.file, fileLine.empty() ? line : fileLine);
}

}  // namespace

std::string logLine(const TimeOfDay& t, std::string_view area, std::string_view message) {
  return Sprintf("%02d:%02d:%02d.%03d [%.*s] %.*s\n", t.hour, t.minute, t.second, t.millisecond,
                 static_cast<int>(area.size()), area.data(), static_cast<int>(message.size()), message.data());
}

std::string fileLogLine(const LocalStamp& at, std::string_view area, std::string_view message) {
  const int offset = at.offsetMinutes < 0 ? -at.offsetMinutes : at.offsetMinutes;
  const TimeOfDay& t = at.time;
  return Sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d [%.*s] %.*s\n", at.year, at.month, at.day, t.hour,
                 t.minute, t.second, t.millisecond, at.offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60,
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
  MutexLock lock(s.mu);
  if (!s.progress.empty() && s.progressOut != out) put(s.progressOut, "\n");
  s.progressOut = out;
  s.progress.assign(text);
  put(out, text);
}

void EndProgressLine() {
  LogState& s = state();
  MutexLock lock(s.mu);
  if (!s.progress.empty()) put(s.progressOut, "\n");
  s.progress.clear();
  s.progressOut = nullptr;
}

void SetLogOutput(std::FILE* out) {
  LogState& s = state();
  MutexLock lock(s.mu);
  s.out = out;
}

std::error_code LogToFile(const std::filesystem::path& path, std::uintmax_t limit) {
  const std::string file = utf8(path);
  if (path.has_parent_path()) {
    if (std::error_code ec = CreateFolders(utf8(path.parent_path()), FolderAccess::Owner)) return ec;
  }
  std::expected<std::FILE*, std::error_code> f = fsys::OpenLogFile(file, limit);
  if (!f) return f.error();
  LogState& s = state();
  std::FILE* old = nullptr;
  {
    MutexLock lock(s.mu);
    old = s.file;
    s.file = *f;
    s.hasFile = true;
  }
  if (old) std::fclose(old);
  return {};
}

void CloseLogFile() {
  LogState& s = state();
  std::FILE* old = nullptr;
  {
    MutexLock lock(s.mu);
    old = s.file;
    s.file = nullptr;
    s.hasFile = false;
  }
  if (old) std::fclose(old);
}

std::size_t LogWriter::Write(std::string_view bytes) const {
  std::string_view message = bytes;
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) message.remove_suffix(1);
  Infof(Area, "%.*s", static_cast<int>(message.size()), message.data());
  return bytes.size();
}

}  // namespace ombrel::util
