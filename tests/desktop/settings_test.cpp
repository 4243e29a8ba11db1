// The settings file: off until written on, kept across a restart (a fresh
// read), written whole without a temporary file left behind, other keys
// kept, a file that cannot be read taken as off, with the log saying why,
// two writers at once, and a link at its name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "desktop/scratch_places.h"
#include "desktop/settings.h"
#include "support/env.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;

// Started with OMBREL_SETTINGS_CHILD naming a settings folder, switches the
// choice on and off there 200 times, as a second copy of the tray would.
TEST(SettingsChild, Toggle) {
  std::optional<std::string> dir = GetEnv("OMBREL_SETTINGS_CHILD");
  if (!dir) GTEST_SKIP() << "only runs as a child of the settings tests";
  for (int i = 0; i < 200; ++i) {
    if (desktop::Done d = desktop::WriteSettings(*dir, {.SaveAutomatically = i % 2 == 0}); !d) {
      std::printf("<failed %s>\n", d.error().Message.c_str());
    }
  }
  std::printf("<done>\n");
  std::fflush(nullptr);
  std::_Exit(0);
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch(std::string("settings-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
           "Ombrel Link";
  }
  std::string dir() const { return native(dir_); }
  fs::path file() const { return dir_ / desktop::kSettingsName; }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir_;
};

TEST_F(Settings, OffUntilTickedAndKeptForTheNextStart) {
  EXPECT_FALSE(desktop::ReadSettings(dir()).SaveAutomatically);  // no folder, no file
  ASSERT_TRUE(desktop::WriteSettings(dir(), {.SaveAutomatically = true}));
  EXPECT_EQ(readFile(file()), "save-new-sessions-automatically=on\n");
  EXPECT_TRUE(desktop::ReadSettings(dir()).SaveAutomatically);
  ASSERT_TRUE(desktop::WriteSettings(dir(), {.SaveAutomatically = false}));
  EXPECT_FALSE(desktop::ReadSettings(dir()).SaveAutomatically);
  // Written through a temporary file that is gone once the file is in place;
  // the writers' lock file stays beside it.
  EXPECT_EQ(names(), (std::set<std::string>{"settings", "settings.lock"}));
}

TEST_F(Settings, OtherKeysAreKept) {
  fs::create_directories(dir_);
  writeFile(file(), "future-choice=7\r\nsave-new-sessions-automatically=off\n\n");
  ASSERT_TRUE(desktop::WriteSettings(dir(), {.SaveAutomatically = true}));
  EXPECT_EQ(readFile(file()), "future-choice=7\r\nsave-new-sessions-automatically=on\n");
}

TEST_F(Settings, UnreadableCountsAsOffAndIsLogged) {
  struct Case {
    const char* what;
    std::string content;  // empty: a folder stands at the file's name
    std::string logged;
  } cases[] = {
      {"a value that is neither on nor off", "save-new-sessions-automatically=yes please\n",
       "which is neither on nor off; new sessions are not saved automatically"},
      {"a folder at its name", "", "could not be read (it is not a file)"},
      {"far too large", "save-new-sessions-automatically=on\n" + std::string(70000, '#'),
       "could not be read (it is far too large to be a settings file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (c.content.empty()) {
      fs::create_directory(file());
    } else {
      writeFile(file(), c.content);
    }
    logCapture log;
    EXPECT_FALSE(desktop::ReadSettings(dir()).SaveAutomatically);
    EXPECT_TRUE(log.has(c.logged)) << log.text();
  }
}

// Two copies writing at once each write a file of their own and take turns:
// a reader meanwhile finds one whole file or the other, never none, and
// never an empty one (which would read as off); the other keys stay.
TEST_F(Settings, TwoWritersAtOnceNeverLeaveItMissingOrEmpty) {
  fs::create_directories(dir_);
  writeFile(file(), "future-choice=7\nsave-new-sessions-automatically=off\n");
  std::vector<std::unique_ptr<RunningProgram>> writers;
  for (int i = 0; i < 2; ++i) {
    writers.push_back(
        StartProgram(CurrentProgram(), {"--gtest_filter=SettingsChild.Toggle"}, {{"OMBREL_SETTINGS_CHILD", dir()}}));
    ASSERT_TRUE(writers.back()->Started()) << writers.back()->Err();
  }
  const std::set<std::string> whole{"future-choice=7\nsave-new-sessions-automatically=on\n",
                                    "future-choice=7\nsave-new-sessions-automatically=off\n"};
  std::map<std::string, int> seen;
  auto running = [&] {
    for (auto& w : writers) {
      if (!w->WaitFor(std::chrono::milliseconds(0))) return true;
    }
    return false;
  };
  // Read as the settings are read, in a reader's turn.
  while (running()) {
    auto text = desktop::readSettingsText(dir());
    ++seen[!text ? "<unreadable: " + text.error() + ">" : !*text ? "<missing>" : **text];
  }
  for (auto& w : writers) {
    EXPECT_EQ(w->Out().find("<failed"), std::string::npos) << w->Out();
    EXPECT_NE(w->Out().find("<done>"), std::string::npos) << w->Out() << w->Err();
  }
  for (const auto& [text, times] : seen) EXPECT_TRUE(whole.contains(text)) << times << " reads found: " << text;
  EXPECT_TRUE(whole.contains(readFile(file())));
  EXPECT_EQ(names(), (std::set<std::string>{"settings", "settings.lock"}));
}

// A link at the settings' name, dangling or not, is not read through (its
// target's lines would be copied into the new file) and not written
// through: it is replaced by a file of the settings' own.
TEST_F(Settings, ALinkAtItsNameIsReplacedNeverFollowed) {
  const fs::path outside = dir_.parent_path() / "outside";
  fs::create_directories(outside);
  writeFile(outside / "secret", "save-new-sessions-automatically=on\nsecret=1\n");
  for (const fs::path& target : {outside / "secret", outside / "not there"}) {
    SCOPED_TRACE(target.string());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::error_code made;
    fs::create_symlink(target, file(), made);
    if (made) GTEST_SKIP() << "no symbolic links here: " << made.message();
    logCapture log;
    EXPECT_FALSE(desktop::ReadSettings(dir()).SaveAutomatically);
    EXPECT_TRUE(log.has("could not be read (it is a link, which is never followed)")) << log.text();
    ASSERT_TRUE(desktop::WriteSettings(dir(), {.SaveAutomatically = false}));
    EXPECT_EQ(fs::symlink_status(file()).type(), fs::file_type::regular);
    EXPECT_EQ(readFile(file()), "save-new-sessions-automatically=off\n");
  }
  EXPECT_EQ(readFile(outside / "secret"), "save-new-sessions-automatically=on\nsecret=1\n");
  EXPECT_FALSE(fs::exists(outside / "not there"));
}

TEST_F(Settings, ValuesAreReadWithoutRegardToCaseOrSpaces) {
  fs::create_directories(dir_);
  writeFile(file(), " save-new-sessions-automatically = ON \r\n");
  EXPECT_TRUE(desktop::ReadSettings(dir()).SaveAutomatically);
}

}  // namespace
}  // namespace ombrel::test
