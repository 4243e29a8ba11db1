// What follows from a change of the menu's rows: the edits that make a
// Windows menu hold the shown rows, and the D-Bus menu's signals with the
// layout's revision. tests/gui/tray_win32_test.cpp and
// tests/tray/status_notifier_check.py see the same through the platforms.
#include "tray/menu_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrel::tray {
namespace {

using kind = menuEdit::kind;

menuRow entry(int id, const std::string& label, bool visible = true, bool enabled = true, bool checked = false) {
  menuRow r;
  r.entry = id;
  r.label = label;
  r.visible = visible;
  r.enabled = enabled;
  r.checked = checked;
  return r;
}

menuRow separator(bool visible = true) {
  menuRow r;
  r.visible = visible;
  return r;
}

// What a menu made from `rows` holds.
std::vector<heldRow> madeFrom(const std::vector<menuRow>& rows) {
  std::vector<heldRow> out;
  for (const menuRow& r : rows) out.push_back(r.visible ? heldOf(r) : heldRow{});
  return out;
}

// The rows a menu made from `rows` shows, in order.
std::vector<std::size_t> shownOf(const std::vector<menuRow>& rows) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].visible) out.push_back(i);
  return out;
}

// A menu as Windows keeps it: its items by position, each the row it
// shows, and what it shows of it. Applying the edits checks that each
// names the item it is meant for.
struct menuModel {
  std::vector<std::size_t> rowAt;  // the row of each item
  std::vector<heldRow> held;

  static menuModel of(const std::vector<heldRow>& held) {
    menuModel m{{}, held};
    for (std::size_t i = 0; i < held.size(); ++i)
      if (held[i].present) m.rowAt.push_back(i);
    return m;
  }

  void apply(const std::vector<menuEdit>& edits, const std::vector<menuRow>& rows) {
    held.resize(rows.size());
    for (const menuEdit& e : edits) {
      ASSERT_LT(e.row, rows.size());
      if (e.what == kind::Insert) {
        ASSERT_LE(e.place, rowAt.size());
        rowAt.insert(rowAt.begin() + e.place, e.row);
        held[e.row] = heldOf(rows[e.row]);
        continue;
      }
      ASSERT_LT(e.place, rowAt.size());
      ASSERT_EQ(rowAt[e.place], e.row) << "the edit names another item";
      if (e.what == kind::Remove) {
        rowAt.erase(rowAt.begin() + e.place);
        held[e.row] = heldRow{};
      } else {
        held[e.row] = heldOf(rows[e.row]);
      }
    }
  }
};

TEST(MenuEdits, OnlyWhatChangedAtItsPlaceAmongTheShownRows) {
  const std::vector<menuRow> base{entry(0, "Ombrel Link", true, false), separator(),      entry(1, "Try Again", false),
                                  entry(2, "Stop Download", false),     entry(3, "Save"), entry(4, "Quit")};
  auto with = [&](std::size_t i, menuRow r) {
    std::vector<menuRow> rows = base;
    rows[i] = std::move(r);
    return rows;
  };
  std::vector<menuRow> grown = base;
  grown.push_back(separator());
  grown.push_back(entry(5, "About"));
  struct {
    const char* what;
    std::vector<heldRow> held;
    std::vector<menuRow> rows;
    std::vector<menuEdit> want;
  } cases[] = {
      {"a new menu: every shown row goes in, in order",
       {},
       base,
       {{kind::Insert, 0, 0}, {kind::Insert, 1, 1}, {kind::Insert, 4, 2}, {kind::Insert, 5, 3}}},
      {"nothing changed", madeFrom(base), base, {}},
      {"a row shown again goes back among the shown ones",
       madeFrom(base),
       with(3, entry(2, "Stop Download")),
       {{kind::Insert, 3, 2}}},
      {"a row hidden is taken out", madeFrom(base), with(4, entry(3, "Save", false)), {{kind::Remove, 4, 2}}},
      {"a title changes in place", madeFrom(base), with(5, entry(4, "Quit Now")), {{kind::Change, 5, 3}}},
      {"greyed in place", madeFrom(base), with(4, entry(3, "Save", true, false)), {{kind::Change, 4, 2}}},
      {"checked in place", madeFrom(base), with(4, entry(3, "Save", true, true, true)), {{kind::Change, 4, 2}}},
      {"a change of a hidden row waits until it shows", madeFrom(base), with(2, entry(1, "Try Once More", false)), {}},
      {"rows added go in after the rest", madeFrom(base), grown, {{kind::Insert, 6, 4}, {kind::Insert, 7, 5}}},
      {"a separator hidden is taken out", madeFrom(base), with(1, separator(false)), {{kind::Remove, 1, 1}}},
      {"and put back when it shows again", madeFrom(with(1, separator(false))), base, {{kind::Insert, 1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<menuEdit> edits = menuEdits(c.held, c.rows);
    EXPECT_EQ(edits, c.want);
    menuModel m = menuModel::of(c.held);
    m.apply(edits, c.rows);
    EXPECT_EQ(m.held, madeFrom(c.rows));
    EXPECT_EQ(m.rowAt, shownOf(c.rows));
  }
}

// Whatever the menu held, the edits leave it holding exactly the shown rows,
// in order: every mix of four rows shown and hidden, before and after.
TEST(MenuEdits, AnyMixOfShownAndHiddenEndsWithTheShownRowsInOrder) {
  for (unsigned before = 0; before < 16; ++before) {
    for (unsigned after = 0; after < 16; ++after) {
      std::vector<menuRow> was, now;
      for (int i = 0; i < 4; ++i) {
        was.push_back(entry(i, "row " + std::to_string(i), (before >> i & 1) != 0));
        now.push_back(entry(i, "row " + std::to_string(i), (after >> i & 1) != 0));
      }
      SCOPED_TRACE(testing::Message() << "shown before " << before << ", after " << after);
      menuModel m = menuModel::of(madeFrom(was));
      m.apply(menuEdits(m.held, now), now);
      EXPECT_EQ(m.rowAt, shownOf(now));
      EXPECT_EQ(menuEdits(m.held, now), std::vector<menuEdit>{}) << "nothing left to do";
    }
  }
}

std::vector<std::string> names(const std::vector<itemProperty>& properties) {
  std::vector<std::string> out;
  for (const itemProperty& p : properties) out.emplace_back(p.name);
  return out;
}

// A take of the shared menu state, turned into signals: LayoutUpdated carries
// the revision GetLayout answers with, and rows changed since come with all
// their properties.
TEST(MenuSignals, TheLayoutsRevisionOrTheChangedRowsThenTheItem) {
  using sig = busSignal::kind;
  menuState state([] {});
  TrayEntry& save = state.add("Save", "Saves them", false, false);
  state.addSeparator();
  TrayEntry& login = state.add("Start at Login", "", true, false);

  std::vector<busSignal> first = menuSignals(state.take());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].what, sig::LayoutUpdated);
  EXPECT_EQ(first[0].revision, state.layout().first);
  const std::uint32_t revision = first[0].revision;

  save.Disable();
  login.SetChecked(true);
  state.setTooltip("Ombrel Link");
  std::vector<busSignal> second = menuSignals(state.take());
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].what, sig::ItemsPropertiesUpdated);
  ASSERT_EQ(second[0].items.size(), 2u);
  EXPECT_EQ(second[0].items[0].first, 1);
  EXPECT_EQ(names(second[0].items[0].second),
            (std::vector<std::string>{"label", "enabled", "visible", "accessible-desc"}));
  EXPECT_EQ(second[0].items[0].second[1].number, 0) << "greyed";
  EXPECT_EQ(second[0].items[1].first, 3) << "separators count in menu ids";
  EXPECT_EQ(second[0].items[1].second.back().number, 1) << "ticked";
  EXPECT_EQ(second[1].what, sig::NewToolTip);

  // A row added: the layout again, with a newer revision, and the changed
  // row only inside it.
  save.SetTitle("Save New Sessions");
  state.add("Quit", "", false, false);
  state.setIcon({});
  std::vector<busSignal> third = menuSignals(state.take());
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third[0].what, sig::LayoutUpdated);
  EXPECT_GT(third[0].revision, revision);
  EXPECT_EQ(third[0].revision, state.layout().first);
  EXPECT_EQ(third[1].what, sig::NewIcon);

  EXPECT_TRUE(menuSignals(state.take()).empty()) << "nothing changed since";
}

}  // namespace
}  // namespace ombrel::tray
