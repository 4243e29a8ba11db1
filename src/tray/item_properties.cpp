/*
 * Turns a menu row, or null for the menu itself, into the properties a host is sent, and sorts the
 * ids of a request into those the menu has and those it lacks.
 */
#include "tray/item_properties.h"

#include <algorithm>
#include <string_view>

namespace ombrel::tray {

std::vector<itemProperty> itemProperties(const menuRow* row) {
  if (row == nullptr) return {{"children-display", 's', "submenu"}};
  if (row->entry < 0) return {{"type", 's', "separator"}, {"visible", 'b', "", row->visible}};
  std::vector<itemProperty> out{
      {"label", 's', row->label}, {"enabled", 'b', "", row->enabled}, {"visible", 'b', "", row->visible}};
  if (row->checkable) {
    out.push_back({"toggle-type", 's', "checkmark"});
    out.push_back({"toggle-state", 'i', "", row->checked ? 1 : 0});
  }
  if (!row->hover.empty()) out.push_back({"accessible-desc", 's', row->hover});
  return out;
}

std::vector<itemProperty> itemProperties(const menuRow* row, const std::vector<std::string>& names) {
  std::vector<itemProperty> all = itemProperties(row);
  if (names.empty()) return all;
  // A requested name that the row lacks matches nothing and is passed over: asking a separator for
  // label and visible yields visible alone.
  std::erase_if(all, [&](const itemProperty& p) {
    return std::find(names.begin(), names.end(), std::string_view(p.name)) == names.end();
  });
  return all;
}

bool knownMenuId(std::int32_t id, std::size_t rows) { return id >= 0 && static_cast<std::size_t>(id) <= rows; }

menuIdSplit splitMenuIds(const std::vector<std::int32_t>& ids, std::size_t rows) {
  menuIdSplit out;
  // Repeats are kept: with 3 rows, ids 2, 9, 2 give known 2, 2 and unknown 9.
  for (std::int32_t id : ids) (knownMenuId(id, rows) ? out.known : out.unknown).push_back(id);
  return out;
}

std::string idList(const std::vector<std::int32_t>& ids) {
  std::string out;
  for (std::int32_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
  return out;
}

}  // namespace ombrel::tray
