/*
 * Pins down what the tray menu and tooltip show for a given application state, and which calls
 * then reach the platform's menu entry. The tests build an app::State by hand, pass it to
 * tooltip() or BuildModel(), and compare the strings and flags that come back. Wrap() is tested
 * alone first, as its line breaks show up again in the model's text lines. The Item tests drive an
 * item over a RecordingEntry, whose take() hands over the recorded calls and empties the list, so
 * each check sees just the calls since the one before.
 */
#include "tray/model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tray/recording_entry.h"

namespace ombrel::tray {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Lines = std::vector<std::string>;

app::State inPhase(app::Phase phase) {
  app::State s;
  s.Phase = phase;
  return s;
}

// The separator goes between copies only, so four ten-letter words joined by a space give 4 * 10 +
// 3 = 43 characters.
std::string repeat(std::string_view text, std::size_t times, std::string_view between = "") {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    if (i > 0) out += between;
    out += text;
  }
  return out;
}

// Words fill each line up to the width. At width 10, "alpha beta" is 5 + 1 + 4 = 10 and fits,
// while "alpha betta" would be 11 and is split. Runs of white space become one space and vanish at
// the ends, so blank text gives no line at all, not an empty one. A word longer than the width
// stays whole on a line of its own: 60 letters at 52, or "bcd" at 2.
TEST(Wrap, CountsCodePointsAndSplitsAtAnyWhiteSpace) {
  struct Case {
    std::string text;
    // In code points, not bytes: the case of ten ellipses and a space fits in 11 although it takes
    // 31 bytes.
    std::size_t width;
    Lines lines;
  } cases[] = {
      {"", 52, {}},
      {" \t\r\n \u00a0\u3000 ", 52, {}},
      {"alpha beta gamma", 10, {"alpha beta", "gamma"}},
      {"alpha betta gamma", 10, {"alpha", "betta", "gamma"}},
      {"  lead   and\n\ntrail  ", 52, {"lead and trail"}},
      {std::string(60, 'w'), 52, {std::string(60, 'w')}},
      {"a bcd e", 2, {"a", "bcd", "e"}},
      // Two-, three- and four-byte characters count one each.
      {"\u00e9\u00e9\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9\u00e9\u00e9 x",
       11,
       {"\u00e9\u00e9\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9\u00e9\u00e9", "x"}},
      {"\u2026\u2026\u2026\u2026\u2026 \u2026\u2026\u2026\u2026\u2026",
       11,
       {"\u2026\u2026\u2026\u2026\u2026 \u2026\u2026\u2026\u2026\u2026"}},
      {"\U0001F3C1\U0001F3C1 \U0001F3C1\U0001F3C1", 5, {"\U0001F3C1\U0001F3C1 \U0001F3C1\U0001F3C1"}},
      // Non-ASCII white space separates words like a space; a zero-width
      // space is not white space.
      {"a\u00a0b\u2003c\u3000d\u2028e\u0085f\r\ng", 52, {"a b c d e f g"}},
      {"x\u200by z", 3, {"x\u200by", "z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Wrap(c.text, c.width), c.lines) << c.text << " at " << c.width;
}

TEST(Tooltip, HeadlineAndInDownloadingTheDetail) {
  app::State found = inPhase(app::Phase::Found);
  found.Address = "10.0.0.1";
  EXPECT_EQ(tooltip(found, "this PC"), "Ombrel Link: MyChron found at 10.0.0.1");

  // The share is 524288 / 1048576 = 50%, and the sizes count in units of 1024. The 90 seconds are
  // a minute and a half, shown as 2 minutes.
  app::State down = inPhase(app::Phase::Downloading);
  down.Transfer = {"a_0001.xrz", 524288, 1048576};
  down.SecondsLeft = 90;
  EXPECT_EQ(tooltip(down, "this PC"),
            "Ombrel Link: Downloading a_0001.xrz: 50%\n512 KB of 1.0 MB, about 2 minutes left");

  // Stopping puts its own detail in the second line.
  down.Stopping = true;
  // Transfer and SecondsLeft are still set from above, yet neither shows: Stopping replaces the
  // headline as well as the detail.
  EXPECT_EQ(tooltip(down, "this PC"),
            "Ombrel Link: Stopping\u2026\nThe MyChron lets go at the end of the piece it is sending.");
}

// The limit covers the whole tooltip, prefix included. An address of 97 characters gives 30 + 97 =
// 127 and stays as it is. With 98 it would be 128, so 96 are kept and the ellipsis takes the last
// place: 30 + 96 + 1 = 127. A limit in bytes would cut the accented cases much earlier.
TEST(Tooltip, CutAt127CodePoints) {
  // "Ombrel Link: MyChron found at " is 30 characters; the address fills the
  // rest with a mix of one-, two- and three-byte characters.
  const std::string prefix = "Ombrel Link: MyChron found at ";
  struct Case {
    std::string address;
    std::string tooltip;
  } cases[] = {
      {std::string(97, 'a'), prefix + std::string(97, 'a')},
      {std::string(98, 'a'), prefix + std::string(96, 'a') + "\u2026"},
      {repeat("\u00e9", 97), prefix + repeat("\u00e9", 97)},
      {repeat("\u00e9", 96) + "\u2026\u2026", prefix + repeat("\u00e9", 96) + "\u2026"},
      {repeat("\u00e9", 95) + "\u20ac\u20ac\u20ac", prefix + repeat("\u00e9", 95) + "\u20ac\u2026"},
  };
  for (const Case& c : cases) {
    app::State s = inPhase(app::Phase::Found);
    s.Address = c.address;
    EXPECT_EQ(tooltip(s, "this PC"), c.tooltip) << c.address;
  }
}

// In these rows the icon, Try Again, Save and Stop follow the phase alone. A pending stop changes
// just the stop entry's title and whether it is enabled. Check needs a running bridge and a phase
// other than Working and Downloading.
TEST(BuildModel, WhatEachPhaseShows) {
  using app::Phase;
  const std::string stop = "Stop Download", stopping = "Stopping\u2026";
  struct Case {
    Phase phase;
    bool running, stopping;
    icon::Kind icon;
    bool tryAgain, save, stop;
    // Compared even where the stop entry is hidden: Found with a stop asked for still expects
    // "Stopping…" and a disabled entry.
    std::string stopTitle;
    bool stopEnabled, check;
  } cases[] = {
      {Phase::Starting, true, false, icon::Kind::Idle, false, false, false, stop, true, true},
      {Phase::BridgeFailed, false, false, icon::Kind::Failed, true, false, false, stop, true, false},
      {Phase::Waiting, true, false, icon::Kind::Idle, false, false, false, stop, true, true},
      {Phase::Silent, true, false, icon::Kind::Idle, false, false, false, stop, true, true},
      {Phase::Found, true, false, icon::Kind::Found, false, true, false, stop, true, true},
      {Phase::Working, true, false, icon::Kind::Working, false, false, true, stop, true, false},
      {Phase::Downloading, true, false, icon::Kind::Working, false, false, true, stop, true, false},
      // A stop asked for: the shown stop entry reads "Stopping…", greyed out.
      {Phase::Downloading, true, true, icon::Kind::Working, false, false, true, stopping, false, false},
      {Phase::Found, true, true, icon::Kind::Found, false, true, false, stopping, false, true},
      // No check without a running bridge, whatever the phase.
      {Phase::Found, false, false, icon::Kind::Found, false, true, false, stop, true, false},
      {Phase::Waiting, false, false, icon::Kind::Idle, false, false, false, stop, true, false},
  };
  for (const Case& c : cases) {
    // Runs each row with the login setting off and on, to show that it changes m.Login and no
    // other value in the row.
    for (bool login : {false, true}) {
      app::State s = inPhase(c.phase);
      s.Stopping = c.stopping;
      if (c.phase == Phase::Downloading) s.Transfer = {"a_0001.xrz", 10, 100};
      MenuModel m = BuildModel(c.running, login, s, "this PC");
      SCOPED_TRACE(std::string(s.Tag()) + (c.running ? " running" : " not running") + (c.stopping ? " stopping" : "") +
                   (login ? " login" : ""));
      EXPECT_EQ(m.Icon, c.icon);
      EXPECT_EQ(m.TryAgain, c.tryAgain);
      EXPECT_EQ(m.Save, c.save);
      EXPECT_EQ(m.Stop, c.stop);
      EXPECT_EQ(m.StopTitle, c.stopTitle);
      EXPECT_EQ(m.StopEnabled, c.stopEnabled);
      EXPECT_EQ(m.Check, c.check);
      EXPECT_EQ(m.Login, login);
      EXPECT_EQ(m.Tooltip, tooltip(s, "this PC"));
      EXPECT_EQ(m.Lines.front(), s.Headline());
    }
  }
}

TEST(BuildModel, LinesAreTheHeadlineThenTheDetailAndLastLineWrapped) {
  EXPECT_THAT(BuildModel(true, false, inPhase(app::Phase::Working), "this PC").Lines,
              ElementsAre("Talking to the MyChron\u2026"));

  app::State s = inPhase(app::Phase::Waiting);
  s.Last = std::make_shared<const logger::Outcome>(
      logger::Outcome{"Saved 2 new sessions to Downloads > MyChron.", false, std::chrono::system_clock::now()});
  // The first detail line has 50 characters; the next word would bring it to 58, too wide, so it
  // moves down. The outcome holds the time of the run, so the last line is compared with
  // LastLine() itself and not with a fixed text.
  EXPECT_THAT(BuildModel(true, false, s, "this PC").Lines,
              ElementsAre("Waiting for a MyChron", "Join the MyChron's Wi-Fi (AiM-MYC5- and its serial",
                          "number) to download.", s.LastLine()));
}

TEST(BuildModel, AtMostEightLinesTheEighthMarkedWhenMoreWereCut) {
  // Four ten-letter words fill a line of 43 characters; a fifth would not fit.
  const std::string fullLine = repeat("abcdefghij", 4, " ");
  app::State s = inPhase(app::Phase::BridgeFailed);
  s.Why = repeat("abcdefghij", 7 * 4, " ");  // seven lines: with the headline, eight

  Lines lines = BuildModel(false, false, s, "this PC").Lines;
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines.back(), fullLine);

  // The last line makes nine: it is dropped and the eighth says there was more.
  s.Last = std::make_shared<const logger::Outcome>(logger::Outcome{"Done", false, std::chrono::system_clock::now()});
  lines = BuildModel(false, false, s, "this PC").Lines;
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines.back(), fullLine + "\u2026");

  // 80 words make 20 lines; with the headline and the last line that is 22, of which 14 go. The
  // seventh line stays unmarked: the ellipsis goes on the last line kept, behind its full text,
  // without giving up a word for it.
  s.Why = repeat("abcdefghij", 20 * 4, " ");
  lines = BuildModel(false, false, s, "this PC").Lines;
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[6], fullLine);
  EXPECT_EQ(lines.back(), fullLine + "\u2026");
}

TEST(BuildModel, WhatTheWifiEntriesShow) {
  // Control decides whether there are Wi-Fi entries at all, and the names decide which: InRange
  // brings the join entry, Joining retitles and greys it, and Joined brings the way back.
  app::WifiState none;
  app::WifiState inRange{.Control = true, .InRange = "AiM-MYC5-1234"};
  app::WifiState joining{.Control = true, .InRange = "AiM-MYC5-1234", .Joining = "AiM-MYC5-1234"};
  app::WifiState joined{.Control = true, .Joined = "AiM-MYC5-1234", .BackTitle = "Back to PitWifi"};
  app::WifiState controlOnly{.Control = true};
  struct Case {
    const char* what;
    app::WifiState wifi;
    app::Phase phase;
    bool entries, join;
    const char* joinTitle;
    bool joinEnabled, back, backEnabled;
  } cases[] = {
      {"no Wi-Fi control: nothing", none, app::Phase::Waiting, false, false, "", false, false, false},
      {"control, nothing in range: only the automatic join", controlOnly, app::Phase::Waiting, true, false, "", false,
       false, false},
      {"in range", inRange, app::Phase::Waiting, true, true, "Join AiM-MYC5-1234", true, false, false},
      {"joining: greyed, saying so", joining, app::Phase::Waiting, true, true, "Joining AiM-MYC5-1234\u2026", false,
       false, false},
      {"in range while the logger is held: greyed", inRange, app::Phase::Working, true, true, "Join AiM-MYC5-1234",
       false, false, false},
      {"joined by the program: the way back", joined, app::Phase::Found, true, false, "", false, true, true},
      {"joined, the logger held: the way back greyed", joined, app::Phase::Downloading, true, false, "", false, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app::State s = inPhase(c.phase);
    s.Wifi = c.wifi;
    MenuModel m = BuildModel(true, false, s, "this PC");
    EXPECT_EQ(m.WifiEntries, c.entries);
    EXPECT_EQ(m.Join, c.join);
    EXPECT_EQ(m.JoinTitle, c.joinTitle);
    EXPECT_EQ(m.JoinEnabled, c.joinEnabled);
    EXPECT_EQ(m.Back, c.back);
    EXPECT_EQ(m.BackTitle, c.back ? "Back to PitWifi" : "");
    EXPECT_EQ(m.BackEnabled, c.backEnabled);
  }
}

TEST(BuildModel, TheStateLinesTellWhatIsInRangeAndTheJoin) {
  app::State s = inPhase(app::Phase::Waiting);
  s.Wifi = {.Control = true, .InRange = "AiM-MYC5-1234"};
  EXPECT_THAT(
      BuildModel(true, false, s, "this PC").Lines,
      ElementsAre("Waiting for a MyChron", "AiM-MYC5-1234 is in range: choose Join AiM-MYC5-1234", "to download."));
  // InRange is still set here, so a join under way must win over the invitation to join.
  s.Wifi.Joining = "AiM-MYC5-1234";
  EXPECT_THAT(BuildModel(true, false, s, "this PC").Lines,
              ElementsAre("Waiting for a MyChron", "Joining AiM-MYC5-1234\u2026"));
  // With control but nothing in range, as ever.
  s.Wifi = {.Control = true};
  EXPECT_THAT(BuildModel(true, false, s, "this PC").Lines,
              ElementsAre("Waiting for a MyChron", "Join the MyChron's Wi-Fi (AiM-MYC5- and its serial",
                          "number) to download."));
}

// The steps build on each other and cannot be reordered: item remembers what it was last given,
// and set() passes on only the differences. A new item counts as shown and enabled under its first
// title, so step one makes no call. When all three change, the order is title, enable, show, so
// the entry reappears with its new title in place.
TEST(Item, CallsThePlatformOnlyForWhatChanged) {
  RecordingEntry entry;
  item it(entry, "Save", doubleAmpersands);
  struct Step {
    const char* title;
    bool shown, enabled;
    Lines calls;
  } steps[] = {
      {"Save", true, true, {}},  // as freshly added
      {"Save", true, false, {"disable"}},
      {"Save", true, false, {}},
      {"Save", false, false, {"hide"}},
      {"Save & Check", false, false, {"title Save && Check"}},
      {"Save & Check", false, false, {}},  // compared unescaped
      {"Save", true, true, {"title Save", "enable", "show"}},
      {"Save", true, true, {}},
  };
  for (const Step& s : steps) {
    // A hidden entry still gets a new title at once. Comparing against the escaped "Save && Check"
    // would make the repeated step look like a change and send the title again.
    it.set(s.title, s.shown, s.enabled);
    EXPECT_EQ(entry.take(), s.calls) << s.title << (s.shown ? " shown" : " hidden")
                                     << (s.enabled ? " enabled" : " disabled");
  }
  EXPECT_EQ(it.title(), "Save");
}

TEST(Item, CheckMarkOnlyWhenItChanges) {
  RecordingEntry entry;
  item it(entry, "Start at Login", doubleAmpersands);
  // A new item counts as unchecked, so there is nothing to pass on yet; likewise the second
  // check(true) below adds no record.
  it.check(false);
  EXPECT_THAT(entry.take(), IsEmpty());
  it.check(true);
  it.check(true);
  EXPECT_THAT(entry.take(), ElementsAre("check on"));
  it.check(false);
  EXPECT_THAT(entry.take(), ElementsAre("check off"));
}

}  // namespace
}  // namespace ombrel::tray
