#include "diagnose/diagnose.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "diagnose/wording.h"

namespace ombrel::link {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A fresh folder under the build's scratch folder, removed first if a
// previous run left it behind.
fs::path scratch(const std::string& name) {
  fs::path dir = fs::path(OMBREL_TEST_TMP) / ("diagnose-" + name);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Diagnose quiet() {
  Diagnose d = NewDiagnose(Config{});
  d.Echo = false;
  return d;
}

std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(DiagnoseLines, StepMarkersAreFourCharactersWide) {
  Diagnose d = quiet();
  d.step(2, "Keepalive (UDP 36002)", true, "fine.");
  d.step(3, "Connection (TCP 2000)", false, "broken.");
  d.step(6, "Test download", std::nullopt, "skipped.");
  d.detail("header: %s", "STHR");
  d.say("%d session%s", 3, "s");
  EXPECT_THAT(d.Lines, ElementsAre("2. Keepalive (UDP 36002)", "   OK   fine.",  //
                                   "3. Connection (TCP 2000)", "   FAIL broken.",  //
                                   "6. Test download", "   NOTE skipped.",        //
                                   "        header: STHR", "3 sessions"));
}

TEST(DiagnoseLines, EchoPrintsEachLineAndQuietCollectsTheSame) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  Diagnose loud = NewDiagnose(Config{});
  EXPECT_TRUE(loud.Echo);
  loud.Out = out;
  Diagnose silent = quiet();
  silent.Out = out;
  for (Diagnose* d : {&loud, &silent}) {
    d->say("Ombrel Link diagnose");
    d->step(1, "Title", true, "text.");
    d->finish("");
  }
  EXPECT_EQ(loud.Lines, silent.Lines);

  std::rewind(out);
  std::string printed;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, out)) printed.append(buf, n);
  std::fclose(out);
  std::string expected;
  for (const std::string& line : loud.Lines) expected += line + "\n";
  EXPECT_EQ(printed, expected);  // once, from the echoing one only
}

TEST(DiagnoseLines, FinishWithoutStopPasses) {
  Diagnose d = quiet();
  EXPECT_TRUE(d.finish(""));
  EXPECT_THAT(d.Lines, ElementsAre("", "Result: everything Ombrel Link needs works with this MyChron."));
}

TEST(DiagnoseLines, FinishWithStopNamesTheStep) {
  Diagnose d = quiet();
  EXPECT_FALSE(d.finish("5"));
  EXPECT_THAT(d.Lines, ElementsAre("", "Result: stopped at step 5. The advice under that step says what to try next."));
}

TEST(DiagnoseVerdict, BeforeARunSaysSeeTheReport) {
  Diagnose d = quiet();
  EXPECT_EQ(d.Verdict(), "Result: see the report.");
  d.say("Result is not a result line");
  EXPECT_EQ(d.Verdict(), "Result: see the report.");
}

TEST(DiagnoseVerdict, TakesTheLastResultLine) {
  Diagnose d = quiet();
  d.Lines = {"Result: first", "x", "Result: second", "trailing"};
  EXPECT_EQ(d.Verdict(), "Result: second");
}

TEST(DiagnoseTime, UTCStampIsRFC3339WithoutFractions) {
  using namespace std::chrono;
  // 2026-01-31T14:05:09.750Z
  sys_days day = year(2026) / January / 31;
  auto when = system_clock::time_point(day) + hours(14) + minutes(5) + seconds(9) + milliseconds(750);
  EXPECT_EQ(UTCStamp(when), "2026-01-31T14:05:09Z");
  EXPECT_EQ(UTCStamp(system_clock::time_point(sys_days(year(1999) / December / 31))), "1999-12-31T00:00:00Z");
}

TEST(DiagnoseTime, LocalTimeOfRoundTripsThroughMktime) {
  auto now = std::chrono::system_clock::now();
  std::tm local = LocalTimeOf(now);
  std::time_t back = std::mktime(&local);
  EXPECT_EQ(back, std::chrono::system_clock::to_time_t(now));
}

TEST(DiagnoseSave, FileNameCarriesTheGivenLocalTime) {
  EXPECT_EQ(ReportFileName(localTime(2026, 1, 31, 14, 5, 9)), "duruzav-iriv-diagnose-20260131-140509.txt");
  EXPECT_EQ(ReportFileName(localTime(2025, 12, 1, 0, 0, 0)), "duruzav-iriv-diagnose-20251201-000000.txt");
  EXPECT_EQ(ReportFileName(localTime(2025, 7, 4, 23, 59, 58)), "duruzav-iriv-diagnose-20250704-235958.txt");
}

TEST(DiagnoseSave, WritesEveryLineWithCRLFIntoNewFolders) {
  fs::path dir = scratch("save") / "a" / "b";
  Diagnose d = quiet();
  d.Lines = {"Ombrel Link diagnose", "", "1. Title", "   OK   fine.", "", "Result: x."};
  SavedReport saved = d.SaveReport(dir.string(), localTime(2026, 1, 31, 14, 5, 9));
  ASSERT_TRUE(saved.ok()) << saved.Message;
  EXPECT_TRUE(saved.Message.empty());
  EXPECT_EQ(fs::path(saved.Path), dir / "duruzav-iriv-diagnose-20260131-140509.txt");
  EXPECT_EQ(readFile(saved.Path),
            "Ombrel Link diagnose\r\n\r\n1. Title\r\n   OK   fine.\r\n\r\nResult: x.\r\n");

  // Saving again in the same second replaces the file.
  d.Lines = {"only"};
  saved = d.SaveReport(dir.string(), localTime(2026, 1, 31, 14, 5, 9));
  ASSERT_TRUE(saved.ok()) << saved.Message;
  EXPECT_EQ(readFile(saved.Path), "only\r\n");
}

TEST(DiagnoseSave, FolderThatCannotBeCreatedGivesNoPath) {
  fs::path dir = scratch("save-blocked");
  {
    std::ofstream f(dir / "file");
    f << "x";
  }
  Diagnose d = quiet();
  d.Lines = {"line"};
  SavedReport saved = d.SaveReport((dir / "file" / "sub").string(), localTime(2026, 1, 31, 14, 5, 9));
  EXPECT_FALSE(saved.ok());
  EXPECT_TRUE(saved.Path.empty());
  EXPECT_THAT(saved.Message, ::testing::HasSubstr("sub: "));
}

TEST(DiagnoseSave, FileThatCannotBeWrittenKeepsThePath) {
  fs::path dir = scratch("save-unwritable");
  std::tm when = localTime(2026, 1, 31, 14, 5, 9);
  // A folder in the file's place cannot be opened as a file.
  fs::create_directories(dir / ReportFileName(when));
  Diagnose d = quiet();
  d.Lines = {"line"};
  SavedReport saved = d.SaveReport(dir.string(), when);
  EXPECT_FALSE(saved.ok());
  EXPECT_EQ(fs::path(saved.Path), dir / ReportFileName(when));
  EXPECT_FALSE(saved.Message.empty());
}

}  // namespace
}  // namespace ombrel::link
