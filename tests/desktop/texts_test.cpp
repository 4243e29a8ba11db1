// The text rules of the desktop services that hold on every platform:
// message-box text, the temporary-folder test, and the autostart
// entry's reading, quoting and repointing.
#include <gtest/gtest.h>

#include <string>

#include "desktop/autostart.h"
#include "desktop/common.h"

namespace ombrel::desktop {
namespace {

using namespace std::string_literals;

// The s suffix keeps the whole literal, length included: without it the conversion to std::string
// would stop at the first NUL and there would be nothing to remove. NULs are dropped, not
// replaced, so the single space in "Saving stopped" is the one that already stood after the first
// NUL.
TEST(DesktopText, MessageTextLosesItsNuls) {
  EXPECT_EQ(withoutNuls("Saving\0 stopped\0"s), "Saving stopped");
  EXPECT_EQ(withoutNuls("\0\0"s), "");
  EXPECT_EQ(withoutNuls("Sent a_0012 (1.2 MB)."), "Sent a_0012 (1.2 MB).");
}

// A path counts as inside only when the folder's name ends at a separator: "/tmpfiles/..." begins
// with "/tmp" and is still outside. Separators at the end of the folder are ignored, the folder is
// not inside itself, and an empty folder holds nothing. The separator is an argument, so both path
// styles are tested on either platform.
TEST(DesktopText, InsideFolder) {
  const struct {
    const char* path;
    const char* folder;
    char sep;
    bool want;
  } cases[] = {
      {"/tmp/x/ombrel-link", "/tmp", '/', true},
      {"/tmp/x/ombrel-link", "/tmp///", '/', true},
      {"/tmpfiles/ombrel-link", "/tmp", '/', false},
      {"/tmp", "/tmp", '/', false},
      {"/tmp/ombrel-link", "", '/', false},
      {"/tmp/ombrel-link", "/", '/', false},  // the root is no temporary folder
      {"c:\\temp\\a\\ombrel link.exe", "c:\\temp\\", '\\', true},
      {"c:\\temporary\\ombrel link.exe", "c:\\temp", '\\', false},
  };
  for (const auto& c : cases) EXPECT_EQ(insideFolder(c.path, c.folder, c.sep), c.want) << c.path << " in " << c.folder;
}

// A run of line ends becomes one space and a run at the end disappears: "stopped\n\nThey" turns
// into "stopped They", and the final "\r\n" leaves nothing behind.
TEST(DesktopText, OneLogLine) {
  EXPECT_EQ(oneLine("Saving stopped\n\nThey are in /x.\r\n"), "Saving stopped They are in /x.");
  EXPECT_EQ(oneLine("one"), "one");
}

// An entry is valid only if the [Desktop Entry] group comes before any key, holds an Exec of its
// own, and has no line that is neither key, comment, blank nor header. Refusing the rest matters
// because callers go on to edit or trust the keys of what was read. The NUL row needs its s
// suffix, or the text would end before the NUL and be valid.
TEST(AutostartEntry, ReadsWhatSessionManagersRead) {
  const struct {
    const char* what;
    std::string text;
    bool valid;
  } cases[] = {
      {"plain", "[Desktop Entry]\nType=Application\nExec=/usr/bin/x\n", true},
      {"comments, blanks, CRLF, spaces around =", "# made by hand\r\n\r\n[Desktop Entry]\r\nExec = /usr/bin/x\r\n",
       true},
      {"other groups after it", "[Desktop Entry]\nExec=/usr/bin/x\n[Desktop Action New]\nExec=/usr/bin/y\n", true},
      {"no last line end", "[Desktop Entry]\nExec=/usr/bin/x", true},
      {"empty", "", false},
      {"no group", "Exec=/usr/bin/x\n", false},
      {"a key before the group", "Exec=/usr/bin/x\n[Desktop Entry]\nExec=/usr/bin/x\n", false},
      {"a line that is no key", "[Desktop Entry]\nExec=/usr/bin/x\nthis is not a key\n", false},
      {"no Exec", "[Desktop Entry]\nType=Application\n", false},
      {"Exec only in another group", "[Other]\nExec=/usr/bin/x\n", false},
      {"a NUL byte", "[Desktop Entry]\nExec=/usr/bin/x\0\n"s, false},
      {"an unclosed header", "[Desktop Entry\nExec=/usr/bin/x\n", false},
      {"binary", "\x89PNG\r\n\x1a\n\x7f\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(readDesktopEntry(c.text).has_value(), c.valid) << c.what;
  // Exec stands three times here: "/a" is overruled by the later "/b", and "/c" belongs to another
  // group.
  auto entry = readDesktopEntry("[Desktop Entry]\nExec=/a\nName=X\nExec=/b\n[Desktop Action New]\nExec=/c\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->value("Exec"), "/b");  // the last one wins, and only this group counts
  // A key that is absent gives nullopt, not an empty string.
  EXPECT_EQ(entry->value("Hidden"), std::nullopt);
}

// The two keys have opposite senses: Hidden switches off when true, X-GNOME-Autostart-enabled when
// false. Both take 1 and 0 as well as the words, spaces at the end do not count, and the last of
// two equal keys decides, so Hidden=true followed by Hidden=false leaves the entry on.
TEST(AutostartEntry, SwitchedOffByTheDesktop) {
  const struct {
    const char* lines;
    bool off;
  } cases[] = {
      {"", false},
      {"Hidden=true\n", true},
      {"Hidden=1\n", true},
      {"Hidden=true  \n", true},
      {"Hidden=false\n", false},
      {"Hidden=yes\n", false},  // not a boolean: ignored, as session managers do
      {"X-GNOME-Autostart-enabled=false\n", true},
      {"X-GNOME-Autostart-enabled=0\n", true},
      {"X-GNOME-Autostart-enabled=true\n", false},
      {"Hidden=true\nHidden=false\n", false},
  };
  for (const auto& c : cases) {
    // The Exec line is there because an entry without one is not valid; each row adds just the
    // lines that may switch it off.
    auto entry = readDesktopEntry("[Desktop Entry]\nExec=/usr/bin/x\n"s + c.lines);
    ASSERT_TRUE(entry) << c.lines;
    EXPECT_EQ(switchedOff(*entry), c.off) << c.lines;
  }
}

// Each path holds characters that mean something to the Exec quoting, to the string value, or to
// both, and must come back unchanged after a full round trip through an entry.
TEST(AutostartEntry, ProgramSurvivesTheExecQuoting) {
  const char* programs[] = {
      "/usr/bin/ombrel-link",          "/home/racer/Ombrel Link/ombrel-link",    "/opt/\"quoted\"/ombrel-link",
      "/opt/$HOME `date`/ombrel-link", "/opt/back\\slash/ombrel-link",           "/opt/100%/ombrel-link",
      "/opt/line\nbreak/ombrel-link",  "/opt/tab\there;&|<>*?#()~'/ombrel-link",
  };
  for (const char* program : programs) {
    std::string exec = execArgument(program);
    // A raw line end would cut the Exec line in two, and its second half would be read as a line
    // of its own.
    EXPECT_EQ(exec.find('\n'), std::string::npos) << program;
    // Written into an entry and read back, as RefreshLogin does.
    auto entry = readDesktopEntry(newAutostartEntry(exec + " tray", program));
    ASSERT_TRUE(entry) << program;
    EXPECT_EQ(execProgram(entry->value("Exec").value_or("")), program);
    // Only its presence is checked, because value() hands TryExec back with its escapes still in
    // place, unlike execProgram, which undoes them.
    EXPECT_EQ(entry->value("TryExec").has_value(), true) << program;
  }
  // A space needs the quotes but no escape.
  EXPECT_EQ(execArgument("/home/racer/Ombrel Link/ombrel-link"), "\"/home/racer/Ombrel Link/ombrel-link\"");
  // A backslash is escaped for the quoting and again for the string value.
  EXPECT_EQ(execArgument("/a\\b%"), "\"/a\\\\\\\\b%%\"");
}

// Without quotes the program ends at the first space; with them it runs to the closing quote,
// spaces included. Leading spaces are skipped. An unclosed quote, an empty line and an empty pair
// of quotes name no program at all, which is nullopt and not "".
TEST(AutostartEntry, ProgramOfForeignExecLines) {
  const struct {
    const char* exec;
    std::optional<std::string> program;
  } cases[] = {
      {"/usr/bin/ombrel-link tray", "/usr/bin/ombrel-link"},
      {"ombrel-link", "ombrel-link"},
      {"  \"/opt/Ombrel Link/ombrel-link\" %U", "/opt/Ombrel Link/ombrel-link"},
      {"\"/opt/unclosed", std::nullopt},
      {"", std::nullopt},
      {"\"\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(execProgram(c.exec), c.program) << c.exec;
}

// Exec takes the command as given, already quoted and with its argument, while TryExec takes the
// bare path: quotes there would become part of the file name.
TEST(AutostartEntry, NewEntryNamesTheProgramForTryExec) {
  EXPECT_EQ(newAutostartEntry("\"/opt/Ombrel Link/ombrel-link\" tray", "/opt/Ombrel Link/ombrel-link"),
            "[Desktop Entry]\nType=Application\nName=Ombrel Link\nExec=\"/opt/Ombrel Link/ombrel-link\" tray\n"
            "TryExec=/opt/Ombrel Link/ombrel-link\nIcon=ombrel-link\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  // A string value: backslashes and line ends escaped.
  auto entry = readDesktopEntry(newAutostartEntry("x", "/a\\b\nc"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->value("TryExec"), "/a\\\\b\\nc");
}

// Only the Exec of [Desktop Entry] changes, and it keeps its own "\r\n"; the action's Exec stays.
// Hidden=true stays too, so repointing never switches an entry back on. A missing TryExec is added
// right below Exec, ending in a plain "\n"; one already there is changed where it stands, and a
// last line without an end gets one.
TEST(AutostartEntry, RepointingKeepsEveryOtherLine) {
  const std::string before =
      "# switched off by hand\r\n[Desktop Entry]\r\nName=Ombrel Link\r\nExec=\"/old/ombrel-link\" tray\r\n"
      "Hidden=true\r\n\r\n[Desktop Action Quit]\r\nExec=/old/other\r\n";
  const std::string after =
      "# switched off by hand\r\n[Desktop Entry]\r\nName=Ombrel Link\r\nExec=\"/new/ombrel-link\" tray\r\n"
      "TryExec=/new/ombrel-link\nHidden=true\r\n\r\n[Desktop Action Quit]\r\nExec=/old/other\r\n";
  EXPECT_EQ(withExec(before, "\"/new/ombrel-link\" tray", "/new/ombrel-link"), after);
  // An old TryExec follows the program.
  EXPECT_EQ(withExec("[Desktop Entry]\nTryExec=/old/x\nExec=/old/x tray", "/new/x tray", "/new/x"),
            "[Desktop Entry]\nTryExec=/new/x\nExec=/new/x tray\n");
  // Without an Exec line there is nothing to keep: a new entry.
  EXPECT_EQ(withExec("[Other]\nName=x\n", "/new", "/new"), newAutostartEntry("/new", "/new"));
}

// Switched on again, an entry keeps its other lines; only the keys that
// switched it off change, where they are.
TEST(AutostartEntry, SwitchedOnAgain) {
  // A switch key that is absent is not added: the first row gains no X-GNOME-Autostart-enabled and
  // the second no Hidden. In the third both are turned, Exec is repointed, TryExec is added below
  // it, and the Hidden of [Other] stays true.
  const struct {
    std::string before, after;
  } cases[] = {
      {"[Desktop Entry]\nExec=/x tray\nTryExec=/x\nHidden=true\nX-GNOME-Autostart-Delay=5\n",
       "[Desktop Entry]\nExec=/x tray\nTryExec=/x\nHidden=false\nX-GNOME-Autostart-Delay=5\n"},
      {"[Desktop Entry]\nExec=/x tray\nTryExec=/x\nX-GNOME-Autostart-enabled=false\n",
       "[Desktop Entry]\nExec=/x tray\nTryExec=/x\nX-GNOME-Autostart-enabled=true\n"},
      {"[Desktop Entry]\nHidden=1\nExec=/old tray\nX-GNOME-Autostart-enabled=0\n[Other]\nHidden=true\n",
       "[Desktop Entry]\nHidden=false\nExec=/x "
       "tray\nTryExec=/x\nX-GNOME-Autostart-enabled=true\n[Other]\nHidden=true\n"},
  };
  for (const auto& c : cases) {
    const std::string after = switchedOn(c.before, "/x tray", "/x");
    EXPECT_EQ(after, c.after) << c.before;
    // Read back through switchedOff as well, so that the writer and the reader of these keys
    // cannot drift apart.
    auto entry = readDesktopEntry(after);
    ASSERT_TRUE(entry) << after;
    EXPECT_FALSE(switchedOff(*entry)) << after;
  }
}

}  // namespace
}  // namespace ombrel::desktop
