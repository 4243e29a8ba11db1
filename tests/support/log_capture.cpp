#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <regex>
#include <system_error>

#include "util/log.h"
#include "support/files.h"

namespace ombrel::test {
namespace {

// A name of its own for each capture: the test's name (each ctest process
// runs one test), a number drawn for the process (two runs of one build's
// tests at once run the same test twice) and a count within the process.
std::string captureName() {
  static std::atomic<int> count{0};
  std::string test = "outside-a-test";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    test = std::string(info->test_suite_name()) + "." + info->name();
  }
  for (char& c : test) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!plain) c = '-';
  }
  static const unsigned drawn = std::random_device{}();
  return test + "-" + std::to_string(drawn) + "-" + std::to_string(count++) + ".log";
}

}  // namespace

logCapture::logCapture() {
  std::filesystem::path dir = scratchRoot() / "logs";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  path_ = dir / captureName();
  // Binary, so that the text reads back byte for byte on Windows too.
  file_ = std::fopen(path_.string().c_str(), "w+b");
  if (!file_) {
    ADD_FAILURE() << "could not make the log capture file " << path_.string();
    return;
  }
  util::SetLogOutput(file_);
}

logCapture::~logCapture() {
  util::SetLogOutput(stderr);
  if (!file_) return;
  std::fclose(file_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);  // a file left behind is only clutter in the scratch folder
}

std::string logCapture::text() const {
  if (!file_) return "";
  std::fflush(file_);
  return readFile(path_);
}

bool logCapture::has(std::string_view needle) const { return text().find(needle) != std::string::npos; }

std::string logCapture::unstamped() const { return withoutStamps(text()); }

std::string withoutStamps(std::string_view text) {
  // A stream's time of day, or a log file's whole date and time with its offset.
  static const std::regex stamp(
      "^([0-9]{4}-[0-9]{2}-[0-9]{2}T)?[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}([+-][0-9]{2}:[0-9]{2})? ");
  std::string out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string line(text.substr(0, end == std::string_view::npos ? text.size() : end + 1));
    out += std::regex_replace(line, stamp, "", std::regex_constants::format_first_only);
    text.remove_prefix(line.size());
  }
  return out;
}

std::vector<std::string> logCapture::lines(std::string_view containing) const {
  constexpr std::size_t kStamp = 13;  // "HH:MM:SS.mmm "
  std::vector<std::string> out;
  std::string all = text();
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\n', at);
    std::string line = all.substr(at, end - at);
    if (line.find(containing) != std::string::npos) out.push_back(line.size() > kStamp ? line.substr(kStamp) : line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

}  // namespace ombrel::test
