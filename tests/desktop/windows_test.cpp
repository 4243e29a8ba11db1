// The desktop services on Windows, for real (under Wine, the test prefix's
// own registry): the places, the Run key and its StartupApproved switch,
// RefreshLogin, the temporary-folder rule and Explorer's command line.
// Started with OMBREL_DESKTOP_RECORD set, the DesktopChild test below stands
// in for explorer.exe and writes down its raw command line.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/scratch_places.h"
#include "util/utf16.h"
#include "support/env.h"
#include "support/files.h"
#include "support/process.h"
#include "support/timing.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using desktop::Places;
using util::Narrow;
using util::Widen;

// RevealHandsExplorerItsCommandLine copies this test program to explorer.exe, and the filter in
// the environment makes the copy run this test alone. It takes the raw command line because argv
// is already split, with its quotes removed. In a normal run the variable is not set and the test
// is skipped.
TEST(DesktopChild, RecordCommandLine) {
  std::optional<std::string> record = GetEnv("OMBREL_DESKTOP_RECORD");
  if (!record) GTEST_SKIP() << "only runs as a child of the desktop tests";
  writeFile(*record, Narrow(GetCommandLineW()));
  // Ends the process at once, before the test framework can report or any exit handler runs.
  std::_Exit(0);
}

// Both helpers below read and write this one value name, under the Run key as well as under the
// StartupApproved key; the key passed in tells them apart.
constexpr const wchar_t* kValue = L"Ombrel Link";

struct RegValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Creates the key if it is not there yet. The assertion leaves only this helper, not the calling
// test, and needs a void return type. Empty data is written as a null pointer with size 0, a value
// that exists but holds nothing.
void setValue(const std::string& key, DWORD type, std::vector<BYTE> data) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Widen(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(h, kValue, 0, type, data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

// The registry counts text in bytes and normally includes the terminator: two characters give 6
// bytes here, with a two-byte wchar_t. Reading one past size() is allowed because c_str() ends in
// a NUL.
std::vector<BYTE> textBytes(const std::wstring& text, bool withNul = true) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
  return std::vector<BYTE>(p, p + (text.size() + (withNul ? 1 : 0)) * sizeof(wchar_t));
}

// Gives nothing both when the key is missing and when only the value is. The first query asks for
// the size, the second fills a buffer of that size, and the key is closed on either outcome.
std::optional<RegValue> getValue(const std::string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Widen(key).c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  RegValue v;
  DWORD size = 0;
  std::optional<RegValue> out;
  if (RegQueryValueExW(h, kValue, nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
    v.data.resize(size);
    if (RegQueryValueExW(h, kValue, nullptr, &v.type, v.data.data(), &size) == ERROR_SUCCESS) out = v;
  }
  RegCloseKey(h);
  return out;
}

// Keys of the test's own, removed before and after it.
class WindowsLogin : public ::testing::Test {
 protected:
  // The name has to be set first, because clean() builds the key's path from it. Cleaning before
  // the test removes what an interrupted run may have left behind.
  void SetUp() override {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    clean();
    places_ = scratchPlaces(name_);
    // Going up twice drops the program's file name and then its folder, which leaves room for
    // sibling folders such as "other" and "old".
    root_ = fs::path(places_.program).parent_path().parent_path();
  }
  void TearDown() override { clean(); }
  // Removes the key with everything below it. The result is ignored, since the key often does not
  // exist yet.
  void clean() { RegDeleteTreeW(HKEY_CURRENT_USER, Widen(testKey(name_)).c_str()); }

  std::string name_;
  Places places_;
  fs::path root_;
};

TEST(WindowsDesktop, PlacesFollowTheEnvironment) {
  ScopedEnv env;
  env.Set("APPDATA", "C:\\Users\\racer\\AppData\\Roaming");
  env.Set("LOCALAPPDATA", "C:\\Users\\racer\\AppData\\Local");
  env.Set("WINDIR", "C:\\Win");
  Places p = desktop::SystemPlaces("ombrel-link.exe");
  EXPECT_EQ(p.configDir, "C:\\Users\\racer\\AppData\\Roaming\\Ombrel Link");
  EXPECT_EQ(p.logPath, "C:\\Users\\racer\\AppData\\Local\\Ombrel Link\\Ombrel Link.log");
  EXPECT_EQ(p.windowsFolder, "C:\\Win");
  EXPECT_EQ(p.instanceLock, "Local\\OmbrelLink");
  EXPECT_EQ(p.loginEntry, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  EXPECT_EQ(p.loginApproval, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run");

  // Without the application-data folders, the temporary folder holds both.
  env.Set("APPDATA", std::nullopt);
  env.Set("LOCALAPPDATA", std::nullopt);
  // Both variables name the same folder with a trailing backslash; the list must hold it once,
  // without the backslash.
  env.Set("TMP", "C:\\NoSuchTemp\\");
  env.Set("TEMP", "C:\\NoSuchTemp\\");
  p = desktop::SystemPlaces("ombrel-link.exe");
  EXPECT_EQ(p.tempFolders, std::vector<std::string>{"C:\\NoSuchTemp"});
  EXPECT_EQ(p.configDir, "C:\\NoSuchTemp\\Ombrel Link");
  EXPECT_EQ(p.logPath, "C:\\NoSuchTemp\\Ombrel Link\\Ombrel Link.log");
}

TEST(WindowsDesktop, RunningFromTemp) {
  // The first row is true although its folder list names another drive, so the path itself is
  // recognised. Folders are compared without regard to case or a trailing backslash, and by whole
  // names: C:\Temp does not cover C:\Temporary. An empty folder entry must not match every path.
  const struct {
    const char* program;
    std::vector<std::string> temp;
    bool want;
  } cases[] = {
      {"C:\\Users\\Racer\\AppData\\Local\\Temp\\Rar$EXa1.234\\Ombrel Link.exe", {"D:\\Elsewhere"}, true},
      {"c:\\temp\\x\\ombrel link.exe", {"C:\\TEMP\\"}, true},
      {"C:\\TEMP\\Ombrel Link.exe", {"c:\\temp"}, true},
      {"C:\\Tools\\Ombrel Link.exe", {"C:\\Temp"}, false},
      {"C:\\Temporary\\Ombrel Link.exe", {"C:\\Temp"}, false},
      {"C:\\Users\\racer\\AppData\\Local\\Temporary\\Ombrel Link.exe", {}, false},
      {"C:\\Ombrel Link.exe", {""}, false},
  };
  for (const auto& c : cases) {
    Places p = scratchPlaces("temp");
    p.program = c.program;
    p.tempFolders = c.temp;
    EXPECT_EQ(desktop::SystemDesktop(p)->RunningFromTemp(), c.want) << c.program;
  }
}

TEST_F(WindowsLogin, RunKeyRoundTrip) {
  auto d = desktop::SystemDesktop(places_);
  EXPECT_FALSE(d->LoginEnabled());
  EXPECT_TRUE(d->SetLogin(false));  // no key at all
  ASSERT_TRUE(d->SetLogin(true));
  auto v = getValue(places_.loginEntry);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, static_cast<DWORD>(REG_SZ));
  // The path is stored in quotes, so that spaces in it do not split the command, and with its
  // terminating NUL.
  EXPECT_EQ(v->data, textBytes(L"\"" + Widen(places_.program) + L"\""));
  EXPECT_TRUE(d->LoginEnabled());
  EXPECT_FALSE(d->LoginNeedsApproval());
  ASSERT_TRUE(d->SetLogin(false));
  EXPECT_FALSE(getValue(places_.loginEntry));
  EXPECT_FALSE(d->LoginEnabled());
  EXPECT_TRUE(d->SetLogin(false));  // the key is there, the value is not
}

TEST_F(WindowsLogin, OnlyTextCountsAsRegistered) {
  // The type decides, not the content: the REG_BINARY row holds the same bytes as the first one
  // and does not count. The seven-byte row ends in the middle of a character and must still be
  // read, and an empty text counts as registered.
  const struct {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    bool enabled;
  } cases[] = {
      {"REG_SZ", REG_SZ, textBytes(L"\"C:\\x.exe\""), true},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, textBytes(L"%LOCALAPPDATA%\\x.exe"), true},
      {"REG_SZ without its NUL, odd length", REG_SZ, {'"', 0, 'C', 0, ':', 0, 'x'}, true},
      {"empty REG_SZ", REG_SZ, {}, true},
      {"REG_DWORD", REG_DWORD, {1, 0, 0, 0}, false},
      {"REG_BINARY", REG_BINARY, textBytes(L"\"C:\\x.exe\""), false},
  };
  for (const auto& c : cases) {
    setValue(places_.loginEntry, c.type, c.data);
    auto d = desktop::SystemDesktop(places_);
    EXPECT_EQ(d->LoginEnabled(), c.enabled) << c.what;
    // Called after the check because it may rewrite the entry; the next row overwrites the value
    // anyway.
    d->RefreshLogin();  // never trips over what it reads
  }
}

TEST_F(WindowsLogin, ApprovalSwitchedOffInSettings) {
  // Approval is needed only when a registered program has a binary value whose first byte is 3.
  // LoginEnabled follows the Run entry alone, so it stays true for a program that is switched off.
  const struct {
    const char* what;
    bool registered;
    DWORD type;
    std::vector<BYTE> data;
    bool needsApproval;
  } cases[] = {
      {"first byte 3: switched off", true, REG_BINARY, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"first byte 2: switched on", true, REG_BINARY, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"empty", true, REG_BINARY, {}, false},
      {"a number, not binary", true, REG_DWORD, {3, 0, 0, 0}, false},
      {"switched off, but not registered", false, REG_BINARY, {3, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    // Without this, the entry registered for an earlier row would still be there for the last one,
    // which must have none.
    clean();
    auto d = desktop::SystemDesktop(places_);
    if (c.registered) {
      ASSERT_TRUE(d->SetLogin(true));
    }
    setValue(places_.loginApproval, c.type, c.data);
    EXPECT_EQ(d->LoginNeedsApproval(), c.needsApproval) << c.what;
    EXPECT_EQ(d->LoginEnabled(), c.registered) << c.what;
  }
}

TEST_F(WindowsLogin, RefreshLoginRepointsOnlyAnEntryWhoseProgramIsGone) {
  // The "other" copy exists, if only as an empty file, while "old" is never created; this
  // difference decides which entries are repointed.
  fs::create_directories(root_ / "other");
  writeFile(root_ / "other" / kProgramName, "");
  const std::wstring self = Widen(places_.program);
  const std::wstring gone = L"\"" + Widen(native(root_ / "old" / kProgramName)) + L"\"";
  std::wstring upper = self;
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  ScopedEnv env;
  // The entry that names its program through this variable counts as present only if the variable
  // is expanded before the file is looked for.
  env.Set("OMBREL_TEST_ROOT", native(root_));
  const struct {
    const char* what;
    DWORD type;
    std::wstring value;
    bool fromTemp;
    bool repointed;
  } cases[] = {
      {"a deleted copy", REG_SZ, gone, false, true},
      {"this program in other letter case", REG_SZ, L"\"" + upper + L"\"", false, false},
      {"another copy that is still there", REG_SZ, L"\"" + Widen(native(root_ / "other" / kProgramName)) + L"\"", false,
       false},
      {"another copy, named through a variable", REG_EXPAND_SZ,
       L"\"%OMBREL_TEST_ROOT%\\other\\" + Widen(kProgramName) + L"\"", false, false},
      {"a deleted copy, but this one runs from a temporary folder", REG_SZ, gone, true, false},
  };
  for (const auto& c : cases) {
    Places p = places_;
    // Makes the whole scratch root a temporary folder, so this program itself counts as running
    // from one and must leave even a dead entry alone.
    if (c.fromTemp) p.tempFolders = {native(root_)};
    setValue(p.loginEntry, c.type, textBytes(c.value));
    desktop::SystemDesktop(p)->RefreshLogin();
    auto v = getValue(p.loginEntry);
    ASSERT_TRUE(v) << c.what;
    if (c.repointed) {
      EXPECT_EQ(v->type, static_cast<DWORD>(REG_SZ)) << c.what;
      EXPECT_EQ(v->data, textBytes(Widen(desktop::loginCommand(p.program)))) << c.what;
    } else {
      // An entry that is left alone keeps its type and its exact bytes, not just an equivalent
      // path.
      EXPECT_EQ(v->type, c.type) << c.what;
      EXPECT_EQ(v->data, textBytes(c.value)) << c.what;
    }
  }
  // No value: start at login is off and stays off.
  clean();
  desktop::SystemDesktop(places_)->RefreshLogin();
  EXPECT_FALSE(getValue(places_.loginEntry));
}

TEST_F(WindowsLogin, RevealHandsExplorerItsCommandLine) {
  fs::create_directories(places_.windowsFolder);
  std::error_code ec;
  fs::copy_file(CurrentProgram(), fs::path(places_.windowsFolder) / "explorer.exe", ec);
  ASSERT_FALSE(ec) << ec.message();
  const fs::path record = root_ / "command-line";
  ScopedEnv env;
  // The child inherits both variables: the filter selects the recording test and the other one
  // tells it where to write.
  env.Set("GTEST_FILTER", "DesktopChild.RecordCommandLine");
  env.Set("OMBREL_DESKTOP_RECORD", native(record));
  // The spaces, comma and parentheses are deliberate: the comma is also what follows Explorer's
  // select switch, so the path must arrive inside quotes, with the switch outside them.
  const std::string file = native(root_ / "saved, here" / "a_0012 (2).xrz");
  ASSERT_TRUE(desktop::SystemDesktop(places_)->Reveal(file));
  // Reveal may return before the child has written anything, so the record is polled for up to a
  // minute.
  EXPECT_TRUE(eventually([&] { return !readFile(record).empty(); }, 60s));
  EXPECT_EQ(readFile(record), "explorer.exe /select,\"" + file + "\"");

  // A quote in the path would end the quoted part early and turn the rest into further arguments.
  // No Windows file name can hold one, so the path is refused before anything is started.
  auto quoted = desktop::SystemDesktop(places_)->Reveal("C:\\a\" /select,\"C:\\b");
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().Message, "Could not show C:\\a\" /select,\"C:\\b: no file has such a name.");
  Places noExplorer = places_;
  noExplorer.windowsFolder = native(root_ / "nowhere");
  auto missing = desktop::SystemDesktop(noExplorer)->Reveal(file);
  ASSERT_FALSE(missing);
  // Only the beginning is compared, because the text after it comes from the system.
  EXPECT_EQ(missing.error().Message.rfind("Could not start Explorer to show " + file + ": ", 0), 0u)
      << missing.error().Message;
}

TEST(WindowsDesktop, OpenRefusesANul) {
  // The s suffix keeps the characters after the NUL; as a plain C string the path would end at
  // C:\x. The message shows the name with the NUL left out.
  auto opened = desktop::SystemDesktop(scratchPlaces("open"))->Open("C:\\x\0.txt"s);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message, "Could not open C:\\x.txt: it holds a NUL character.");
}

}  // namespace
}  // namespace ombrel::test

#endif  // _WIN32
