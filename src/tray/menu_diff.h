// What follows from a change of the menu's rows, on each platform.
//
// A Windows menu holds only the rows that are shown, and cannot hide one: a
// row hidden since is removed, one shown again goes back at its place among
// the shown ones, and a row whose title or state changed is changed in
// place (so that the highlight of an open menu stays). menuEdits works out
// those edits from what the menu holds and the rows wanted.
//
// The D-Bus menu is told by signals: LayoutUpdated with the layout's new
// revision when rows were added (a host then reads the whole layout again),
// else ItemsPropertiesUpdated with every property of each changed row; the
// item's NewIcon and NewToolTip follow. menuSignals works them out from a
// menuState take.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tray/item_properties.h"
#include "tray/menu_state.h"

namespace ombrel::tray {

// What a Windows menu holds of one row.
struct heldRow {
  bool present = false;  // the row is an item of the menu
  std::string title;
  bool enabled = true;
  bool checked = false;
  bool operator==(const heldRow&) const = default;
};

// What the menu holds of `row` once it is inserted or changed.
heldRow heldOf(const menuRow& row);

struct menuEdit {
  enum class kind {
    Insert,  // put the row in at `place`: a separator, or an entry with its title and state
    Change,  // set the title and state of the item at `place`
    Remove,  // take the item at `place` out
  };
  kind what = kind::Insert;
  std::size_t row = 0;  // index into the wanted rows
  unsigned place = 0;   // the item's position in the menu, with every earlier edit done
  bool operator==(const menuEdit&) const = default;
};

// The edits, in the order to make them, that turn a menu holding `held`
// (one per row; rows past its end are held by nothing yet) into one that
// holds the shown rows of `rows` in their order, separators among them.
std::vector<menuEdit> menuEdits(const std::vector<heldRow>& held, const std::vector<menuRow>& rows);

// One signal of the D-Bus menu or the item, as sent after a change.
struct busSignal {
  enum class kind { LayoutUpdated, ItemsPropertiesUpdated, NewIcon, NewToolTip };
  kind what = kind::LayoutUpdated;
  // LayoutUpdated: the layout's revision (the part that changed is always
  // the menu itself, id 0).
  std::uint32_t revision = 0;
  // ItemsPropertiesUpdated: each changed row's menu id with all its
  // properties (none is ever removed).
  std::vector<std::pair<std::int32_t, std::vector<itemProperty>>> items;
};

// The signals that tell a host of `changes`, in the order to send them.
std::vector<busSignal> menuSignals(const menuChanges& changes);

}  // namespace ombrel::tray
