// The Linux tray's shared state without a bus: icon bytes read back into
// pictures, what a take reports as changed, and which clicks are queued.
// tests/tray/status_notifier_check.py covers the same through the bus.
#include "tray/menu_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ombrel::tray {
namespace {

// Width and height as four bytes each, highest byte first: a width of 2 becomes 0, 0, 0, 2.
std::vector<std::uint8_t> header(std::uint32_t w, std::uint32_t h) {
  return {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w),
          std::uint8_t(h >> 24), std::uint8_t(h >> 16), std::uint8_t(h >> 8), std::uint8_t(h)};
}

// The left side is taken by value and extended, so chains such as header + pixel + pixel leave the
// named vectors unchanged.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MenuState, IconBytesReadBackOrRefused) {
  const std::vector<std::uint8_t> pixel{0xFF, 1, 2, 3};
  // Two pictures back to back, 8 + 4 and 8 + 8 bytes. Nothing marks where the second begins, so it
  // is found only if the first one's size is worked out from its header.
  const std::vector<std::uint8_t> two = header(1, 1) + pixel + header(2, 1) + pixel + pixel;
  auto read = readPixmaps(two);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[1].width, 2);
  EXPECT_EQ((*read)[1].height, 1);
  EXPECT_EQ((*read)[1].argb, pixel + pixel);
  EXPECT_TRUE(readPixmaps({}).has_value());  // no pictures at all

  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } refused[] = {
      {"half a header", {0, 0, 0, 1}},
      {"a pixel short", header(2, 1) + pixel},
      {"no width", header(0, 1)},
      {"too wide", header(4096, 1)},
      {"a good picture, then a cut one", header(1, 1) + pixel + header(1, 1)},
  };
  // One bad picture refuses the whole input: in the last case the good first picture is not
  // returned either.
  for (const auto& c : refused) EXPECT_FALSE(readPixmaps(c.bytes)) << c.what;
}

// Rows in short: "a" a shown entry, "-" a hidden one, "|" a separator; what
// placeSeparators leaves shown, "|" for a separator kept and "." for one
// hidden.
TEST(MenuState, SeparatorsShowOnlyBetweenGroupsOfShownEntries) {
  const struct {
    const char* rows;
    const char* shown;
  } cases[] = {
      {"a|a", "a|a"},
      {"a||a", "a|.a"},      // two in a row: one kept
      {"a|--|a", "a|--.a"},  // a group with all its entries hidden
      {"a|-a|a", "a|-a|a"},  // a group with one entry shown
      {"|a|", ".a."},        // none at the top or the bottom
      {"a|--", "a.--"},      // none before hidden entries only
      {"--|a", "--.a"},      // none after hidden entries only
      {"a|a|--|a|a", "a|a|--.a|a"},
      {"---", "---"},
  };
  for (const auto& c : cases) {
    std::vector<menuRow> rows;
    for (const char* p = c.rows; *p != 0; ++p) {
      menuRow r;
      if (*p != '|') r.entry = static_cast<int>(rows.size());
      r.visible = *p != '-';
      rows.push_back(r);
    }
    // Every separator starts shown: the ones hidden are the ones named.
    std::vector<std::size_t> want;
    std::string got;
    const std::vector<menuRow> before = rows;
    const std::vector<std::size_t> changed = placeSeparators(rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].entry >= 0) {
        got += rows[i].visible ? 'a' : '-';
      } else {
        got += rows[i].visible ? '|' : '.';
        if (rows[i].visible != before[i].visible) want.push_back(i);
      }
    }
    EXPECT_EQ(got, c.shown) << c.rows;
    EXPECT_EQ(changed, want) << c.rows;
    EXPECT_EQ(placeSeparators(rows), std::vector<std::size_t>{}) << c.rows << ": a second pass changes nothing";
  }
}

// The Wi-Fi group of the menu on a computer without Wi-Fi control: its
// entries hidden, its separator goes with them, and comes back with one.
TEST(MenuState, HidingEveryEntryOfAGroupHidesItsSeparator) {
  menuState state([] {});
  TrayEntry& check = state.add("Check the Connection", "", false, false);
  state.addSeparator();
  TrayEntry& join = state.add("Join", "", false, false);
  state.addSeparator();
  state.add("Quit", "", false, false);
  (void)state.take();
  (void)check;
  join.Hide();
  std::vector<menuRow> rows = state.rows();
  EXPECT_TRUE(rows[1].visible);
  EXPECT_FALSE(rows[3].visible);
  menuChanges changed = state.take();
  ASSERT_EQ(changed.rows.size(), 2u);
  EXPECT_EQ(changed.rows[0].first, 3);  // join, by menu id
  EXPECT_EQ(changed.rows[1].first, 4);  // the separator after it
  join.Show();
  EXPECT_TRUE(state.rows()[3].visible);
}

TEST(MenuState, TakeReportsWhatChangedOnce) {
  std::atomic<int> wakes = 0;
  menuState state([&] { ++wakes; });
  TrayEntry& a = state.add("A", "", false, false);
  state.addSeparator();
  TrayEntry& b = state.add("B", "hover", true, true);
  EXPECT_EQ(a.Id(), 0);
  EXPECT_EQ(b.Id(), 1);  // separators take no entry id
  b.Disable();

  menuChanges first = state.take();
  EXPECT_TRUE(first.layout);
  EXPECT_TRUE(first.rows.empty()) << "new rows come with the layout";
  EXPECT_EQ(first.revision, state.layout().first);

  a.SetTitle("A");  // the same: nothing to tell
  b.SetChecked(false);
  b.Hide();
  state.setTooltip("Ombrel Link");
  menuChanges second = state.take();
  EXPECT_FALSE(second.layout);
  ASSERT_EQ(second.rows.size(), 2u);
  // The separator, left at the bottom, goes with the entry below it.
  EXPECT_EQ(second.rows[0].first, 2);
  EXPECT_FALSE(second.rows[0].second.visible);
  EXPECT_EQ(second.rows[1].first, 3);  // menu ids count separators
  EXPECT_FALSE(second.rows[1].second.checked);
  EXPECT_FALSE(second.rows[1].second.visible);
  EXPECT_FALSE(second.rows[1].second.enabled);
  EXPECT_TRUE(second.tooltip);
  EXPECT_FALSE(second.icon);

  menuChanges third = state.take();
  EXPECT_TRUE(!third.layout && third.rows.empty() && !third.tooltip && !third.icon);
  EXPECT_EQ(wakes, 7);  // every change that changed something, and only those
}

TEST(MenuState, OnlyUsableEntriesAreHandedOnAsClicks) {
  menuState state([] {});
  std::vector<int> got;
  state.deliverTo([&](int id) { got.push_back(id); });
  TrayEntry& shown = state.add("Save", "", false, false);
  state.addSeparator();
  TrayEntry& greyed = state.add("Check", "", false, false);
  greyed.Disable();
  TrayEntry& hidden = state.add("Stop", "", false, false);
  hidden.Hide();
  using result = menuState::clickResult;
  const struct {
    std::int32_t id;
    result want;
  } cases[] = {{1, result::Delivered}, {2, result::Unusable}, {3, result::Unusable}, {4, result::Unusable},
               {0, result::Unusable},  {5, result::Unknown},  {-1, result::Unknown}};
  for (const auto& c : cases) EXPECT_EQ(state.click(c.id), c.want) << "menu id " << c.id;
  EXPECT_EQ(got, std::vector<int>{shown.Id()});

  state.close();
  EXPECT_EQ(state.click(1), result::Delivered);
  state.deliverTo([&](int id) { got.push_back(id); });
  EXPECT_EQ(state.click(1), result::Delivered);
  EXPECT_EQ(got, std::vector<int>{shown.Id()}) << "closed for good";
}

}  // namespace
}  // namespace ombrel::tray
