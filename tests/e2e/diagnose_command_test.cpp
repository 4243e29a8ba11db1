// Runs `ombrel-link diagnose` against the in-process logger simulator: the
// echoed report, the saved report's name and line ends, the saved-report and
// could-not-save lines, and the exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "mychron-sim/simulator.h"
#include "support/files.h"
#include "support/logger.h"
#include "support/process.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The Windows build's standard output may carry CR LF; the report's lines
// are compared without it.
std::string withoutCR(std::string text) {
  std::erase(text, '\r');
  return text;
}

struct CommandRun {
  ProcessResult result;
  std::string out;  // standard output without CRs
};

class DiagnoseCommand : public ::testing::Test {
 protected:
  // A 5S with one session, or with a list whose rows name no session (the
  // diagnosis then stops at step 5).
  void startLogger(bool listOfNoSessions) {
    sim::Options o;
    o.sessions = {madeSession("a_0001.xrz", 3000, 1)};
    if (listOfNoSessions) o.rawList = "notes.txt,12\r\n";
    sim_ = startSimulator(o);
    ASSERT_TRUE(sim_);
  }

  CommandRun diagnose(const std::string& outputDir) {
    std::string device = "127.0.0.1:" + std::to_string(sim_->TcpPort());
    EnvList env = linkEnv(sim_.get(), std::chrono::milliseconds(3000), 1, std::chrono::milliseconds(1000));
    CommandRun r;
    r.result =
        RunProgram(OMBREL_LINK_EXE, {"diagnose", "--device", device, "-o", outputDir}, env, std::chrono::seconds(60));
    r.out = withoutCR(r.result.out);
    return r;
  }

  std::unique_ptr<sim::Simulator> sim_;
};

const std::regex kReportName(R"(duruzav-iriv-diagnose-\d{8}-\d{6}\.txt)");

TEST_F(DiagnoseCommand, PassingRunSavesTheReportWithCRLF) {
  startLogger(false);
  fs::path dir = scratch("diagnose-command-pass") / "reports";  // created by the command
  CommandRun r = diagnose(dir.string());
  ASSERT_FALSE(r.result.timedOut);
  EXPECT_EQ(r.result.exitCode, 0) << r.result.out << r.result.err;

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename().string();
  EXPECT_TRUE(std::regex_match(name, kReportName)) << name;

  // Standard output is the report, then an empty line and the saved line.
  std::string saved = readFile(files[0]);
  std::string native = NativePath(dir.string());
  std::string tail = "Send that file back if anything above says FAIL.\n";
  ASSERT_THAT(r.out, HasSubstr("\nReport saved to " + native));
  std::size_t at = r.out.rfind("\nReport saved to ");
  std::string savedLine = r.out.substr(at + 1);
  EXPECT_TRUE(savedLine.ends_with(name + ". " + tail)) << savedLine;
  std::string echoed = r.out.substr(0, at);

  std::string crlf;
  for (char c : echoed) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(saved, crlf);
  EXPECT_TRUE(saved.ends_with("\r\n"));
  EXPECT_EQ(saved.find("\n\n"), std::string::npos);
  EXPECT_THAT(echoed, HasSubstr("Ombrel Link diagnose\n"));
  EXPECT_THAT(echoed, HasSubstr("   NOTE Skipped: the logger address was overridden to 127.0.0.1.\n"));
  EXPECT_THAT(echoed, HasSubstr("6. Test download (a_0001.xrz, not saved)\n"));
  EXPECT_TRUE(echoed.ends_with("\n\nResult: everything Ombrel Link needs works with this MyChron.\n")) << echoed;
  // The second line carries UTC.
  std::string second = echoed.substr(echoed.find('\n') + 1);
  second = second.substr(0, second.find('\n'));
  EXPECT_TRUE(std::regex_match(second, std::regex(R"(ombrel-link 1\.1\.0, .+, \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << second;
}

TEST_F(DiagnoseCommand, StoppedRunEndsWithStatusOne) {
  startLogger(true);
  fs::path dir = scratch("diagnose-command-stop");
  CommandRun r = diagnose(dir.string());
  EXPECT_EQ(r.result.exitCode, 1) << r.result.out << r.result.err;
  EXPECT_THAT(r.out, HasSubstr("\n\nResult: stopped at step 5. The advice under that step says what to try next.\n"
                               "\nReport saved to "));
  int reports = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_TRUE(std::regex_match(e.path().filename().string(), kReportName));
    ++reports;
  }
  EXPECT_EQ(reports, 1);
}

// A list whose columns and fields carry terminal control codes: the echoed
// lines and the saved report show them escaped.
TEST_F(DiagnoseCommand, ControlCodesFromTheLoggerAreShownNotObeyed) {
  sim::Options o;
  o.sessions = {madeSession("a_0001.xrz", 3000, 1)};
  o.rawList =
      "name,size,date,hour,best,x\x1b[5m\r\n"
      "a_0001.xrz,,\x1b]0;pwned\x07,\x1b[2J,\xc2\x9b"
      "31m1:02,\r\n";
  sim_ = startSimulator(o);
  ASSERT_TRUE(sim_);
  fs::path dir = scratch("diagnose-command-control-codes");
  CommandRun r = diagnose(dir.string());
  EXPECT_EQ(r.result.exitCode, 0) << r.out << r.result.err;
  EXPECT_THAT(r.out, HasSubstr("        columns: name,size,date,hour,best,x\\x1b[5m\n"));
  EXPECT_THAT(r.out, HasSubstr("        newest: a_0001.xrz, \\x1b]0;pwned\\x07 \\x1b[2J, laps not listed, best "
                               "\\u009b31m1:02, size not listed\n"));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  std::string saved = readFile(files[0]);
  EXPECT_THAT(saved, HasSubstr("best \\u009b31m1:02, size not listed\r\n"));
  for (const std::string* text : {&r.result.out, &r.result.err, &saved}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
    EXPECT_EQ(text->find("\xc2\x9b"), std::string::npos) << *text;
  }
}

// A report asked for with -o that could not be written ends with 1, whether
// the check passed or stopped, and says so on both streams.
TEST_F(DiagnoseCommand, ReportAskedForThatCannotBeSavedEndsWithOne) {
  for (bool stops : {false, true}) {
    startLogger(stops);
    fs::path dir = scratch(stops ? "diagnose-command-blocked-stop" : "diagnose-command-blocked-pass");
    {
      std::ofstream f(dir / "file");
      f << "not a folder";
    }
    fs::path target = dir / "file" / "reports";  // a file on the way fails for root too
    CommandRun r = diagnose(target.string());
    EXPECT_EQ(r.result.exitCode, 1) << r.result.out << r.result.err;
    EXPECT_THAT(r.out, HasSubstr(".\n\nCould not save the report ("));
    EXPECT_TRUE(r.out.ends_with("); copy the text above instead.\n")) << r.out;
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Report saved to")));
    EXPECT_EQ(withoutCR(r.result.err), "The report was not saved in " + NativePath(target.string()) +
                                           ". Give -o a folder you can write to, or copy the report above.\n");
    EXPECT_FALSE(fs::exists(target));
    sim_.reset();
  }
}

TEST_F(DiagnoseCommand, ReadOnlyReportFolderEndsWithOne) {
#ifdef _WIN32
  GTEST_SKIP() << "folder permissions are POSIX bits";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root (the file on the way above fails for root)";
  startLogger(false);
  fs::path dir = scratch("diagnose-command-read-only");
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  CommandRun r = diagnose(dir.string());
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(r.result.exitCode, 1) << r.result.out << r.result.err;
  EXPECT_THAT(r.out, HasSubstr("\nCould not save the report (" + NativePath(dir.string())));
  EXPECT_THAT(r.result.err, HasSubstr("The report was not saved in "));
  EXPECT_TRUE(fs::is_empty(dir));
#endif
}

}  // namespace
}  // namespace ombrel::test
