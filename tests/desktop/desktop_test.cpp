// The desktop services that behave alike on both platforms, on the real
// system: the first-run marker, the single-instance lock held by another
// process, the program file, and the fake the tray tests use.
// Started with OMBREL_DESKTOP_CHILD set, the DesktopChild test below acts as
// that other process instead of a test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "desktop/desktop.h"
#include "desktop/scratch_places.h"
#include "util/product.h"
#include "support/env.h"
#include "support/fake_desktop.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/timing.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the lock OMBREL_DESKTOP_LOCK names, or without it the one that
// this process's own surroundings give.
TEST(DesktopChild, HoldTheLock) {
  if (!GetEnv("OMBREL_DESKTOP_CHILD")) GTEST_SKIP() << "only runs as a child of the desktop tests";
  std::optional<std::string> lock = GetEnv("OMBREL_DESKTOP_LOCK");
  desktop::Places places;
  places.instanceLock = lock ? *lock : desktop::SystemPlaces("ombrel-link").instanceLock;
  auto d = desktop::SystemDesktop(places);
  std::printf(d->SingleInstance() ? "<held>\n" : "<refused>\n");
  std::fflush(nullptr);
  std::this_thread::sleep_for(60s);
  std::_Exit(0);
}

// The greeting counts as shown only once WelcomeShown says so.
TEST(Desktop, FirstRunUntilTheWelcomeWasShown) {
  desktop::Places places = scratchPlaces("first-run");
  auto d = desktop::SystemDesktop(places);
  EXPECT_TRUE(d->FirstRun());
  EXPECT_TRUE(d->FirstRun());
  EXPECT_FALSE(fs::exists(places.configDir));
  d->WelcomeShown();
  EXPECT_EQ(readFile(fs::path(places.configDir) / "welcome-shown"), "1\n");
  EXPECT_FALSE(d->FirstRun());
  EXPECT_FALSE(desktop::SystemDesktop(places)->FirstRun());  // the marker outlives the process
}

TEST(Desktop, FirstRunWithAConfigFolderThatCannotBeMade) {
  desktop::Places places = scratchPlaces("first-run-blocked");
  // A file where a folder of the path should be: neither the folder nor the
  // marker can be made, whoever runs the test.
  fs::path blocker = fs::path(places.configDir).parent_path();
  writeFile(blocker, "not a folder");
  logCapture log;
  auto d = desktop::SystemDesktop(places);
  EXPECT_TRUE(d->FirstRun());
  d->WelcomeShown();
  EXPECT_TRUE(d->FirstRun());  // and again next start, since nothing was written
  EXPECT_EQ(readFile(blocker), "not a folder");
  EXPECT_TRUE(log.has("the welcome shows again next start")) << log.text();
}

TEST(Desktop, SecondCopyIsRefusedWhileTheFirstRuns) {
  desktop::Places places = scratchPlaces("single-instance");
  auto first = StartProgram(CurrentProgram(), {"--gtest_filter=DesktopChild.HoldTheLock"},
                            {{"OMBREL_DESKTOP_CHILD", "1"}, {"OMBREL_DESKTOP_LOCK", places.instanceLock}});
  ASSERT_TRUE(first->Started()) << first->Err();
  ASSERT_TRUE(first->WaitForOutput("<held>", 60s)) << first->Out() << first->Err();

  auto second = desktop::SystemDesktop(places);
  EXPECT_FALSE(second->SingleInstance());
  // Killed outright, as in a crash: the system lets go of its lock.
  first->Kill();
  first->Wait();
  EXPECT_TRUE(eventually([&] { return second->SingleInstance(); }, 10s));

  // Within one process the same holds: the hold lasts as long as its Desktop.
  auto third = desktop::SystemDesktop(places);
  EXPECT_FALSE(third->SingleInstance());
  second.reset();
  EXPECT_TRUE(third->SingleInstance());
}

TEST(Desktop, ProgramFileIsThisOne) {
  desktop::Places places = desktop::SystemPlaces("argv0");
  EXPECT_EQ(fs::path(places.program), fs::path(CurrentProgram()));
  EXPECT_EQ(desktop::SystemDesktop(places)->ExePath(), places.program);
  if (kWindows) {
    EXPECT_EQ(desktop::loginCommand("C:\\Apps\\Ombrel Link.exe"), "\"C:\\Apps\\Ombrel Link.exe\"");
  } else {
    EXPECT_EQ(desktop::loginCommand("/opt/Ombrel Link/ombrel-link"), "\"/opt/Ombrel Link/ombrel-link\" tray");
  }
}

TEST(FakeDesktop, RecordsActionsAndKeepsStartAtLogin) {
  FakeDesktop fake;
  fake.Change([](FakeDesktop::Answers& a) {
    a.firstRun = true;
    a.ask = true;
  });
  EXPECT_TRUE(fake.FirstRun());
  fake.WelcomeShown();
  EXPECT_FALSE(fake.FirstRun());
  EXPECT_EQ(fake.Ask("Ombrel Link is running", std::string("Start\0 at login?", 17)), desktop::Answer::Yes);
  EXPECT_TRUE(fake.SetLogin(true));
  EXPECT_TRUE(fake.LoginEnabled());
  fake.Change([](FakeDesktop::Answers& a) { a.setLoginError = "Could not set Ombrel Link to start at login."; });
  auto off = fake.SetLogin(false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().Message, "Could not set Ombrel Link to start at login.");
  EXPECT_TRUE(fake.LoginEnabled());
  std::thread later([&] { (void)fake.Reveal("/x/a_0012.xrz"); });
  EXPECT_TRUE(fake.WaitFor("Reveal"));
  later.join();
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"FirstRun", "WelcomeShown", "FirstRun",
                                                    "Ask Ombrel Link is running|Start at login?", "SetLogin on",
                                                    "SetLogin off", "Reveal /x/a_0012.xrz"}));
}

}  // namespace
}  // namespace ombrel::test
