// The XDG autostart entry that starts the program at login on Linux
// (~/.config/autostart/ombrel-link.desktop), as texts: reading a desktop
// entry file as session managers do, quoting the program for its Exec line
// and reading it back, and writing a new entry or a repointed one.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::desktop {

// The [Desktop Entry] group of a desktop entry file: its keys and their
// values as written (string escapes still in them), in file order.
struct DesktopEntry {
  std::vector<std::pair<std::string, std::string>> keys;

  // The value of `key`; the last one wins when a key is repeated, as in
  // session managers. nullopt when it is not there.
  std::optional<std::string> value(std::string_view key) const;
};

// The entry when `text` is a desktop entry file with a [Desktop Entry]
// group and an Exec key in it. nullopt for anything a session manager would
// refuse: a NUL byte, a line that is neither blank, a comment, a group
// header nor "key=value", a key before the first group, a group without
// that name, or no Exec.
std::optional<DesktopEntry> readDesktopEntry(std::string_view text);

// True when the entry is switched off by the desktop's startup settings:
// Hidden is true, or X-GNOME-Autostart-enabled is false.
bool switchedOff(const DesktopEntry& entry);

// The program as the first argument of an Exec value: between double quotes,
// with the characters that the format reserves escaped and "%" doubled, then
// written as a string value (backslashes doubled, line ends as \n and \r).
std::string execArgument(std::string_view program);

// The program that an Exec value (as written in the file) starts: its first
// argument with the quoting and escapes undone. nullopt when there is none
// or its quote is not closed.
std::optional<std::string> execProgram(std::string_view exec);

// The text of a new autostart entry that runs `exec`, with `program` as its
// TryExec, so that desktops skip the entry once the program is removed.
std::string newAutostartEntry(std::string_view exec, std::string_view program);

// The entry file's text with the Exec line of its [Desktop Entry] group
// replaced by `exec` and its TryExec by `program` (added after Exec when
// there is none); every other line, and each line's end, kept as it was.
// A text without an Exec line gives a new entry.
std::string withExec(std::string_view text, std::string_view exec, std::string_view program);

// As withExec, and with the entry switched on again: Hidden=false and
// X-GNOME-Autostart-enabled=true where the desktop's startup settings had
// written those keys.
std::string switchedOn(std::string_view text, std::string_view exec, std::string_view program);

}  // namespace ombrel::desktop
