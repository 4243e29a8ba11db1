/*
 * Holds the command line's text and path helpers to exact strings. The table and JSON tests share
 * one set of sessions, and the table test sorts it first, so it rests on the sort as well. The
 * folder test is the one that changes process state: it points the home variable elsewhere and has
 * to put it back.
 */
#include "cli/command_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "link/folder.h"

namespace ombrel::cli {
namespace {

namespace fs = std::filesystem;
using ombrel::link::SessionInfo;

// Text that fills or overflows its width still gets one space, so columns do not run together. The
// last case is four bytes but one code point: width 3 leaves two spaces, where counting bytes
// would leave one.
TEST(CommandHelpers, PadCountsCodePoints) {
  const struct {
    std::string text;
    std::size_t width;
    std::string want;
  } cases[] = {
      {"ab", 4, "ab  "},
      {"abcd", 4, "abcd "},
      {"abcdef", 4, "abcdef "},
      {"", 2, "  "},
      {"\xC3\xA9t\xC3\xA9", 4, "\xC3\xA9t\xC3\xA9 "},
      {"\xF0\x9F\x8F\x81", 3, "\xF0\x9F\x8F\x81  "},
  };
  for (const auto& c : cases) EXPECT_EQ(pad(c.text, c.width), c.want) << c.text;
}

// The second session has 0 laps and no size, the third a size of 0 and no laps, so output that
// confuses zero with unset fails on one of them.
std::vector<SessionInfo> sample() {
  return {
      SessionInfo{.BestLap = "00:48.512",
                  .Bytes = 1536,
                  .Date = "12/05/2024",
                  .Laps = 14,
                  .Name = "a_0012.xrz",
                  .Time = "10:31:07"},
      SessionInfo{.Laps = 0, .Name = "longer_name_0003.xrz"},
      SessionInfo{.Bytes = 0, .Name = "b_0003.xrk"},
  };
}

TEST(CommandHelpers, ListTableIsFixedWidth) {
  EXPECT_EQ(listTable({}), "The MyChron has no sessions.\n");
  // The two names numbered 3 keep their given order, ahead of 12. The 20-character name overflows
  // its 14-wide column and pushes the rest of its row right.
  EXPECT_EQ(listTable(bySequence(sample())),
            "Name          Date        Time      Laps  Best       Size\n"
            "longer_name_0003.xrz -           -         0     -          -\n"
            "b_0003.xrk    -           -         -     -          0 B\n"
            "a_0012.xrz    12/05/2024  10:31:07  14    00:48.512  2 KB\n");
}

TEST(CommandHelpers, ListJSONIsIndentedInDeclaredOrder) {
  EXPECT_EQ(listJSON({}), "[]\n");
  // Unset values are left out, while bytes of 0 stays. The size is the raw 1536, not the table's
  // rounded 2 KB.
  EXPECT_EQ(listJSON({sample()[0], sample()[2]}),
            "[\n"
            "  {\n"
            "    \"bestLap\": \"00:48.512\",\n"
            "    \"bytes\": 1536,\n"
            "    \"date\": \"12/05/2024\",\n"
            "    \"laps\": 14,\n"
            "    \"name\": \"a_0012.xrz\",\n"
            "    \"time\": \"10:31:07\"\n"
            "  },\n"
            "  {\n"
            "    \"bytes\": 0,\n"
            "    \"name\": \"b_0003.xrk\"\n"
            "  }\n"
            "]\n");
}

TEST(CommandHelpers, BySequenceIsStable) {
  // Names without a number go first. Numbers compare by value: 0002 equals 2, so b_0002 stays
  // ahead of x_2.
  std::vector<SessionInfo> in = {
      {.Name = "z.xrz"}, {.Name = "b_0002.xrz"}, {.Name = "a.xrz"}, {.Name = "x_2.xrk"}, {.Name = "c_0001.xrz"}};
  std::vector<SessionInfo> out = bySequence(in);
  std::vector<std::string> names;
  for (const auto& s : out) names.push_back(s.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"z.xrz", "a.xrz", "c_0001.xrz", "b_0002.xrz", "x_2.xrk"}));
  EXPECT_EQ(in[0].Name, "z.xrz") << "the list given is not changed";
}

TEST(CommandHelpers, EqualFold) {
  EXPECT_TRUE(equalFold("a_0012.xrz", "A_0012.XRZ"));
  EXPECT_TRUE(equalFold("k.xrk", "\xE2\x84\xAA.XR\xE2\x84\xAA"));  // Kelvin signs
  EXPECT_TRUE(equalFold("s.xrz", "\xC5\xBF.xrz"));                 // long s
  EXPECT_FALSE(equalFold("a.xrz", "a.xrz "));
  EXPECT_FALSE(equalFold("a.xrz", "b.xrz"));
  EXPECT_FALSE(equalFold("i.xrz", "\xC4\xB0.xrz"));
}

TEST(CommandHelpers, TextsOfGet) {
  // The carriage return puts an update over the one before, and the trailing spaces cover what a
  // longer text left.
  EXPECT_EQ(progressText("a_1.xrz", 0, 2048), "\ra_1.xrz: 0% of 2 KB   ");
  EXPECT_EQ(summaryText(2, 0),
            std::string("Done: 2 saved. Drop the .xrz files onto ") + std::string(util::SiteHost) + " to open them.\n");
  EXPECT_EQ(summaryText(0, 3), std::string("Done: 0 saved, 3 already there. Drop the .xrz files onto ") +
                                   std::string(util::SiteHost) + " to open them.\n");
  // Each session that failed on its own, with what happened; the line's own
  // full stop ends the last.
  EXPECT_EQ(summaryText(3, 0, {{"a_2.xrz", "The MyChron sent an empty file for a_2.xrz."}}),
            std::string("Done: 3 saved, 1 failed: a_2.xrz: The MyChron sent an empty file for a_2.xrz. Drop the .xrz "
                        "files onto ") +
                std::string(util::SiteHost) + " to open them.\n");
  // A message's own full stop is dropped before the semicolon that joins it to the next.
  EXPECT_EQ(summaryText(1, 2,
                        {{"a_2.xrz", "The MyChron sent an empty file for a_2.xrz."},
                         {"a_4.xrz", "Could not save a_4.xrz: Permission denied"}}),
            std::string("Done: 1 saved, 2 already there, 2 failed: a_2.xrz: The MyChron sent an empty file for "
                        "a_2.xrz; a_4.xrz: Could not save a_4.xrz: Permission denied. Drop the .xrz files onto ") +
                std::string(util::SiteHost) + " to open them.\n");
}

TEST(CommandHelpers, ExpandHomeAndFolder) {
  const char* homeVar =
#ifdef _WIN32
      "USERPROFILE";
#else
      "HOME";
#endif
  const char* old = std::getenv(homeVar);
  // Copied before the variable changes, since that may invalidate the pointer from getenv;
  // afterwards the pointer only tells whether the variable was set.
  std::string saved = old ? old : "";
  fs::path home = fs::current_path() / "h";
  std::string homeText = home.string();
#ifdef _WIN32
  _putenv_s(homeVar, homeText.c_str());
#else
  ::setenv(homeVar, homeText.c_str(), 1);
#endif
  // These checks use EXPECT, not ASSERT, so a failure does not return before the variable is
  // restored.
  EXPECT_EQ(fs::path(expandHome("~")), home);
  EXPECT_EQ(fs::path(expandHome("~/")), home);
  EXPECT_EQ(fs::path(expandHome("~/Sessions")), home / "Sessions");
  EXPECT_EQ(fs::path(expandHome("~\\Sessions")), home / "Sessions");
  // A tilde means home only when alone or before a slash or backslash.
  EXPECT_EQ(fs::path(expandHome("~x")), fs::current_path() / "~x");
  EXPECT_EQ(fs::path(expandHome("rel/dir")), fs::current_path() / "rel" / "dir");
  options o;
  o.outputDir = "~/out";
  EXPECT_EQ(fs::path(folder(o)), home / "out");
  o.outputDir.clear();
  EXPECT_EQ(folder(o), ombrel::link::StandardFolder());
#ifdef _WIN32
  _putenv_s(homeVar, saved.c_str());
#else
  if (old) {
    ::setenv(homeVar, saved.c_str(), 1);
  } else {
    ::unsetenv(homeVar);
  }
#endif
}

}  // namespace
}  // namespace ombrel::cli
