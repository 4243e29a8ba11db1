/*
 * Walks the wanted rows once against what the menu holds to list edits, and turns a take's flags
 * and rows into signals.
 */
#include "tray/menu_diff.h"

namespace ombrel::tray {

heldRow heldOf(const menuRow& row) { return {true, row.label, row.enabled, row.checked}; }

// Removing leaves place as it is, since the next item slides into the gap. Held A, B, C with B now
// hidden and D new gives Remove at 1, then Insert at 2, C having moved up to 1.
std::vector<menuEdit> menuEdits(const std::vector<heldRow>& held, const std::vector<menuRow>& rows) {
  std::vector<menuEdit> out;
  unsigned place = 0;  // where the row goes among the rows the menu holds
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const menuRow& r = rows[i];
    const bool separator = r.entry < 0;
    const heldRow now = i < held.size() ? held[i] : heldRow{};
    // A hidden row's new title makes no edit; Insert brings it later.
    if (!r.visible) {
      if (now.present) out.push_back({menuEdit::kind::Remove, i, place});
      continue;
    }
    if (!now.present) {
      out.push_back({menuEdit::kind::Insert, i, place});
    } else if (!separator && now != heldOf(r)) {
      out.push_back({menuEdit::kind::Change, i, place});
    }
    ++place;
  }
  return out;
}

std::vector<busSignal> menuSignals(const menuChanges& changes) {
  std::vector<busSignal> out;
  if (changes.layout) out.push_back({busSignal::kind::LayoutUpdated, changes.revision, {}});
  if (!changes.rows.empty()) {
    busSignal s{busSignal::kind::ItemsPropertiesUpdated, 0, {}};
    for (const auto& [id, row] : changes.rows) s.items.emplace_back(id, itemProperties(&row));
    out.push_back(std::move(s));
  }
  if (changes.icon) out.push_back({busSignal::kind::NewIcon, 0, {}});
  if (changes.tooltip) out.push_back({busSignal::kind::NewToolTip, 0, {}});
  return out;
}

}  // namespace ombrel::tray
