// The program runner that the end-to-end tests rely on, tried on this test
// program itself: started with OMBREL_PROCESS_CHILD set, the ProcessChild
// test below acts as a small child program instead of a test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/files.h"
#include "support/process.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Null in an ordinary test run. The Process tests skip themselves when it is set, so a child never
// starts children of its own.
const char* childMode() { return std::getenv("OMBREL_PROCESS_CHILD"); }

TEST(ProcessChild, Run) {
  const char* mode = childMode();
  if (!mode) GTEST_SKIP() << "only runs as a child of the Process tests";
  if (std::string(mode) == "echo") {
    const char* value = std::getenv("OMBREL_PROCESS_VALUE");
    std::printf("<value=%s>\n", value ? value : "(unset)");
    std::fprintf(stderr, "<cwd=%s>\n", fs::current_path().string().c_str());
    // GoogleTest keeps the arguments it did not take for itself.
    for (const std::string& a : ::testing::internal::GetArgvs()) std::printf("<arg=%s>\n", a.c_str());
    // _Exit runs no stdio cleanup, so text still buffered for a pipe would be lost without this
    // flush. It also keeps GoogleTest from turning 7 into its own result of 0 or 1.
    std::fflush(nullptr);
    std::_Exit(7);
  }
  // Any mode but "echo" comes here. The line is flushed before the sleep so that the parent can
  // see it while this process still runs.
  std::printf("<ready>\n");
  std::fflush(nullptr);
  std::this_thread::sleep_for(30s);
  std::_Exit(0);
}

// The filter keeps the child to the one test that acts as a program; `more` follows it in the
// given order.
std::vector<std::string> childArgs(std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--gtest_filter=ProcessChild.Run"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(Process, CapturesOutputExitCodeEnvironmentAndFolder) {
  if (childMode()) GTEST_SKIP();
  const fs::path dir = scratch("process-cwd");
  // Spaces, quotes, a trailing backslash and an empty argument are what a Windows command line
  // loses when quoted carelessly.
  ProcessResult r =
      RunProgram(CurrentProgram(), childArgs({"an \"odd\" argument\\", ""}),
                 {{"OMBREL_PROCESS_CHILD", "echo"}, {"OMBREL_PROCESS_VALUE", "a b"}}, 30s, dir.generic_string());
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 7) << r.err;
  EXPECT_NE(r.out.find("<value=a b>"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("process-cwd>"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("<arg=an \"odd\" argument\\>"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<arg=>"), std::string::npos) << r.out;
}

TEST(Process, TimeOutKillsTheProgram) {
  if (childMode()) GTEST_SKIP();
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = RunProgram(CurrentProgram(), childArgs(), {{"OMBREL_PROCESS_CHILD", "sleep"}}, 1500ms);
  EXPECT_TRUE(r.timedOut);
  EXPECT_NE(r.out.find("<ready>"), std::string::npos) << r.out;
  // The child sleeps for 30 s, so ending within 20 s shows that it was killed and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(Process, StartedProgramIsWatchedAndStopped) {
  if (childMode()) GTEST_SKIP();
  auto p = StartProgram(CurrentProgram(), childArgs(), {{"OMBREL_PROCESS_CHILD", "sleep"}});
  ASSERT_TRUE(p->Started()) << p->Err();
  ASSERT_TRUE(p->WaitForOutput("<ready>", 20s)) << p->Out();
  // No value means still running, which an exit code of 0 could not express.
  EXPECT_FALSE(p->WaitFor(10ms).has_value());
  if (p->Interrupt()) {
    EXPECT_EQ(p->Wait(), 128 + 2);  // SIGINT's default action
  } else {
    p->Kill();
    EXPECT_EQ(p->Wait(), 1);  // TerminateProcess's code
  }
  EXPECT_FALSE(p->WaitForOutput("never printed", 10ms));
}

TEST(Process, MissingProgram) {
  if (childMode()) GTEST_SKIP();
  // A program that cannot start is reported in the result: -1 and a reason in `err`.
  ProcessResult r = RunProgram((scratchRoot() / "no-such-program").generic_string(), {});
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
}  // namespace ombrel::test
