// The settings file: off until written on, kept across a restart (a fresh
// read), written whole without a temporary file left behind, other keys
// kept, and a file that cannot be read taken as off, with the log saying why.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/scratch_places.h"
#include "desktop/settings.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch(std::string("settings-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
           "Ombrel Link";
  }
  std::string dir() const { return native(dir_); }
  fs::path file() const { return dir_ / desktop::kSettingsName; }

  fs::path dir_;
};

TEST_F(Settings, OffUntilTickedAndKeptForTheNextStart) {
  EXPECT_FALSE(desktop::ReadSettings(dir()).SaveAutomatically);  // no folder, no file
  ASSERT_TRUE(desktop::WriteSettings(dir(), {.SaveAutomatically = true}));
  EXPECT_EQ(readFile(file()), "save-new-sessions-automatically=on\n");
  EXPECT_TRUE(desktop::ReadSettings(dir()).SaveAutomatically);
  ASSERT_TRUE(desktop::WriteSettings(dir(), {.SaveAutomatically = false}));
  EXPECT_FALSE(desktop::ReadSettings(dir()).SaveAutomatically);
  // Written through a temporary file that is gone once the file is in place.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings"});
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

TEST_F(Settings, ValuesAreReadWithoutRegardToCaseOrSpaces) {
  fs::create_directories(dir_);
  writeFile(file(), " save-new-sessions-automatically = ON \r\n");
  EXPECT_TRUE(desktop::ReadSettings(dir()).SaveAutomatically);
}

}  // namespace
}  // namespace ombrel::test
