// A popup menu as Windows holds it, read back entry by entry with
// GetMenuItemInfoW, in short form for comparisons, and as lines of text that
// carry it from one process to another (the tray program's menu lives in
// the tray program's process, where the menu reader reads it; see
// app_menu.h).
//
// Thread safety: the functions keep no state; readMenu reads a menu of the
// calling process only (Wine cannot read another process's menu).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace ombrel::test {

using Lines = std::vector<std::string>;

// One entry of a menu as Windows holds it.
struct shownEntry {
  std::string title;
  bool separator = false;
  bool grey = false;
  bool checked = false;
  bool highlighted = false;
  UINT command = 0;
};

// Every entry of `menu`; an entry that cannot be read comes back as a title
// saying so, which no expected menu holds.
std::vector<shownEntry> readMenu(HMENU menu);

// The menu in short: "-----" for a separator, "(grey) " before a disabled
// entry's title, "[x] " before a checked one's.
Lines brief(const std::vector<shownEntry>& entries);

// The entries as lines of text, and back; decodeMenu ignores lines it cannot
// read.
std::string encodeMenu(const std::vector<shownEntry>& entries);
std::vector<shownEntry> decodeMenu(std::string_view text);

}  // namespace ombrel::test
