#include "diagnose/diagnose.h"

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <utility>

#include "diagnose/wording.h"
#include "link/text.h"

namespace ombrel::link {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoVerdict = "Result: see the report.";

fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string textOf(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

Diagnose::Diagnose(Config c) : config(std::move(c)) {}

Diagnose NewDiagnose(const Config& config) { return Diagnose(config); }

void Diagnose::add(std::string line) {
  if (Echo && Out != nullptr) {
    std::fputs(line.c_str(), Out);
    std::fputc('\n', Out);
    // The command shows each line the moment it is known, also through a pipe.
    std::fflush(Out);
  }
  Lines.push_back(std::move(line));
}

void Diagnose::say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string line = VSprintf(format, args);
  va_end(args);
  add(std::move(line));
}

void Diagnose::detail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string line = "        " + VSprintf(format, args);
  va_end(args);
  add(std::move(line));
}

void Diagnose::step(int number, const std::string& title, std::optional<bool> flag, const std::string& text) {
  const char* marker = !flag ? "NOTE" : (*flag ? "OK  " : "FAIL");
  say("%d. %s", number, title.c_str());
  say("   %s %s", marker, text.c_str());
}

std::string Diagnose::Verdict() const {
  for (auto it = Lines.rbegin(); it != Lines.rend(); ++it) {
    if (it->starts_with("Result:")) return *it;
  }
  return kNoVerdict;
}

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

std::string UTCStamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto secs = floor<seconds>(when);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{secs - day};
  return Sprintf("%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(ymd.year()),
                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                 static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                 static_cast<long long>(hms.seconds().count()));
}

std::string ReportFileName(const std::tm& local) {
  return Sprintf("duruzav-iriv-diagnose-%04d%02d%02d-%02d%02d%02d.txt", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

SavedReport Diagnose::SaveReport(const std::string& folder, const std::tm& local) const {
  SavedReport result;
  fs::path dir = pathOf(folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    result.Error = ec;
    result.Message = folder + ": " + ec.message();
    return result;
  }

  fs::path file = dir / pathOf(ReportFileName(local));
  result.Path = textOf(file);

  std::string content;
  for (const std::string& line : Lines) {
    content += line;
    content += "\r\n";
  }

  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) {
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
  }
  if (!out) {
    int e = errno != 0 ? errno : EIO;
    result.Error = std::error_code(e, std::generic_category());
    result.Message = result.Path + ": " + result.Error.message();
  }
  return result;
}

bool Diagnose::finish(const std::string& stoppedAt) {
  add(std::string());
  if (stoppedAt.empty()) {
    say("Result: everything Ombrel Link needs works with this MyChron.");
    return true;
  }
  std::string reason = " The advice under that step says what to try next.";
  if (failedAt == "1") {
    reason = Sprintf(" Step 1 is the likely reason: %s is not on the MyChron's Wi-Fi.", CurrentWords().Machine.c_str());
  }
  say("Result: stopped at step %s.%s", stoppedAt.c_str(), reason.c_str());
  return false;
}

bool Diagnose::Run() { return runSteps(); }

bool Diagnose::runSteps() { return finish(""); }

}  // namespace ombrel::link
