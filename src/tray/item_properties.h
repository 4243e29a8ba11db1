// The menu's rows as the D-Bus menu protocol (com.canonical.dbusmenu) names
// them: the properties of each item, and which menu ids a request may name.
// The Linux backend writes these onto the bus; deciding them needs no bus.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tray/menu_state.h"

namespace ombrel::tray {

// One property of a menu item, as the menu protocol names it.
struct itemProperty {
  const char* name;
  char type;  // 's' (text), 'b' (number 0 or 1) or 'i' (number)
  std::string text;
  std::int32_t number = 0;
};

// The properties of `row` in the order they are sent; of the menu itself
// (menu id 0) when `row` is null. Every property is sent with its value,
// defaults included: hosts differ in the defaults they assume.
std::vector<itemProperty> itemProperties(const menuRow* row);
// Those of them named in `names`, in the same order; all when `names` is
// empty (the protocol's "every property").
std::vector<itemProperty> itemProperties(const menuRow* row, const std::vector<std::string>& names);

// Whether a request may name `id` in a menu of `rows` rows: 0 (the menu
// itself) to `rows`.
bool knownMenuId(std::int32_t id, std::size_t rows);

// The ids of a group request, known and unknown, each in the order asked.
struct menuIdSplit {
  std::vector<std::int32_t> known;
  std::vector<std::int32_t> unknown;
  // The whole request is refused when it names ids and none of them is
  // known; unknown ids beside known ones are only logged.
  bool refused() const { return known.empty() && !unknown.empty(); }
};
menuIdSplit splitMenuIds(const std::vector<std::int32_t>& ids, std::size_t rows);

// The ids as a log line and error text show them: "3, 7".
std::string idList(const std::vector<std::int32_t>& ids);

}  // namespace ombrel::tray
