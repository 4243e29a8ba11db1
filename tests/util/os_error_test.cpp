// The one text an OS error number is shown as, on each platform.
#include "util/os_error.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#endif

namespace ombrel::util {
namespace {

struct Case {
  long long code;
  std::string text;  // a pattern of the whole text
};

#ifdef _WIN32
// The system's words (Windows and Wine word them differently) on one line,
// without the full stop Windows ends them with, then the number.
const std::string kWords = "[^\r\n]*[^.\r\n ]";
const std::vector<Case> kCases = {
    {5, kWords + " \\(error 5\\)"},
    {2, kWords + " \\(error 2\\)"},
    {10061, kWords + " \\(error 10061\\)"},    // a refused connection, from Winsock
    {0x7ffffff0, "Windows error 2147483632"},  // a number the system has no words for
};
#else
// strerror's words; sd-bus hands the number back negated.
const std::vector<Case> kCases = {
    {ENOENT, "No such file or directory"},
    {EACCES, "Permission denied"},
    {-EACCES, "Permission denied"},
    {ECONNREFUSED, "Connection refused"},
};
#endif

TEST(OsError, TextOfEachNumber) {
  for (const Case& c : kCases) {
    std::string text = OsErrorText(c.code);
    EXPECT_TRUE(std::regex_match(text, std::regex(c.text))) << c.code << ": " << text;
    EXPECT_EQ(OsError(c.code).message(), text) << c.code;
    EXPECT_TRUE(OsError(c.code)) << c.code;
  }
}

// What the standard library's file functions report reads the same as the
// number; an error of this program's own making keeps its own words.
TEST(OsError, TextOfAnErrorCode) {
  const int code = static_cast<int>(kCases.front().code);
  EXPECT_EQ(OsErrorText(std::error_code(code, std::system_category())), OsErrorText(code));
  EXPECT_EQ(OsErrorText(OsError(code)), OsErrorText(code));
  EXPECT_EQ(OsErrorText(std::make_error_code(std::errc::file_exists)), "File exists");
}

}  // namespace
}  // namespace ombrel::util
