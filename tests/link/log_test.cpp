/*
 * Checks the link's log: the text of a line, the levels, the progress line, the writer adapter and
 * the log file. The log is process-wide state, so each fixture test captures its stream, works in
 * a scratch folder of its own and resets the file and Verbose at the end. Expected texts are
 * compared without time stamps, which differ from run to run.
 */
#include "link/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/files.h"
#include "support/log_capture.h"

namespace ombrel::link {
namespace {

namespace fs = std::filesystem;
using ombrel::test::readFile;

// Log lines go to a capture file, read back without their time stamps;
// everything the process-wide log holds is put back afterwards.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_.open());
    // The running test's name goes into the folder name, which keeps the tests' files apart.
    dir_ = ombrel::test::scratch("log-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override {
    // The file is closed before its folder is removed, since Windows refuses to delete a file that
    // is open this way.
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
    // The last block is cut to what is left, so the unsigned count ends at exactly 0 and cannot
    // wrap: 3 MiB takes 48 blocks of 64 KiB, a size of 1 takes one single-byte write.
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
  // Fields are padded with zeros, so 45 ms reads .045 and 5 ms .005. The message is copied as it
  // stands, with %s left alone, and an empty one still leaves the space after the area.
  for (const Case& c : cases) EXPECT_EQ(logLine(c.at, c.area, c.message), c.line) << c.line;
}

TEST_F(LogTest, LineFormatAndLevels) {
  Warnf("device", "x");
  Infof("keepalive", "%d sent, %s", 3, "fine");
  // Verbose is still off here, so this line must be missing from the expected text.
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
  // The warning first ends the drawn line with a line feed, then writes itself, then repeats the
  // latest progress text, 2%. The 3% text that follows starts with a carriage return and so
  // overwrites it on a terminal.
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
  // Write returns the length it was given, not the length after stripping: 3 for a message that
  // logs one letter. A caller that treats a smaller count as a short write would otherwise try
  // again.
  EXPECT_EQ(w.Write("a\r\n"), 3u);
  EXPECT_EQ(w.Write("a\n\n"), 3u);
  EXPECT_EQ(w.Write("b\r\nc\r"), 5u);  // only trailing ones go
  EXPECT_EQ(w.Write("100%s"), 5u);     // the text is a message, not a format
  EXPECT_EQ(w.Write(""), 0u);
  EXPECT_EQ(written(),
            "[tray] a\n"
            "[tray] a\n"
            "[tray] b\r\nc\n"
            "[tray] 100%s\n"
            "[tray] \n");
}

TEST_F(LogTest, FileOverTheLimitStartsAfresh) {
  const std::uintmax_t limit = 2 * 1024 * 1024;
  const fs::path big = dir_ / "big" / "Ombrel Link.log";
  const fs::path exact = dir_ / "exact" / "Ombrel Link.log";
  makeFile(big, 3 * 1024 * 1024);
  makeFile(exact, limit);
  const std::string line = "[app] started\n";
  // The stamp has a fixed width, so a sample one gives the length: 13 characters plus the 14 of
  // the line make 27 bytes.
  const std::size_t stamped = std::string("14:03:07.045 ").size() + line.size();

  // The size is judged when the file is opened: 3 MiB is over the limit and the old content goes.
  ASSERT_FALSE(LogToFile(big, limit));
  Infof("app", "started");
  EXPECT_EQ(ombrel::test::withoutStamps(readFile(big)), line);

  ASSERT_FALSE(LogToFile(exact, limit));
  Infof("app", "started");
  // A file of exactly the limit is kept and appended to, so it grows to 2 MiB and 27 bytes.
  EXPECT_EQ(fs::file_size(exact), limit + stamped);
  EXPECT_EQ(ombrel::test::withoutStamps(readFile(big)), line);  // the earlier file gets no more lines
}

TEST_F(LogTest, FolderIsCreatedAndLinesReachTheFileWithoutAStream) {
  const fs::path path = dir_ / "a" / "b" / "Ombrel Link.log";
  ASSERT_FALSE(LogToFile(path, 1024));
  // With no stream set, a line must still reach the file, and the capture stays empty.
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
  // A true result is the error. The file opened before must stay in use, which the next line
  // proves by landing in it.
  EXPECT_TRUE(LogToFile(blocker / "sub" / "x.log", 1024));  // a file stands where the folder should be
  Infof("app", "still here");
  EXPECT_EQ(ombrel::test::withoutStamps(readFile(good)), "[app] still here\n");
}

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
  // The links in /proc/self/fd hold resolved paths, so the path to compare with has to be resolved
  // too.
  const fs::path target = fs::canonical(first);
  int stillOpen = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor can be gone by the time its link is read; the error form then gives an empty
    // path, which does not match, instead of throwing.
    if (fs::read_symlink(entry.path(), ec) == target) ++stillOpen;
  }
  EXPECT_EQ(stillOpen, 0);
#endif
}

}  // namespace
}  // namespace ombrel::link
