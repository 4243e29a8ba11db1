// The tray program's notification icon and menu, driven from the test
// process as the notification area would: its hidden window found by class,
// the menu opened by the icon's callback message, read back with
// GetMenuItemInfoW inside the program's own process (the menu reader DLL,
// hooked onto the window's thread; Wine reads a menu only in the process
// that owns it), closed with EndMenu there, and entries chosen by their
// WM_COMMAND.
//
// Thread safety: one test thread uses an appTray; the program's window must
// be its only one of its class (the GUI tests hold the display alone).
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "gui/menu_entries.h"

namespace ombrel::test {

class appTray {
 public:
  appTray() = default;
  ~appTray();
  appTray(const appTray&) = delete;
  appTray& operator=(const appTray&) = delete;

  // Waits up to `limit` for the program's window and its icon in Wine's
  // tray, then hooks the menu reader onto the window's thread. An error
  // text when any of that fails.
  std::optional<std::string> attach(std::chrono::milliseconds limit);
  // Takes the hook away again (also done by the destructor).
  void detach();

  HWND window() const { return window_; }
  DWORD thread() const { return thread_; }

  // Opens the menu as a right click on the icon would; false when no menu
  // showed within a few seconds.
  bool open();
  // The open menu as the program holds it; nullopt when none is open.
  std::optional<std::vector<shownEntry>> read();
  // Closes the open menu; false when it stayed.
  bool close();
  // The menu opened, read and closed again; empty when it could not be read.
  std::vector<shownEntry> shown();
  // Chooses the entry titled `title` of `entries`, as a click on it does
  // (the menu closed). False when there is no such entry.
  bool choose(const std::vector<shownEntry>& entries, const std::string& title);

 private:
  // Sends the reader's message to the program's thread and waits for it.
  bool ask(WPARAM what);

  HWND window_ = nullptr;
  DWORD thread_ = 0;
  DWORD process_ = 0;
  HMODULE reader_ = nullptr;
  HHOOK hook_ = nullptr;
};

// The text of the first visible message box titled `title` (class #32770),
// of any process; nullopt when there is none.
std::optional<std::string> messageBoxText(const std::string& title);
// Closes that box with its OK button; false when there is none.
bool closeMessageBox(const std::string& title);
// The titles of every visible message box.
std::vector<std::string> messageBoxTitles();

}  // namespace ombrel::test
