#include "util/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "util/local_time.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace ombrel::util {
namespace {

namespace fs = std::filesystem;
using ombrel::test::readFile;

// Log lines go to a capture file, read back without their time stamps;
// everything the process-wide log holds is put back afterwards.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_.open());
    dir_ = ombrel::test::scratch("log-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override {
    CloseLogFile();
    Verbose = false;
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string written() const { return log_.unstamped(); }
  static void makeFile(const fs::path& p, std::uintmax_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    std::string block(1 << 16, 'o');
    for (std::uintmax_t left = size; left > 0; left -= std::min<std::uintmax_t>(left, block.size())) {
      f.write(block.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(left, block.size())));
    }
  }

  ombrel::test::logCapture log_;
  fs::path dir_;
};

TEST(LogLine, StampAreaAndMessage) {
  struct Case {
    TimeOfDay at;
    const char* area;
    const char* message;
    const char* line;
  } cases[] = {
      {{14, 3, 7, 45}, "device", "WARNING: x", "14:03:07.045 [device] WARNING: x\n"},
      {{0, 0, 0, 0}, "keepalive", "3 sent", "00:00:00.000 [keepalive] 3 sent\n"},
      {{23, 59, 59, 999}, "tray", "", "23:59:59.999 [tray] \n"},
      {{9, 30, 0, 5}, "serve", "100%s", "09:30:00.005 [serve] 100%s\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(logLine(c.at, c.area, c.message), c.line) << c.line;
}

// The log file's lines carry the whole local date and time, with the time
// zone's offset, as ISO 8601 writes them.
TEST(LogLine, FileLinesCarryTheDateAndTheOffset) {
  struct Case {
    LocalStamp at;
    const char* line;
  } cases[] = {
      {{2027, 1, 2, {7, 21, 38, 74}, 60}, "2027-01-02T07:21:38.074+01:00 [app] x\n"},
      {{2026, 12, 31, {23, 59, 59, 999}, 0}, "2026-12-31T23:59:59.999+00:00 [app] x\n"},
      {{2027, 7, 4, {0, 0, 0, 0}, -330}, "2027-07-04T00:00:00.000-05:30 [app] x\n"},
      {{2027, 3, 9, {12, 5, 0, 5}, 345}, "2027-03-09T12:05:00.005+05:45 [app] x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(fileLogLine(c.at, "app", "x"), c.line) << c.line;
}

TEST_F(LogTest, LineFormatAndLevels) {
  Warnf("device", "x");
  Infof("keepalive", "%d sent, %s", 3, "fine");
  Debugf("device", "hidden %d", 1);
  Verbose = true;
  Debugf("device", "frame %04x", 0x2a);
  EXPECT_EQ(written(),
            "[device] WARNING: x\n"
            "[keepalive] 3 sent, fine\n"
            "[device] frame 002a\n");
  // Each line is stamped with the local time of day.
  EXPECT_TRUE(
      std::regex_match(log_.text(), std::regex("([0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[[a-z]+\\] [^\\n]+\\n){3}")))
      << log_.text();
}

TEST_F(LogTest, ALogLineEndsTheProgressLineAndDrawsItAgainBelow) {
  std::FILE* out = log_.stream();
  ShowProgressLine(out, "\ra: 1% of 9 KB   ");
  ShowProgressLine(out, "\ra: 2% of 9 KB   ");
  Warnf("device", "dropped");
  ShowProgressLine(out, "\ra: 3% of 9 KB   ");
  EndProgressLine();
  EndProgressLine();  // ends it once
  Infof("get", "after");
  EXPECT_EQ(written(),
            "\ra: 1% of 9 KB   \ra: 2% of 9 KB   \n"
            "[device] WARNING: dropped\n"
            "\ra: 2% of 9 KB   \ra: 3% of 9 KB   \n"
            "[get] after\n");
}

TEST_F(LogTest, WriterStripsTrailingLineEnds) {
  LogWriter w{"tray"};
  EXPECT_EQ(w.Write("a\r\n"), 3u);
  EXPECT_EQ(w.Write("a\n\n"), 3u);
  EXPECT_EQ(w.Write("b\r\nc\r"), 5u);  // only trailing ones go; inner ones are shown, the line stays one
  EXPECT_EQ(w.Write("100%s"), 5u);     // the text is a message, not a format
  EXPECT_EQ(w.Write(""), 0u);
  EXPECT_EQ(written(),
            "[tray] a\n"
            "[tray] a\n"
            "[tray] b\\x0d\\x0ac\n"
            "[tray] 100%s\n"
            "[tray] \n");
}

TEST_F(LogTest, ControlCodesInAMessageAreShownNotObeyed) {
  Warnf("list", "skipped %s", "\x1b]0;pwned\x07\x1b[2J\xc2\x9b");
  Infof("serve", "tab\tstays, a lone \x9b does not");
  EXPECT_EQ(written(),
            "[list] WARNING: skipped \\x1b]0;pwned\\x07\\x1b[2J\\u009b\n"
            "[serve] tab\tstays, a lone \\x9b does not\n");
}

TEST_F(LogTest, FileOverTheLimitStartsAfresh) {
  const std::uintmax_t limit = 2 * 1024 * 1024;
  const fs::path big = dir_ / "big" / "Ombrel Link.log";
  const fs::path exact = dir_ / "exact" / "Ombrel Link.log";
  makeFile(big, 3 * 1024 * 1024);
  makeFile(exact, limit);
  const std::string line = "[app] started\n";
  const std::size_t stamped = std::string("2027-01-02T14:03:07.045+01:00 ").size() + line.size();

  ASSERT_FALSE(LogToFile(big, limit));
  Infof("app", "started");
  EXPECT_EQ(ombrel::test::withoutStamps(readFile(big)), line);

  ASSERT_FALSE(LogToFile(exact, limit));
  Infof("app", "started");
  EXPECT_EQ(fs::file_size(exact), limit + stamped);
  EXPECT_EQ(ombrel::test::withoutStamps(readFile(big)), line);  // the earlier file gets no more lines

  // A copy that only appends (another one runs) keeps any size.
  makeFile(big, 3 * 1024 * 1024);
  ASSERT_FALSE(LogToFile(big, kKeepLogFile));
  Infof("app", "started");
  EXPECT_EQ(fs::file_size(big), 3 * 1024 * 1024 + stamped);
}

TEST_F(LogTest, FileLinesAreDatedAndTheStreamKeepsTheTimeOfDay) {
  const fs::path path = dir_ / "Ombrel Link.log";
  ASSERT_FALSE(LogToFile(path, 1024));
  const std::tm before = LocalTimeOf(std::chrono::system_clock::now());
  Infof("app", "dated");
  const std::tm after = LocalTimeOf(std::chrono::system_clock::now());
  const std::string line = readFile(path);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m,
                               std::regex("([0-9]{4})-([0-9]{2})-([0-9]{2})T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"
                                          "[+-][0-9]{2}:[0-9]{2} \\[app\\] dated\n")))
      << line;
  // Today's date (or tomorrow's, when the line was written at midnight).
  auto sameDay = [&m](const std::tm& t) {
    return std::stoi(m[1]) == t.tm_year + 1900 && std::stoi(m[2]) == t.tm_mon + 1 && std::stoi(m[3]) == t.tm_mday;
  };
  EXPECT_TRUE(sameDay(before) || sameDay(after)) << line;
  EXPECT_TRUE(std::regex_match(log_.text(), std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[app\\] dated\n")))
      << log_.text();
}

// A link at the log's path, dangling or not, is never written through, and
// no file is made where it points.
TEST_F(LogTest, NeverWritesThroughALinkAtItsPath) {
  const fs::path target = dir_ / "elsewhere" / "precious.txt";
  const fs::path nowhere = dir_ / "elsewhere" / "not there.txt";
  makeFile(target, 7);
  for (const fs::path& to : {target, nowhere}) {
    SCOPED_TRACE(to.string());
    const fs::path path = dir_ / ("log-" + to.stem().string()) / "Ombrel Link.log";
    fs::create_directories(path.parent_path());
    std::error_code made;
    fs::create_symlink(to, path, made);
    if (made) GTEST_SKIP() << "no symbolic links here: " << made.message();
    EXPECT_EQ(LogToFile(path, 1024), std::errc::too_many_symbolic_link_levels);
    Infof("app", "still logged");
    EXPECT_EQ(fs::file_size(target), 7u);
    EXPECT_FALSE(fs::exists(nowhere));
    EXPECT_TRUE(fs::is_symlink(path));
  }
  EXPECT_EQ(written(), "[app] still logged\n[app] still logged\n");
}

TEST_F(LogTest, FolderIsCreatedAndLinesReachTheFileWithoutAStream) {
  const fs::path path = dir_ / "a" / "b" / "Ombrel Link.log";
  ASSERT_FALSE(LogToFile(path, 1024));
  SetLogOutput(nullptr);
  Warnf("tray", "only in the file");
  EXPECT_EQ(ombrel::test::withoutStamps(readFile(path)), "[tray] WARNING: only in the file\n");
  EXPECT_EQ(written(), "");
}

TEST_F(LogTest, FailureChangesNothing) {
  const fs::path blocker = dir_ / "file";
  makeFile(blocker, 1);
  const fs::path good = dir_ / "good.log";
  ASSERT_FALSE(LogToFile(good, 1024));
  EXPECT_TRUE(LogToFile(blocker / "sub" / "x.log", 1024));  // a file stands where the folder should be
  Infof("app", "still here");
  EXPECT_EQ(ombrel::test::withoutStamps(readFile(good)), "[app] still here\n");
}

#ifndef _WIN32
// Whatever the umask, the log is the user's alone: the file 0600, the
// folders it needed 0700. An older log that others could read is made 0600,
// and its folder 0700.
TEST_F(LogTest, FileAndFolderArePrivateWhateverTheUmask) {
  const fs::path path = dir_ / "new" / "Ombrel Link" / "Ombrel Link.log";
  const fs::path older = dir_ / "older" / "older.log";
  makeFile(older, 10);
  fs::permissions(older, fs::perms(0644));
  fs::permissions(older.parent_path(), fs::perms(0755));
  const mode_t was = ::umask(0);
  const std::error_code ec = LogToFile(path, 1024);
  const std::error_code olderEc = LogToFile(older, 1024);
  ::umask(was);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_FALSE(olderEc) << olderEc.message();
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(path.parent_path().parent_path()).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(older).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(older.parent_path()).permissions(), fs::perms(0700));
}

// Programs the tray starts (dialogs, xdg-open) do not inherit the log.
TEST_F(LogTest, FileIsClosedOnExec) {
  const fs::path path = dir_ / "Ombrel Link.log";
  ASSERT_FALSE(LogToFile(path, 1024));
  const fs::path target = fs::canonical(path);
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != target) continue;
    ++found;
    const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << entry.path();
  }
  EXPECT_EQ(found, 1);
}

// Something other than a file at the path is refused at once: a FIFO with
// no reader would otherwise hold up the start.
TEST_F(LogTest, AFifoAtThePathIsRefused) {
  const fs::path path = dir_ / "Ombrel Link.log";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_TRUE(LogToFile(path, 1024));
}
#endif

// Opening a second log file closes the first, so repeated calls leak no
// handles (and, on Windows, the old file can be deleted).
TEST_F(LogTest, ReplacedFileIsClosed) {
  const fs::path first = dir_ / "first.log";
  const fs::path second = dir_ / "second.log";
  ASSERT_FALSE(LogToFile(first, 1024));
  ASSERT_FALSE(LogToFile(second, 1024));
#ifdef _WIN32
  std::error_code ec;
  EXPECT_TRUE(fs::remove(first, ec)) << ec.message();
#else
  const fs::path target = fs::canonical(first);
  int stillOpen = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == target) ++stillOpen;
  }
  EXPECT_EQ(stillOpen, 0);
#endif
}

}  // namespace
}  // namespace ombrel::util
