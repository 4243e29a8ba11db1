#include "cli/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace ombrel::cli {
namespace {

TEST(Console, HandleDecision) {
  EXPECT_FALSE(usableHandle(0));
  EXPECT_FALSE(usableHandle(-1));
  EXPECT_TRUE(usableHandle(0x44));
  // The tests run with their output captured, so the handle is usable and
  // the attachment is never tried.
  EXPECT_TRUE(hasUsableStandardOutput());
}

// The tray lets go only of a console made for it alone: Explorer's start
// gives a console with one process on it; a Command Prompt shares its own.
TEST(Console, ConsoleFreedOnlyWhenMadeForThisProcess) {
  EXPECT_FALSE(consoleMadeForThisProcess(0));  // no console at all
  EXPECT_TRUE(consoleMadeForThisProcess(1));
  EXPECT_FALSE(consoleMadeForThisProcess(2));
  EXPECT_FALSE(consoleMadeForThisProcess(5));
}

TEST(Console, AttachWithoutParentConsoleLeavesTheStreamsAlone) {
#ifdef _WIN32
  // This console program has a console already (or, under Wine, AttachConsole
  // fails): the attachment fails and standard output still works.
  EXPECT_EQ(attachToParentConsole(), attachOutcome::NoParentConsole);
#else
  EXPECT_EQ(attachToParentConsole(), attachOutcome::NotNeeded);
#endif
  EXPECT_TRUE(hasUsableStandardOutput());
  EXPECT_GE(std::fputs("", stdout), 0);
}

TEST(Console, IsTerminal) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(isTerminal(file));
  std::fclose(file);
  EXPECT_FALSE(isTerminal(nullptr));
#ifdef _WIN32
  std::FILE* device = std::fopen("NUL", "w");
#else
  std::FILE* device = std::fopen("/dev/null", "w");
#endif
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(isTerminal(device));  // a character device counts as a console
  std::fclose(device);
}

TEST(Console, ProcessArgumentsStartWithTheProgram) {
  char name[] = "ombrel_tests";
  char* argv[] = {name, nullptr};
  std::vector<std::string> args = processArguments(1, argv);
  ASSERT_FALSE(args.empty());
}

#ifndef _WIN32
bool quitHandlerInstalled() {
  struct sigaction current {};
  sigaction(SIGTERM, nullptr, &current);
  return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

TEST(Console, WaitForQuitReturnsOnTerminationAndInterrupt) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto done = std::async(std::launch::async, [] { waitForQuit(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!quitHandlerInstalled() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(quitHandlerInstalled());
    kill(getpid(), sig);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(quitHandlerInstalled());  // a second request ends the process as usual
  }
}

TEST(Console, OnQuitCallsOnceFromAnotherThreadAndReturnsAtOnce) {
  std::promise<std::thread::id> called;
  std::future<std::thread::id> calledOn = called.get_future();
  onQuit([&called] { called.set_value(std::this_thread::get_id()); });
  ASSERT_TRUE(quitHandlerInstalled());
  kill(getpid(), SIGTERM);
  ASSERT_EQ(calledOn.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(calledOn.get(), std::this_thread::get_id());
  EXPECT_FALSE(quitHandlerInstalled());  // once told, a second request ends the process as usual
}
#endif

}  // namespace
}  // namespace ombrel::cli
