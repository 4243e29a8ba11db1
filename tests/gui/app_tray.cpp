/*
 * Drives the tray program from a separate test process by hooking a reader DLL onto its window's
 * thread. attach() has to succeed before the menu functions, which use the window and process id
 * it stores. read() and close() go through ask(), whose message the hook answers inside the
 * program; the menu comes back in a file beside the DLL. The message box functions need no
 * attached program and search the visible top-level windows.
 */
#include "gui/app_tray.h"

#include "gui/peers/menu_reader.h"
#include "gui/tray_screen.h"
#include "util/utf16.h"
#include "support/files.h"
#include "support/process.h"
#include "support/timing.h"
#include "tray/win32_window.h"

namespace ombrel::test {

namespace {

using namespace std::chrono_literals;

std::wstring readerPath() { return util::Widen(NativePath(OMBREL_MENU_READER_DLL)); }

std::wstring windowText(HWND w) {
  wchar_t text[2048] = {};
  // WM_GETTEXT is carried across processes; a box that hangs gets 2 s.
  DWORD_PTR n = 0;
  SendMessageTimeoutW(w, WM_GETTEXT, ARRAYSIZE(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &n);
  return text;
}

// The visible message boxes and their titles.
std::vector<std::pair<HWND, std::string>> messageBoxes() {
  std::vector<std::pair<HWND, std::string>> found;
  EnumWindows(
      [](HWND w, LPARAM out) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(w, name, ARRAYSIZE(name));
        // #32770 is the class of standard dialogs in general, so other dialogs than message boxes
        // can be listed too.
        if (std::wstring_view(name) == L"#32770" && IsWindowVisible(w)) {
          reinterpret_cast<std::vector<std::pair<HWND, std::string>>*>(out)->emplace_back(w,
                                                                                          util::Narrow(windowText(w)));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

HWND messageBox(const std::string& title) {
  for (const auto& [w, t] : messageBoxes()) {
    if (t == title) return w;
  }
  return nullptr;
}

}  // namespace

appTray::~appTray() { detach(); }

std::optional<std::string> appTray::attach(std::chrono::milliseconds limit) {
  if (!eventually([this] { return (window_ = FindWindowW(tray::kWin32WindowClass, nullptr)) != nullptr; }, limit)) {
    return "the program made no window of class OmbrelLinkTray";
  }
  thread_ = GetWindowThreadProcessId(window_, &process_);
  if (!eventually([] { return trayIconRect().has_value(); }, limit)) return "the icon never showed in Wine's tray";
  // Loaded here as well, because a hook on another process's thread needs a module handle and
  // procedure address from a DLL. After a failure below, detach() still releases what was
  // obtained.
  reader_ = LoadLibraryW(readerPath().c_str());
  if (!reader_) return "the menu reader did not load: " + std::to_string(GetLastError());
  auto proc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(reader_, kMenuReaderHook)));
  if (!proc) return "the menu reader has no hook";
  hook_ = SetWindowsHookExW(WH_CALLWNDPROC, proc, reader_, thread_);
  if (!hook_) return "the menu reader's hook was refused: " + std::to_string(GetLastError());
  return std::nullopt;
}

void appTray::detach() {
  // The hook goes before the library that holds its procedure. Nulling both handles makes a second
  // call do nothing.
  if (hook_) UnhookWindowsHookEx(hook_);
  hook_ = nullptr;
  if (reader_) FreeLibrary(reader_);
  reader_ = nullptr;
}

bool appTray::ask(WPARAM what) {
  DWORD_PTR answer = 0;
  // Sent, not posted, because a WH_CALLWNDPROC hook sees only sent messages, and the return tells
  // read() that the message was processed.
  return SendMessageTimeoutW(window_, RegisterWindowMessageW(kMenuReaderMessage), what, 0, SMTO_NORMAL, 10000,
                             &answer) != 0;
}

bool appTray::open() {
  // The notification area names the icon's place, where the menu opens.
  std::optional<RECT> icon = trayIconRect();
  POINT at = icon ? centre(*icon) : POINT{200, 200};
  // Posted, so that the test does not wait on the program while its menu is up.
  PostMessageW(window_, tray::kWin32IconMessage, MAKEWPARAM(at.x, at.y),
               MAKELPARAM(WM_CONTEXTMENU, tray::kWin32IconNumber));
  return eventually([] { return openMenuWindow() != nullptr; });
}

std::optional<std::vector<shownEntry>> appTray::read() {
  const std::filesystem::path out =
      std::filesystem::path(NativePath(OMBREL_MENU_READER_DLL) + "." + std::to_string(process_) + ".menu");
  std::error_code ec;
  // Otherwise a file left by an earlier read could pass for the new answer.
  std::filesystem::remove(out, ec);
  if (!ask(kMenuReaderRead)) return std::nullopt;
  std::string text = readFile(out);
  std::filesystem::remove(out, ec);
  // The reader writes "closed" when no menu shows. Of "open\n0100 7 Quit\n" the first 5 characters
  // are dropped and decodeMenu gets the rest.
  if (!text.starts_with("open\n")) return std::nullopt;
  return decodeMenu(std::string_view(text).substr(5));
}

bool appTray::close() {
  // EndMenu ends the calling thread's menu, so it has to run in the hook. Success is judged by the
  // menu window going away.
  ask(kMenuReaderClose);
  return eventually([] { return openMenuWindow() == nullptr; });
}

std::vector<shownEntry> appTray::shown() {
  if (!open()) return {};
  std::optional<std::vector<shownEntry>> entries = read();
  close();
  return entries ? *entries : std::vector<shownEntry>{};
}

bool appTray::choose(const std::vector<shownEntry>& entries, const std::string& title) {
  for (const shownEntry& e : entries) {
    if (!e.separator && e.title == title) {
      // True says the command was queued, not that the program has acted on it.
      return PostMessageW(window_, WM_COMMAND, MAKEWPARAM(e.command, 0), 0) != 0;
    }
  }
  return false;
}

std::optional<std::string> messageBoxText(const std::string& title) {
  HWND box = messageBox(title);
  if (!box) return std::nullopt;
  // A message box's text is its static control 0xFFFF.
  HWND text = GetDlgItem(box, 0xFFFF);
  // A box without that control gives an empty string, unlike nullopt for no box.
  return text ? util::Narrow(windowText(text)) : std::string();
}

bool closeMessageBox(const std::string& title) {
  HWND box = messageBox(title);
  if (!box) return false;
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return eventually([&] { return !IsWindow(box) || !IsWindowVisible(box); });
}

std::vector<std::string> messageBoxTitles() {
  std::vector<std::string> out;
  for (const auto& [w, t] : messageBoxes()) out.push_back(t);
  return out;
}

}  // namespace ombrel::test
