/*
 * Checks SameContent on real files written into a fresh folder. One test compares the bytes of
 * pairs of files, each pair in both argument orders; the other gives it paths that must not count
 * as equal whatever their bytes, such as a missing file, a folder or a link. The byte cases write
 * the same two files, a and b, over and over, so each case depends on both being replaced whole.
 */
#include "util/same_content.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"

namespace ombrel::util {
namespace {

namespace fs = std::filesystem;
using ombrel::test::writeFile;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// A fresh folder as an absolute path of this platform.
fs::path freshFolder(const std::string& tag) {
  std::string base = test::scratchRoot().string();
  // A path that starts with a slash names no drive, so Windows does not count it as absolute;
  // /tmp/x becomes Z:/tmp/x.
  if (kWindows && !base.empty() && base[0] == '/') base = "Z:" + base;  // Unix path under Wine
  return test::emptyFolder(fs::path(base) / tag);
}

TEST(SameContent, ComparesEveryByte) {
  // Past the 64 KiB that are read at a time, so that later pieces count too.
  const std::string big(200000, 'x');
  std::string bigLate = big;
  // Byte 150000 lies in the third 64 KiB piece (131072 to 196607), so a comparison that stopped
  // after one or two pieces would call the files equal.
  bigLate[150000] = 'y';
  const struct {
    const char* what;
    std::string a, b;
    bool same;
  } cases[] = {
      {"same bytes", "session", "session", true},
      {"both empty", "", "", true},
      {"last byte differs", "session", "sessioN", false},
      {"one is the start of the other", "sess", "session", false},
      {"one empty", "", "x", false},
      {"same large files", big, big, true},
      {"large files differing late", big, bigLate, false},
  };
  fs::path dir = freshFolder("same-content");
  for (const auto& c : cases) {
    writeFile(dir / "a", c.a);
    writeFile(dir / "b", c.b);
    EXPECT_EQ(SameContent((dir / "a").string(), (dir / "b").string()), c.same) << c.what;
    // The swapped order catches a comparison that reads only as far as its first file goes: "sess"
    // against "session" would then pass one way.
    EXPECT_EQ(SameContent((dir / "b").string(), (dir / "a").string()), c.same) << c.what;
  }
}

TEST(SameContent, OnlyRegularFilesCompare) {
  fs::path dir = freshFolder("same-content-kinds");
  writeFile(dir / "a", "x");
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(SameContent((dir / "a").string(), (dir / "missing").string()));
  // One path given twice is still false when no regular file is there, so equal names alone must
  // not decide the answer.
  EXPECT_FALSE(SameContent((dir / "missing").string(), (dir / "missing").string()));
  EXPECT_FALSE(SameContent((dir / "folder").string(), (dir / "folder").string()));
  std::error_code ec;
  fs::create_symlink(dir / "a", dir / "link", ec);
  if (ec && kWindows) return;  // links need privileges there
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(SameContent((dir / "a").string(), (dir / "link").string())) << "a link is not followed";
}

}  // namespace
}  // namespace ombrel::util
