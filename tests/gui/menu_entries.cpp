/*
 * Turns a live menu into plain entries, and those into short lines for comparison or into text
 * that crosses a process boundary. readMenu has to run in the process that owns the menu;
 * encodeMenu and decodeMenu share one line format, so a change to either needs the same change in
 * the other.
 */
#include "gui/menu_entries.h"

#include <cstdlib>
#include <sstream>

#include "util/utf16.h"

namespace ombrel::test {

std::vector<shownEntry> readMenu(HMENU menu) {
  std::vector<shownEntry> out;
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
    item.dwTypeData = text;
    // The call overwrites cch with the title's length, so the struct is set up afresh for each
    // entry. Titles are cut at 255 characters.
    item.cch = ARRAYSIZE(text);
    shownEntry e;
    // TRUE looks entries up by position, which also reaches separators and entries that share a
    // command.
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &item)) {
      e.title = "<GetMenuItemInfoW failed at " + std::to_string(i) + ": " + std::to_string(GetLastError()) + ">";
      out.push_back(e);
      continue;
    }
    e.separator = (item.fType & MFT_SEPARATOR) != 0;
    e.title = util::Narrow(text);
    e.grey = (item.fState & MFS_DISABLED) != 0;
    e.checked = (item.fState & MFS_CHECKED) != 0;
    e.highlighted = (item.fState & MFS_HILITE) != 0;
    e.command = item.wID;
    out.push_back(e);
  }
  return out;
}

Lines brief(const std::vector<shownEntry>& entries) {
  Lines out;
  for (const shownEntry& e : entries) {
    if (e.separator) {
      out.push_back("-----");
      continue;
    }
    out.push_back((e.grey ? "(grey) " : "") + std::string(e.checked ? "[x] " : "") + e.title);
  }
  return out;
}

// One line per entry: the flags as four digits (separator, grey, checked,
// highlighted), the command, and the title up to the line's end.
std::string encodeMenu(const std::vector<shownEntry>& entries) {
  std::string out;
  for (const shownEntry& e : entries) {
    out += e.separator ? '1' : '0';
    out += e.grey ? '1' : '0';
    out += e.checked ? '1' : '0';
    out += e.highlighted ? '1' : '0';
    out += ' ' + std::to_string(e.command) + ' ' + e.title + '\n';
  }
  return out;
}

std::vector<shownEntry> decodeMenu(std::string_view text) {
  std::vector<shownEntry> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    // In "0100 12 Quit now" the command starts at 5 and this finds the space at 7, giving command
    // 12 and the title "Quit now" from 8. Later spaces stay in the title.
    const std::size_t space = line.find(' ', 5);
    if (line.size() < 6 || line[4] != ' ' || space == std::string::npos) continue;
    shownEntry e;
    e.separator = line[0] == '1';
    e.grey = line[1] == '1';
    e.checked = line[2] == '1';
    e.highlighted = line[3] == '1';
    e.command = static_cast<UINT>(std::strtoul(line.substr(5, space - 5).c_str(), nullptr, 10));
    e.title = line.substr(space + 1);
    out.push_back(e);
  }
  return out;
}

}  // namespace ombrel::test
