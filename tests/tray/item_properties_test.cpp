// The D-Bus menu's view of the rows: each item's properties, those a host
// asks for, and which ids a request may name.
// tests/tray/status_notifier_check.py reads the same through the bus.
#include "tray/item_properties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrel::tray {
namespace {

// The properties as "name=value" texts, in order.
std::vector<std::string> shown(const std::vector<itemProperty>& properties) {
  std::vector<std::string> out;
  // Only type 's' carries its value in text; the others are printed from number, so a true flag
  // reads "1".
  for (const itemProperty& p : properties)
    out.push_back(std::string(p.name) + "=" + (p.type == 's' ? p.text : std::to_string(p.number)));
  return out;
}

TEST(ItemProperties, EachKindOfRowWithAllItsValues) {
  menuRow plain;
  plain.entry = 0;
  plain.label = "Open the _Website";
  // Copied after the label is set, so check and hidden differ from plain only in the fields
  // changed below.
  menuRow check = plain;
  check.checkable = true;
  check.checked = true;
  check.hover = "Starts with the computer";
  check.enabled = false;
  menuRow hidden = plain;
  hidden.visible = false;
  // A row left with its default entry is a separator, and it starts out visible.
  menuRow separator;
  const struct {
    const char* what;
    const menuRow* row;
    std::vector<std::string> want;
  } cases[] = {
      {"the menu itself", nullptr, {"children-display=submenu"}},
      {"an entry", &plain, {"label=Open the _Website", "enabled=1", "visible=1"}},
      {"a check entry with a hover text",
       &check,
       {"label=Open the _Website", "enabled=0", "visible=1", "toggle-type=checkmark", "toggle-state=1",
        "accessible-desc=Starts with the computer"}},
      {"a hidden entry", &hidden, {"label=Open the _Website", "enabled=1", "visible=0"}},
      {"a separator", &separator, {"type=separator", "visible=1"}},
  };
  // A null row stands for the menu itself, which has no row of its own.
  for (const auto& c : cases) EXPECT_EQ(shown(itemProperties(c.row)), c.want) << c.what;
}

TEST(ItemProperties, OnlyThoseAskedForInTheirOwnOrder) {
  menuRow check;
  check.entry = 2;
  check.label = "Start at Login";
  check.checkable = true;
  const struct {
    std::vector<std::string> names;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {"label=Start at Login", "enabled=1", "visible=1", "toggle-type=checkmark", "toggle-state=0"}},
      {{"toggle-state", "label"}, {"label=Start at Login", "toggle-state=0"}},
      {{"icon-name"}, {}},
      {{"accessible-desc"}, {}},  // no hover text, so none
      {{"label", "label"}, {"label=Start at Login"}},
  };
  // An empty list of names asks for all properties. Otherwise the list only filters: asking for
  // "toggle-state" before "label" still gives the label first, a name given twice yields one
  // property, and a name the row has no property for is left out without an error.
  for (const auto& c : cases) EXPECT_EQ(shown(itemProperties(&check, c.names)), c.want) << c.names.size();
}

TEST(ItemProperties, IdsFromTheMenuToTheLastRow) {
  const struct {
    std::vector<std::int32_t> ids;
    std::vector<std::int32_t> known, unknown;
    bool refused;
  } cases[] = {
      {{}, {}, {}, false},
      {{0}, {0}, {}, false},
      {{0, 1, 5}, {0, 1, 5}, {}, false},
      {{6}, {}, {6}, true},
      {{-1, 3, 99}, {3}, {-1, 99}, false},  // the known are answered, the rest logged
      {{-1, 6}, {}, {-1, 6}, true},
  };
  for (const auto& c : cases) {
    // With 5 as the last row, ids 0 to 5 are known, 0 being the menu itself. Both lists keep the
    // order of the request.
    const menuIdSplit s = splitMenuIds(c.ids, 5);
    EXPECT_EQ(s.known, c.known) << idList(c.ids);
    EXPECT_EQ(s.unknown, c.unknown) << idList(c.ids);
    // A request is refused only when it names ids and none of them is known: {-1, 6} is refused,
    // {-1, 3, 99} is answered for 3, and an empty request is not refused.
    EXPECT_EQ(s.refused(), c.refused) << idList(c.ids);
  }
  EXPECT_EQ(idList({3, -1, 7}), "3, -1, 7");
  EXPECT_EQ(idList({}), "");
}

}  // namespace
}  // namespace ombrel::tray
