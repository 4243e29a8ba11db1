/*
 * Runs SessionFolder and PartFile against real folders on disk and checks both the reported result
 * and what is left in the folder afterwards. A typical test plants files, folders or links in a
 * folder from freshFolder, saves, and compares the path, the content and the whole listing, so a
 * stray ".part" file fails it as surely as wrong bytes. Later tests write a part piece by piece
 * through NewPart and Write and hand it to Store, which has to pick names and spot identical
 * copies just as Save does. State outside the folder, such as the save hook and the environment
 * variables, is set inside the test that needs it.
 */
#include "link/folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/env.h"
#include "support/files.h"

namespace ombrel::link {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// A constant rather than a macro lets the tests use it in ordinary conditions, so both branches
// are compiled on each platform and only the choice between them differs.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

using ombrel::test::readFile;
using ombrel::test::writeFile;

// A fresh, empty folder for one test under the build's scratch folder, as an
// absolute path of this platform.
fs::path freshFolder(const std::string& tag) {
  std::string base = ombrel::test::scratchRoot().string();
  // For example "/tmp/x" becomes "Z:/tmp/x", while a path that already starts with a drive letter
  // is left alone.
  if (kWindows && !base.empty() && base[0] == '/') base = "Z:" + base;  // Unix path under Wine
  // Suite, test name and tag together keep the folders of different tests and table rows apart:
  // row 2 of the first test gets "SessionFolder.SavesUnderTheFirstFreeName.2". There is no current
  // test info outside a running test, so this helper must be called from a test body.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return ombrel::test::emptyFolder(fs::path(base) / "folder" /
                                   (std::string(info->test_suite_name()) + "." + info->name() + "." + tag));
}

// Copies the characters without a terminating zero, so "" gives an empty vector. The iterators do
// not convert to bytes, so the braces select the range constructor and not a two-element list.
std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// Names of the direct entries, with folders and links counted like files and nothing below them.
// The set makes comparisons independent of the order in which the file system reports entries. A
// missing folder throws.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The counter starts at 2, goes before the last dot and rises until a name is free: with
// "a_0012.xrz" and "a_0012 (2).xrz" present, the save lands in "a_0012 (3).xrz". A name without a
// dot gets the counter at its end.
TEST(SessionFolder, SavesUnderTheFirstFreeName) {
  // The entries in files and folders exist before the save; name is what the caller asks for and
  // written is the name the bytes must end up under.
  struct Case {
    const char* what;
    std::vector<std::string> files, folders;
    std::string name, written;
  };
  // A copy such as "a_0012 (2).xrz" does not start the counter while the plain name is free, and a
  // folder blocks a copy's name just as a file does.
  const Case cases[] = {
      {"empty folder", {}, {}, "a_0012.xrz", "a_0012.xrz"},
      {"taken once", {"a_0012.xrz"}, {}, "a_0012.xrz", "a_0012 (2).xrz"},
      {"taken twice", {"a_0012.xrz", "a_0012 (2).xrz"}, {}, "a_0012.xrz", "a_0012 (3).xrz"},
      {"counter only while taken", {"a_0012 (2).xrz"}, {}, "a_0012.xrz", "a_0012.xrz"},
      {"a folder takes a copy's name", {"a_0012.xrz"}, {"a_0012 (2).xrz"}, "a_0012.xrz", "a_0012 (3).xrz"},
      {"no extension", {"notes"}, {}, "notes", "notes (2)"},
      {"two dots", {"a.b.xrz"}, {}, "a.b.xrz", "a.b (2).xrz"},
      {"leftover part is overwritten", {"a_0012.xrz.part"}, {}, "a_0012.xrz", "a_0012.xrz"},
  };
  for (const Case& c : cases) {
    // The distance from the start of the array is the row's index. This works because c is a
    // reference into cases; a copy would have an unrelated address.
    fs::path dir = freshFolder(std::to_string(&c - cases));
    // Each old file holds its own name, which differs from the new content, so no row can count as
    // already saved and a mix-up between files would show.
    for (const std::string& f : c.files) writeFile(dir / f, "old " + f);
    for (const std::string& f : c.folders) fs::create_directory(dir / f);
    // Taken before the save, this becomes the expected listing below once leftover parts are
    // removed and the written name is added.
    std::set<std::string> before = listing(dir);

    SessionFolder folder{dir.string()};
    auto saved = folder.Save(bytesOf("new content"), c.name);
    // The streamed text is evaluated only when the assertion fails, so error() is not asked of a
    // result that holds a value.
    ASSERT_TRUE(saved.has_value()) << c.what << ": " << saved.error().message();
    EXPECT_FALSE(saved->AlreadySaved) << c.what;
    // Comparing as paths instead of strings keeps a difference in separators on Windows from
    // failing the test.
    EXPECT_EQ(fs::path(saved->Path), dir / c.written) << c.what;
    EXPECT_EQ(readFile(saved->Path), "new content") << c.what;
    for (const std::string& f : c.files) {
      // A save keeps its unfinished bytes at the target name plus ".part", which is the very name
      // of this leftover, so after a successful save it must be gone.
      if (f.ends_with(".part")) {
        EXPECT_FALSE(fs::exists(dir / f)) << c.what;
      } else {
        EXPECT_EQ(readFile(dir / f), "old " + f) << c.what;
      }
    }
    std::set<std::string> after = listing(dir);
    for (const std::string& f : c.files) {
      if (f.ends_with(".part")) before.erase(f);
    }
    before.insert(c.written);
    EXPECT_EQ(after, before) << c.what;
  }
}

// One SessionFolder is used for all four saves, and the contents all differ, since equal bytes
// would be reported as already saved instead of getting a new name. The empty content is a session
// like the others and takes "(3)".
TEST(SessionFolder, RepeatedSavesNeverTouchEarlierFiles) {
  fs::path dir = freshFolder("x");
  SessionFolder folder{dir.string()};
  std::vector<std::string> paths;
  for (std::string content : {"one", "two", "", "four"}) {
    auto saved = folder.Save(bytesOf(content), "a_0012.xrz");
    ASSERT_TRUE(saved) << saved.error().message();
    paths.push_back(fs::path(saved->Path).filename().string());
    EXPECT_EQ(readFile(saved->Path), content);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"a_0012.xrz", "a_0012 (2).xrz", "a_0012 (3).xrz", "a_0012 (4).xrz"}));
  // Read again after the last save, to show that later saves left the first file and the empty one
  // as they were.
  EXPECT_EQ(readFile(dir / "a_0012.xrz"), "one");
  EXPECT_EQ(readFile(dir / "a_0012 (3).xrz"), "");
}

// The search for identical bytes walks the same names as the search for a free one: the plain
// name, then "(2)", "(3)" and so on. It passes over a folder but stops at the first free name, so
// an identical "(3)" behind a missing "(2)" is not found and the session is written to "(2)".
TEST(SessionFolder, BytesAlreadySavedUnderTheNameOrACopyAreNotStoredAgain) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
    std::vector<std::string> folders;
    std::string content;
    bool alreadySaved;
    std::string path;  // the copy found, or the file written
  };
  // The near misses each rule out a weaker comparison: "sessioN" has the right size and differs in
  // its last byte, "sess" is a mere beginning of the session, and "session!" contains all of it
  // plus one byte more.
  const Case cases[] = {
      {"same bytes under the name", {{"a_1.xrz", "session"}}, {}, "session", true, "a_1.xrz"},
      {"same bytes in the second copy",
       {{"a_1.xrz", "truncated"}, {"a_1 (2).xrz", "session"}},
       {},
       "session",
       true,
       "a_1 (2).xrz"},
      {"past a copy's name taken by a folder",
       {{"a_1.xrz", "other"}, {"a_1 (3).xrz", "session"}},
       {"a_1 (2).xrz"},
       "session",
       true,
       "a_1 (3).xrz"},
      {"an empty session and an empty file", {{"a_1.xrz", ""}}, {}, "", true, "a_1.xrz"},
      {"same size, other bytes", {{"a_1.xrz", "sessioN"}}, {}, "session", false, "a_1 (2).xrz"},
      {"the start of the session only", {{"a_1.xrz", "sess"}}, {}, "session", false, "a_1 (2).xrz"},
      {"more than the session", {{"a_1.xrz", "session!"}}, {}, "session", false, "a_1 (2).xrz"},
      {"copies end at the first free name",
       {{"a_1.xrz", "other"}, {"a_1 (3).xrz", "session"}},
       {},
       "session",
       false,
       "a_1 (2).xrz"},
      {"a leftover part does not count", {{"a_1.xrz.part", "session"}}, {}, "session", false, "a_1.xrz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = freshFolder(std::to_string(&c - cases));
    for (const auto& [name, content] : c.files) writeFile(dir / name, content);
    for (const std::string& f : c.folders) fs::create_directory(dir / f);
    std::set<std::string> expected = listing(dir);
    // The part goes away with the save; erasing a name that is not in the set does nothing, so
    // rows without a part need no special case.
    expected.erase("a_1.xrz.part");
    // When the session was already saved, this name is in the set and the insert changes nothing,
    // so the same expectation covers both outcomes.
    expected.insert(c.path);

    auto saved = SessionFolder{dir.string()}.Save(bytesOf(c.content), "a_1.xrz");
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->AlreadySaved, c.alreadySaved);
    EXPECT_EQ(fs::path(saved->Path), dir / c.path);
    // Holds in both outcomes, because the reported path is either the new file or a copy with the
    // same bytes.
    EXPECT_EQ(readFile(saved->Path), c.content);
    for (const auto& [name, content] : c.files) {
      if (name.ends_with(".part")) continue;
      EXPECT_EQ(readFile(dir / name), content) << name;
    }
    EXPECT_EQ(listing(dir), expected) << "no part file is left, and nothing else is written";
  }
}

// A folder at a copy's name is stepped over, but one at the plain name stops the save with an
// error that tells the user what to move.
TEST(SessionFolder, SomethingThatIsNotAFileAtTheNameIsAnErrorNotACopy) {
  const struct {
    const char* what;
    bool link;
    SaveErrc want;
    const char* text;
  } cases[] = {
      {"a folder", false, SaveErrc::FolderInTheWay,
       "a folder of that name is in the way; move or rename it, then save again"},
      {"a dangling link", true, SaveErrc::OtherInTheWay,
       "something of that name that is not a file (a link, say) is in the way; move or rename it, then save again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.link && kWindows) continue;  // links need privileges there
    fs::path dir = freshFolder(std::to_string(&c - cases));
    if (c.link) {
      // The link's target does not exist, so a check that follows links would call the name free
      // although the link occupies it.
      fs::create_symlink(dir / "nowhere", dir / "a_1.xrz");
    } else {
      fs::create_directory(dir / "a_1.xrz");
    }
    // The second run must fail in the same way, which shows that the first one neither removed the
    // obstacle nor left a part behind.
    for (int run = 0; run < 2; ++run) {
      auto saved = SessionFolder{dir.string()}.Save(bytesOf("session"), "a_1.xrz");
      ASSERT_FALSE(saved.has_value());
      EXPECT_EQ(saved.error(), c.want);
      EXPECT_EQ(saved.error().message(), c.text);
      EXPECT_EQ(listing(dir), std::set<std::string>{"a_1.xrz"}) << "run " << run;
    }
  }
}

// Covers the gap between choosing a free name and putting the finished file there: a file that
// turns up in between must survive, and the session moves on to the next name.
TEST(SessionFolder, FileAppearingAtTheTargetDuringASaveKeepsItsContent) {
  fs::path dir = freshFolder("x");
  SessionFolder folder{dir.string()};
  int calls = 0;
  // The hook runs when the part file exists and the target is still free, so writing to the target
  // here plays the part of another program that gets there first.
  SetSaveHook([&](const std::string& part, const std::string& target) {
    ++calls;
    EXPECT_EQ(part, target + ".part");
    EXPECT_TRUE(fs::exists(part));
    writeFile(target, "someone else's");
  });
  auto saved = folder.Save(bytesOf("session"), "a_0001.xrz");
  // The hook refers to local variables of this test and is set through a free function, not on the
  // folder object, so it is removed before those variables go away.
  SetSaveHook({});
  ASSERT_TRUE(saved) << saved.error().message();
  // The hook does not run again for the second name. If it did, it would occupy "a_0001 (2).xrz"
  // as well, and the save could not settle there.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fs::path(saved->Path), dir / "a_0001 (2).xrz");
  EXPECT_EQ(readFile(dir / "a_0001.xrz"), "someone else's");
  EXPECT_EQ(readFile(saved->Path), "session");
  EXPECT_EQ(listing(dir), (std::set<std::string>{"a_0001.xrz", "a_0001 (2).xrz"}));
}

TEST(SessionFolder, FailedSaveLeavesNothingBehind) {
  fs::path dir = freshFolder("x");
  // A folder that is not there: Save never creates it.
  SessionFolder missing{(dir / "absent").string()};
  auto saved = missing.Save(bytesOf("x"), "a_1.xrz");
  EXPECT_FALSE(saved.has_value());
  EXPECT_FALSE(fs::exists(dir / "absent"));

  // A ".part" path that is a folder with something in it: the save fails,
  // and the folder, which is not ours to empty, is left as it is.
  fs::create_directories(dir / "a_2.xrz.part" / "inside");
  // The folder inside is what makes this fail: an empty folder at the part name is replaced, as
  // the next test shows, but one with content is kept.
  saved = SessionFolder{dir.string()}.Save(bytesOf("x"), "a_2.xrz");
  EXPECT_FALSE(saved.has_value());
  EXPECT_EQ(listing(dir), (std::set<std::string>{"a_2.xrz.part"}));
  EXPECT_TRUE(fs::is_directory(dir / "a_2.xrz.part" / "inside"));
}

// If the save opened an existing part name and wrote to it, a link there would send the bytes to
// its target. Each row plants one kind of leftover, then checks that a regular file holds the
// session and that everything behind the links is unchanged.
TEST(SessionFolder, WhateverStandsAtThePartNameIsReplacedNeverWrittenThrough) {
  enum class leftover { LinkToFile, LinkToFolder, DanglingLink, EmptyFolder, ReadOnlyFile };
  const struct {
    const char* what;
    leftover kind;
  } cases[] = {
      {"a link to a file outside the folder", leftover::LinkToFile},
      {"a link to a folder outside", leftover::LinkToFolder},
      {"a dangling link", leftover::DanglingLink},
      {"an empty folder", leftover::EmptyFolder},
      {"a read-only file", leftover::ReadOnlyFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = freshFolder(std::to_string(&c - cases));
    // A separate folder holds the link targets, so the listing of dir shows just what the save did
    // and the listing of outside shows anything that leaked through a link.
    fs::path outside = freshFolder(std::to_string(&c - cases) + ".outside");
    writeFile(outside / "victim", "not to be touched");
    fs::create_directory(outside / "sub");
    fs::path part = dir / "a_0012.xrz.part";
    // The error_code overloads report a refused link here instead of throwing, and one check after
    // the switch then decides for all kinds whether to skip the row or fail.
    std::error_code ec;
    switch (c.kind) {
      case leftover::LinkToFile:
        fs::create_symlink(outside / "victim", part, ec);
        break;
      case leftover::LinkToFolder:
        // Windows keeps links to files and links to folders apart, so a folder target needs its
        // own call; on POSIX systems the two are the same.
        fs::create_directory_symlink(outside / "sub", part, ec);
        break;
      case leftover::DanglingLink:
        fs::create_symlink(outside / "nowhere", part, ec);
        break;
      case leftover::EmptyFolder:
        fs::create_directory(part, ec);
        break;
      case leftover::ReadOnlyFile:
        writeFile(part, "half of an old save");
        // Replaces all permission bits, leaving 0444, so opening the old part for writing would be
        // refused to an ordinary user.
        fs::permissions(part, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
        break;
    }
    if (ec && kWindows) continue;  // links need privileges there (and Wine makes none)
    ASSERT_FALSE(ec) << ec.message();

    auto saved = SessionFolder{dir.string()}.Save(bytesOf("new content"), "a_0012.xrz");
    if (!saved) {
      // Records the failure and moves on, so the remaining kinds are still tried; an ASSERT would
      // end the whole test at this row.
      ADD_FAILURE() << saved.error().message();
      continue;
    }
    EXPECT_EQ(fs::path(saved->Path), dir / "a_0012.xrz");
    // symlink_status looks at the entry itself. With status, a link moved to the final name would
    // pass for the regular file it points to.
    EXPECT_EQ(fs::symlink_status(saved->Path).type(), fs::file_type::regular);
    EXPECT_EQ(readFile(saved->Path), "new content");
    EXPECT_EQ(listing(dir), std::set<std::string>{"a_0012.xrz"});
    EXPECT_EQ(readFile(outside / "victim"), "not to be touched");
    // An exact listing also catches a file created through the dangling link, which would appear
    // here as "nowhere".
    EXPECT_EQ(listing(outside), (std::set<std::string>{"victim", "sub"}));
    EXPECT_TRUE(fs::is_empty(outside / "sub"));
  }
}

TEST(SessionFolder, UnwritableFolderLeavesNothingBehind) {
#ifdef _WIN32
  GTEST_SKIP() << "folder permissions are POSIX bits";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  fs::path dir = freshFolder("x");
  // Read and execute without write lets the folder be listed and entered, but no entry can be
  // created in it.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  auto saved = SessionFolder{dir.string()}.Save(bytesOf("x"), "a_1.xrz");
  // Restored before the first assertion, because a failing ASSERT returns at once and would leave
  // behind a folder that cannot be emptied for the next run.
  fs::permissions(dir, fs::perms::owner_all);
  ASSERT_FALSE(saved.has_value());
  // Comparing with std::errc matches by meaning, so the test does not depend on the exact system
  // error number.
  EXPECT_EQ(saved.error(), std::errc::permission_denied);
  EXPECT_TRUE(listing(dir).empty());
#endif
}

// Existing accepts a regular file at exactly the listed name and with exactly the listed size.
// Unlike Save, it does not look at numbered copies, and it does not compare contents.
TEST(SessionFolder, Existing) {
  fs::path dir = freshFolder("x");
  writeFile(dir / "a_1.xrz", "12345");
  fs::create_directory(dir / "a_2.xrz");
  writeFile(dir / "a_3 (2).xrz", "12345");
  writeFile(dir / "a_4.xrz.part", "12345");
  SessionFolder folder{dir.string()};
  // "a_1.xrz" holds 5 bytes, so 4, 6 and an unknown size are all refused. The other names have
  // just a folder, a numbered copy, a part file or nothing at all, and none of those counts.
  const struct {
    std::string name;
    std::optional<std::int64_t> bytes;
    bool saved;
  } cases[] = {
      {"a_1.xrz", 5, true},  {"a_1.xrz", std::nullopt, false},
      {"a_1.xrz", 4, false}, {"a_1.xrz", 6, false},
      {"a_2.xrz", 0, false}, {"a_3.xrz", 5, false},
      {"a_4.xrz", 5, false}, {"a_9.xrz", 0, false},
  };
  for (const auto& c : cases) {
    auto found = folder.Existing(SessionInfo{.Bytes = c.bytes, .Name = c.name});
    EXPECT_EQ(found.has_value(), c.saved) << c.name;
    if (found) {
      EXPECT_EQ(fs::path(*found), dir / c.name);
    }
  }

  // A link is not followed, even to a file of the listed size.
  std::error_code ec;
  fs::create_symlink(dir / "a_1.xrz", dir / "a_5.xrz", ec);
  // A link that could not be made is excused on Windows only; elsewhere the branch is entered and
  // the assertion reports the error.
  if (!ec || !kWindows) {
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_FALSE(folder.Existing(SessionInfo{.Bytes = 5, .Name = "a_5.xrz"}).has_value());
  }
}

// Create returns an error that converts to true on failure, so EXPECT_FALSE means success
// throughout. Missing parents are made as well.
TEST(SessionFolder, Create) {
  fs::path dir = freshFolder("x");
  SessionFolder nested{(dir / "a" / "b" / "c").string()};
  EXPECT_FALSE(nested.Create());
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_FALSE(nested.Create()) << "an existing folder is success";
  EXPECT_FALSE(SessionFolder{(dir / "a" / "b").string() + "/"}.Create());
#ifndef _WIN32
  // The mask can be read only by setting a new one, so it is set to 0 for a moment and put back by
  // the next call.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a" / "b").c_str(), &st), 0);
  // The folder checked is one made on the way to "c". With a mask of 022 it must have 0755, and
  // with 077 it must have 0700.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
#endif
  // A plain file blocks Create both as the folder itself and as the parent of one.
  writeFile(dir / "file", "x");
  EXPECT_TRUE(SessionFolder{(dir / "file").string()}.Create());
  EXPECT_TRUE(SessionFolder{(dir / "file" / "sub").string()}.Create());
}

TEST(SessionFolder, StandardFolderIsMyChronInDownloads) {
  // Runs with the machine's real settings, so it checks how the two results relate and leaves
  // exact paths to the next test.
  std::string downloads = DownloadsDir();
  EXPECT_FALSE(downloads.empty());
  EXPECT_EQ(fs::path(StandardFolder()), fs::path(downloads) / "MyChron");
}

#ifndef _WIN32
using ombrel::test::ScopedEnv;

TEST(SessionFolder, DownloadsDirOnLinux) {
  fs::path dir = freshFolder("x");
  std::string home = (dir / "home").string();
  std::string config = (dir / "cfg").string();
  fs::create_directories(dir / "home" / ".config");
  fs::create_directories(dir / "cfg");
  // An empty optional means an unset variable or an absent file. homeDirs is the content of
  // user-dirs.dirs under the home folder's ".config", and configDirs is its content in the folder
  // that xdgConfig names. When both exist the latter decides, so "${HOME}/yes" beats "$HOME/no".
  const struct {
    const char* what;
    std::optional<std::string> home, xdgConfig, homeDirs, configDirs;
    std::string want;
  } cases[] = {
      {"$HOME expanded", home, std::nullopt, "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", std::nullopt, home + "/Dl"},
      {"absolute, among others", home, std::nullopt,
       "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/srv/dl here\"\n", std::nullopt,
       "/srv/dl here"},
      {"XDG_CONFIG_HOME wins", home, config, "XDG_DOWNLOAD_DIR=\"$HOME/no\"\n", "XDG_DOWNLOAD_DIR=\"${HOME}/yes\"\n",
       home + "/yes"},
      {"relative value ignored", home, std::nullopt, "XDG_DOWNLOAD_DIR=\"Dl\"\n", std::nullopt, home + "/Downloads"},
      {"no file", home, config, std::nullopt, std::nullopt, home + "/Downloads"},
      {"no home at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Downloads"},
  };
  for (const auto& c : cases) {
    // The rows share one folder, so the files of the previous row are removed first; removing a
    // file that is not there is no error.
    fs::remove(dir / "home" / ".config" / "user-dirs.dirs");
    fs::remove(dir / "cfg" / "user-dirs.dirs");
    if (c.homeDirs) writeFile(dir / "home" / ".config" / "user-dirs.dirs", *c.homeDirs);
    if (c.configDirs) writeFile(dir / "cfg" / "user-dirs.dirs", *c.configDirs);
    ScopedEnv env;
    // Both variables are set for every row, so neither the previous row nor the machine's own
    // settings can decide the result.
    env.Set("HOME", c.home);
    env.Set("XDG_CONFIG_HOME", c.xdgConfig);
    EXPECT_EQ(DownloadsDir(), c.want) << c.what;
    // Without a home folder the result is a relative path, and StandardFolder builds on it in the
    // same way.
    if (!c.home) {
      EXPECT_EQ(StandardFolder(), "Downloads/MyChron");
    }
  }
}
#endif

// Pieces of `size` bytes cut from a byte pattern, so that every offset has
// its own byte.
std::vector<std::uint8_t> pattern(std::size_t offset, std::size_t size) {
  std::vector<std::uint8_t> v(size);
  // The value depends on the absolute offset, so pieces cut separately join up seamlessly.
  // Multiplying by 131 alone would repeat every 256 bytes; the added quotient shifts later rounds,
  // so offset 0 gives 0 while offset 256 gives 1.
  for (std::size_t i = 0; i < size; ++i)
    v[i] = static_cast<std::uint8_t>(((offset + i) * 131 + (offset + i) / 251) & 0xff);
  return v;
}

// Applies the same writes to a PartFile and to a plain vector, and compares the two after each
// write and once more after storing. A write below the current end drops everything from its
// offset on.
TEST(PartFile, StoresEachPieceAtItsOffsetAsAModelWould) {
  // The table is built from the code's own limits, so its pieces still fall just before, on and
  // past each of them when a limit changes.
  constexpr std::size_t kBuf = PartFile::kPartBuffer;
  constexpr std::size_t kDirect = PartFile::kDirectPiece;
  constexpr std::size_t kStep = util::fsys::GrowingFile::kWritebackStep;
  struct write {
    std::size_t offset, size;
  };
  struct Case {
    const char* what;
    std::vector<write> writes;
  };
  // In the fourth row, 5000 bytes are dropped by a new write at 0, and 3000 plus 10 bytes then
  // leave 3010. The offsets depend on the sizes before them, so a changed size means adjusting the
  // rest of its row.
  const Case cases[] = {
      {"small pieces in order", {{0, 10}, {10, 4096}, {4106, 1}}},
      {"pieces past the buffer", {{0, kBuf - 3}, {kBuf - 3, 4096}, {kBuf + 4093, 2 * kBuf}, {3 * kBuf + 4093, 7}}},
      {"one piece larger than the buffer", {{0, kBuf + 1}}},
      {"starting again from 0 while all is gathered", {{0, 5000}, {0, 3000}, {3000, 10}}},
      {"starting again from 0 after a write to the file", {{0, kBuf}, {kBuf, 9000}, {0, 100}, {100, kBuf}}},
      {"cut back into what is gathered", {{0, kBuf}, {kBuf, 9000}, {kBuf + 4000, 20}}},
      {"cut back into the file", {{0, kBuf + 9000}, {kBuf / 2, 10}, {kBuf / 2 + 10, 4}}},
      {"dropping everything, then the file again", {{0, 3 * kBuf}, {0, 0}, {0, 2 * kBuf + 5}}},
      {"the first bytes in several pieces", {{0, 3}, {3, 5}, {8, 30}}},
      {"large pieces between small ones", {{0, 100}, {100, kDirect}, {100 + kDirect, 5}, {105 + kDirect, kDirect}}},
      {"cut back into a large piece", {{0, 100}, {100, 2 * kDirect}, {50, 10}, {60, kDirect + 1}}},
      {"cut back past what was handed to the disk, then past a step again",
       {{0, kStep + kBuf}, {kStep / 2, kDirect}, {kStep / 2 + kDirect, kStep + 5}, {kStep, kDirect}}},
  };
  for (const Case& c : cases) {
    fs::path dir = freshFolder("model");
    SessionFolder folder{dir.string()};
    auto part = folder.NewPart("a_0001.xrz");
    ASSERT_TRUE(part.has_value()) << c.what << ": " << part.error().message();
    std::vector<std::uint8_t> model;
    for (const write& w : c.writes) {
      std::vector<std::uint8_t> piece = pattern(w.offset, w.size);
      ASSERT_FALSE((*part)->Write(static_cast<std::int64_t>(w.offset), piece)) << c.what;
      // Cuts the model back to where the piece starts. No offset in the table lies beyond the
      // bytes held so far, so this does not pad with zeros.
      model.resize(w.offset);
      model.insert(model.end(), piece.begin(), piece.end());
      ASSERT_EQ((*part)->Held(), static_cast<std::int64_t>(model.size())) << c.what;
    }
    // Start holds the leading bytes up to a fixed limit, or all of them for a shorter part, and it
    // has to follow when the beginning is cut back and written again.
    const std::size_t kept = std::min(model.size(), PartFile::kStartKept);
    EXPECT_EQ(std::vector<std::uint8_t>((*part)->Start().begin(), (*part)->Start().end()),
              std::vector<std::uint8_t>(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(kept)))
        << c.what;
    EXPECT_EQ(fs::path((*part)->Path()), dir / "a_0001.xrz.part") << c.what;
    // Ownership of the part moves into Store, so Held, Start and Path are all checked before this
    // line.
    auto stored = folder.Store(std::move(*part), "a_0001.xrz");
    ASSERT_TRUE(stored.has_value()) << c.what << ": " << stored.error().message();
    EXPECT_FALSE(stored->AlreadySaved) << c.what;
    // Comparing the whole file shows that bytes still gathered in memory reached the disk, not
    // just those written earlier.
    EXPECT_EQ(readFile(dir / "a_0001.xrz"), std::string(model.begin(), model.end())) << c.what;
    EXPECT_EQ(listing(dir), std::set<std::string>{"a_0001.xrz"}) << c.what;
  }
}

TEST(PartFile, APartDroppedUnfinishedLeavesNothingBehind) {
  // Dropped with nothing written, with bytes only gathered, and with bytes in the file.
  for (std::size_t size : {std::size_t{0}, std::size_t{5000}, 3 * PartFile::kPartBuffer + 17}) {
    fs::path dir = freshFolder("dropped");
    writeFile(dir / "a_0001.xrz", "an older session of that name");
    SessionFolder folder{dir.string()};
    {
      // The part is owned by this block and destroyed at its end without being stored, so the
      // listing after the block shows what its destruction cleaned up.
      auto part = folder.NewPart("a_0001.xrz");
      ASSERT_TRUE(part.has_value()) << part.error().message();
      ASSERT_FALSE((*part)->Write(0, pattern(0, size)));
      EXPECT_TRUE(fs::exists(dir / "a_0001 (2).xrz.part")) << "the part file is named after the first free name";
    }
    EXPECT_EQ(listing(dir), std::set<std::string>{"a_0001.xrz"}) << size << " bytes written";
    EXPECT_EQ(readFile(dir / "a_0001.xrz"), "an older session of that name");
  }
}

// A streamed session is on disk in its part file by the time Store compares it, unlike the bytes
// given to Save, yet the outcome has to be the same.
TEST(PartFile, AStreamedPartWithTheBytesOfACopyCountsAsAlreadySaved) {
  // More than two buffers long, so the bytes to compare are not all in the buffer when Store is
  // called.
  const std::vector<std::uint8_t> session = pattern(7, 2 * PartFile::kPartBuffer + 300);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::string identical;  // "" when the session is new
  };
  // The same length with the pattern shifted by one, so the size alone cannot tell the two
  // sessions apart.
  const std::vector<std::uint8_t> other = pattern(8, session.size());
  const Case cases[] = {
      {"under its name", {{"a_0001.xrz", session}}, "a_0001.xrz"},
      {"as a copy", {{"a_0001.xrz", other}, {"a_0001 (2).xrz", session}}, "a_0001 (2).xrz"},
      {"nowhere", {{"a_0001.xrz", other}}, ""},
  };
  for (const Case& c : cases) {
    fs::path dir = freshFolder("identical");
    std::set<std::string> before;
    for (const auto& [name, bytes] : c.files) {
      writeFile(dir / name, std::string(bytes.begin(), bytes.end()));
      before.insert(name);
    }
    SessionFolder folder{dir.string()};
    auto part = folder.NewPart("a_0001.xrz");
    ASSERT_TRUE(part.has_value()) << c.what;
    for (std::size_t at = 0; at < session.size(); at += 4096) {
      // The last piece is cut to what remains, since subspan must not reach past the end of the
      // session.
      const std::size_t n = std::min<std::size_t>(4096, session.size() - at);
      ASSERT_FALSE((*part)->Write(static_cast<std::int64_t>(at), std::span(session).subspan(at, n))) << c.what;
    }
    auto stored = folder.Store(std::move(*part), "a_0001.xrz");
    ASSERT_TRUE(stored.has_value()) << c.what << ": " << stored.error().message();
    if (c.identical.empty()) {
      EXPECT_FALSE(stored->AlreadySaved) << c.what;
      // The plain name is taken by other bytes, so the session is new and goes to the first copy's
      // name.
      before.insert("a_0001 (2).xrz");
      EXPECT_EQ(readFile(dir / "a_0001 (2).xrz"), std::string(session.begin(), session.end())) << c.what;
    } else {
      EXPECT_TRUE(stored->AlreadySaved) << c.what;
      EXPECT_EQ(fs::path(stored->Path), dir / c.identical) << c.what;
    }
    EXPECT_EQ(listing(dir), before) << c.what << ": no part file is left, and nothing else is written";
  }
}

}  // namespace
}  // namespace ombrel::link
