// The notification-area icon on Windows. A hidden top-level window, made by
// the thread that calls Run and serviced by its message loop, owns a
// Shell_NotifyIconW icon (NOTIFYICON_VERSION_4) and a popup menu.
//
// Every public call only changes the wanted state (the entries, tooltip and
// clicks in a menuState, the icon's bytes here), each under its mutex, and
// posts one message to the window; the window's thread then copies that
// state and makes the menu, icon and tooltip match it, with no lock held
// while it calls Windows (Shell_NotifyIconW waits for Explorer) or the
// callbacks. A Win32 menu cannot hide an entry: a hidden entry is removed and
// put back at its place among the shown ones when it is shown again.
//
// The menu opens on what NOTIFYICON_VERSION_4 reports as a choice, the
// context menu (right click, Shift+F10, the menu key) and NIN_SELECT (left
// click), never on raw button messages, which would open it a second time
// inside the first. Hover texts show in a tooltip beside the highlighted
// entry, from WM_MENUSELECT.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "icon/bolt.h"
#include "util/mutex.h"
#include "util/os_error.h"
#include "util/text.h"
#include "util/utf16.h"
#include "tray/backend.h"
#include "tray/ico_directory.h"
#include "tray/menu_state.h"
#include "tray/utf16_fit.h"
#include "tray/win32_window.h"

namespace ombrel::tray {

namespace {

using util::Sprintf;
using util::Widen;

constexpr UINT kIconMessage = kWin32IconMessage;  // what the notification area reports about the icon
constexpr UINT kSyncMessage = WM_APP + 2;         // the wanted state changed
constexpr UINT kQuitMessage = WM_APP + 3;         // Quit was asked
constexpr UINT kBalloonMessage = WM_APP + 4;      // a balloon waits to be shown
constexpr UINT kIconId = kWin32IconNumber;
constexpr UINT kFirstCommand = kWin32FirstCommand;  // the menu command of entry Id 0
constexpr UINT_PTR kAddTimer = 1;
constexpr UINT kAddRetryMs = 2000;
constexpr std::size_t kTipUnits = sizeof(NOTIFYICONDATAW::szTip) / sizeof(wchar_t) - 1;  // and the NUL
constexpr std::size_t kInfoUnits = sizeof(NOTIFYICONDATAW::szInfo) / sizeof(wchar_t) - 1;
constexpr std::size_t kInfoTitleUnits = sizeof(NOTIFYICONDATAW::szInfoTitle) / sizeof(wchar_t) - 1;
constexpr int kHoverWidth = 320;  // widest hover text line, at 96 dots per inch
constexpr const wchar_t* kWindowClass = kWin32WindowClass;
static_assert(kWin32IconMessage == WM_APP + 1);

// An icon handle, destroyed with the object.
class iconHandle {
 public:
  iconHandle() = default;
  explicit iconHandle(HICON h) : h_(h) {}
  ~iconHandle() {
    if (h_) DestroyIcon(h_);
  }
  iconHandle(iconHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  iconHandle& operator=(iconHandle&& o) noexcept {
    if (this != &o) {
      if (h_) DestroyIcon(h_);
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  HICON get() const { return h_; }

 private:
  HICON h_ = nullptr;
};

// The picture of the ICO file that Windows chooses for a notification-area
// icon of `size` pixels (SM_CXSMICON), as an icon; an error text when the
// bytes are no icon Windows can read.
std::expected<iconHandle, std::string> iconFrom(const std::vector<std::uint8_t>& ico, int size) {
  std::optional<icoDirectory> dir = readIco(ico);
  if (!dir) return std::unexpected(std::string("the icon's bytes are no ICO file"));
  // Neither call writes through its pointer, which the headers do not promise.
  int number = LookupIconIdFromDirectoryEx(dir->resource.data(), TRUE, size, size, LR_DEFAULTCOLOR);
  if (number < 1 || static_cast<std::size_t>(number) > dir->pictures.size()) {
    return std::unexpected("Windows chose no picture of the icon: " + util::OsErrorText(GetLastError()));
  }
  const icoPicture& picture = dir->pictures[static_cast<std::size_t>(number) - 1];
  std::vector<BYTE> bytes(picture.data.begin(), picture.data.end());
  HICON h = CreateIconFromResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), TRUE, 0x00030000, size, size,
                                     LR_DEFAULTCOLOR);
  if (!h) return std::unexpected("Windows could not make the icon: " + util::OsErrorText(GetLastError()));
  return iconHandle(h);
}

class win32Tray final : public menuStateTray {
 public:
  explicit win32Tray(std::function<void(const std::string&)> log)
      : menuStateTray([this] { wake(); }), log_(std::move(log)) {}

  ~win32Tray() override {
    if (menu_) DestroyMenu(menu_);
  }

  std::optional<util::Failure> Run(std::function<void()> ready, std::function<void(int)> clicked,
                                   std::function<void()> exit) override;

  void Quit() override {
    HWND window = nullptr;
    {
      util::MutexLock lock(mu_);
      quitAsked_ = true;
      window = window_;
    }
    state_.close();
    if (window) PostMessageW(window, kQuitMessage, 0, 0);
  }

  bool MenuOpen() const override { return menuShowing_.load(); }

  std::string EscapeMenu(std::string_view title) const override { return doubleMark(title, '&'); }

  std::vector<std::uint8_t> TrayIcon(icon::Kind kind) const override { return icon::TrayICO(kind); }

  // The balloon is shown by the window's thread; false when no icon is in
  // the notification area to show it beside.
  bool Balloon(const std::string& title, const std::string& text, std::function<void()> clicked) override {
    HWND window = nullptr;
    {
      util::MutexLock lock(mu_);
      if (!window_ || !iconAdded_) return false;
      window = window_;
      balloon_ = pendingBalloon{title, text, std::move(clicked)};
    }
    PostMessageW(window, kBalloonMessage, 0, 0);
    return true;
  }

  void SetIcon(IconBytes icon) override {
    {
      util::MutexLock lock(mu_);
      iconBytes_ = std::move(icon);
      iconChanged_ = true;
    }
    wake();
  }

 private:
  // What the menu holds of one entry, known on the window's thread only.
  struct inMenu {
    bool present = false;
    std::string title, hover;
    bool enabled = true;
    bool checked = false;
  };

  // Asks the window's thread, once per batch of changes, to catch up.
  void wake() {
    HWND window = nullptr;
    {
      util::MutexLock lock(mu_);
      if (!window_ || syncPosted_) return;
      syncPosted_ = true;
      window = window_;
    }
    PostMessageW(window, kSyncMessage, 0, 0);
  }

  void log(const std::string& line) const {
    if (log_) log_(line);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);

  [[nodiscard]] std::optional<util::Failure> makeWindow();
  void makeHoverTip();
  void sync();
  void syncMenu(const std::vector<menuRow>& rows);
  void syncIcon(const IconBytes& icon);
  void syncTip(const std::string& tip);
  NOTIFYICONDATAW notifyData(UINT flags) const;
  void addIcon(bool again);
  void showBalloon();
  void balloonEvent(UINT event);
  void openMenu(POINT at);
  void hover(UINT command, UINT flags, HMENU menu);
  void hideHover();
  int hoverWidth() const;
  // The hover tooltip's one tool, tracked at a place of our choosing, with
  // `text`.
  TOOLINFOW hoverTool(wchar_t* text) const;
  static HWND openMenuWindow();
  void redrawOpenMenu();
  void click(UINT command);

  const std::function<void(const std::string&)> log_;

  mutable util::Mutex mu_;
  IconBytes iconBytes_ GUARDED_BY(mu_);
  bool iconChanged_ GUARDED_BY(mu_) = false;
  bool syncPosted_ GUARDED_BY(mu_) = false;
  HWND window_ GUARDED_BY(mu_) = nullptr;  // while the loop runs
  bool ran_ GUARDED_BY(mu_) = false;
  bool quitAsked_ GUARDED_BY(mu_) = false;
  bool iconAdded_ GUARDED_BY(mu_) = false;  // the icon is in the notification area
  // The next balloon to show.
  struct pendingBalloon {
    std::string title, text;
    std::function<void()> clicked;
  };
  std::optional<pendingBalloon> balloon_ GUARDED_BY(mu_);
  std::atomic<bool> menuShowing_{false};  // the menu is open; read from any thread

  // The window's thread only:
  std::function<void()> balloonClicked_;  // the click of the balloon shown last
  HWND hwnd_ = nullptr;
  HMENU menu_ = nullptr;
  HWND hoverTip_ = nullptr;
  std::wstring hoverText_;
  std::vector<inMenu> menuHolds_;
  std::vector<int> commandRow_;  // the menu id (row number) of each entry Id
  iconHandle icon_;
  iconHandle balloonIcon_;  // the bolt at the balloon's size, made at its first balloon
  std::wstring tip_;
  UINT taskbarCreated_ = 0;
  bool added_ = false;
  bool addFailing_ = false;  // the last try to add the icon failed
  bool menuOpen_ = false;
  bool closing_ = false;  // Quit came while the menu was open
};

std::optional<util::Failure> win32Tray::Run(std::function<void()> ready, std::function<void(int)> clicked,
                                            std::function<void()> exit) {
  {
    util::MutexLock lock(mu_);
    if (ran_) return util::Failure{"The notification-area icon was already shown once."};
    ran_ = true;
    if (quitAsked_) return std::nullopt;
  }
  if (std::optional<util::Failure> failed = makeWindow()) {
    state_.close();
    return failed;
  }
  bool quitEarly = false;
  {
    util::MutexLock lock(mu_);
    window_ = hwnd_;
    quitEarly = quitAsked_;
  }
  state_.deliverTo(std::move(clicked));
  sync();
  addIcon(false);
  if (quitEarly) PostMessageW(hwnd_, kQuitMessage, 0, 0);
  if (ready) ready();

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  {
    util::MutexLock lock(mu_);
    window_ = nullptr;
  }
  state_.close();
  if (exit) exit();
  return std::nullopt;
}

std::optional<util::Failure> win32Tray::makeWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return util::Failure{"Could not make the notification-area icon's window: " + util::OsErrorText(GetLastError()) +
                         "."};
  }
  // A top-level window, never shown: the notification area sends it the
  // icon's messages, and only top-level windows hear TaskbarCreated.
  HWND made = CreateWindowExW(0, kWindowClass, L"Ombrel Link", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this);
  if (!made) {
    return util::Failure{"Could not make the notification-area icon's window: " + util::OsErrorText(GetLastError()) +
                         "."};
  }
  menu_ = CreatePopupMenu();
  if (!menu_) {
    util::Failure failed{"Could not make the notification-area menu: " + util::OsErrorText(GetLastError()) + "."};
    SetWindowLongPtrW(made, GWLP_USERDATA, 0);  // no loop runs to end
    DestroyWindow(made);
    return failed;
  }
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  // Explorer's restart message reaches a program that runs elevated only
  // when it lets it through.
  if (taskbarCreated_) ChangeWindowMessageFilterEx(made, taskbarCreated_, MSGFLT_ALLOW, nullptr);
  makeHoverTip();
  return std::nullopt;
}

void win32Tray::makeHoverTip() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  hoverTip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0,
                              0, hwnd_, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hoverTip_) {
    log("no hover texts in the menu: could not make their tooltip: " + util::OsErrorText(GetLastError()));
    return;
  }
  TOOLINFOW tool = hoverTool(const_cast<wchar_t*>(L""));
  SendMessageW(hoverTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(hoverTip_, TTM_SETMAXTIPWIDTH, 0, MulDiv(kHoverWidth, static_cast<int>(GetDpiForWindow(hwnd_)), 96));
}

LRESULT CALLBACK win32Tray::windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<win32Tray*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    self->hwnd_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<win32Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, w, l);
  return self->handle(message, w, l);
}

LRESULT win32Tray::handle(UINT message, WPARAM w, LPARAM l) {
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    // Explorer started again and knows no icons: add ours anew, at the
    // size the new notification area asks for.
    addIcon(true);
    return 0;
  }
  switch (message) {
    case kIconMessage:
      // NOTIFYICON_VERSION_4: the event in the low word of l, the place
      // to open a menu at in w.
      if (LOWORD(l) == WM_CONTEXTMENU || LOWORD(l) == NIN_SELECT) {
        openMenu({static_cast<short>(LOWORD(w)), static_cast<short>(HIWORD(w))});
      } else {
        balloonEvent(LOWORD(l));
      }
      return 0;
    case kBalloonMessage:
      showBalloon();
      return 0;
    case kSyncMessage:
      sync();
      return 0;
    case kQuitMessage:
      if (menuOpen_) {
        closing_ = true;  // the window goes when TrackPopupMenuEx returns
        EndMenu();
      } else {
        DestroyWindow(hwnd_);
      }
      return 0;
    case WM_TIMER:
      if (w == kAddTimer) addIcon(false);
      return 0;
    case WM_COMMAND:
      if (HIWORD(w) == 0) click(LOWORD(w));
      return 0;
    case WM_MENUSELECT:
      hover(LOWORD(w), HIWORD(w), reinterpret_cast<HMENU>(l));
      return 0;
    case WM_EXITMENULOOP:
      hideHover();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // Windows is logging off: end the loop so that the exit callback runs.
      if (w) DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY: {
      KillTimer(hwnd_, kAddTimer);
      hoverTip_ = nullptr;  // an owned window: it goes with this one
      if (added_) {
        NOTIFYICONDATAW nid = notifyData(0);
        Shell_NotifyIconW(NIM_DELETE, &nid);
        added_ = false;
      }
      {
        util::MutexLock lock(mu_);
        window_ = nullptr;
        quitAsked_ = true;
        iconAdded_ = false;
      }
      state_.close();
      PostQuitMessage(0);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd_, message, w, l);
  }
}

void win32Tray::sync() {
  IconBytes icon;
  bool iconChanged = false;
  {
    util::MutexLock lock(mu_);
    // Changes from here on ask for another round.
    syncPosted_ = false;
    iconChanged = std::exchange(iconChanged_, false);
    if (iconChanged) icon = iconBytes_;
  }
  const menuChanges changed = state_.take();
  // Rows change only through the layout or a row of their own.
  if (changed.layout || !changed.rows.empty()) syncMenu(state_.rows());
  if (iconChanged) syncIcon(icon);
  if (changed.tooltip) syncTip(state_.tooltip());
}

// Makes the menu hold the shown rows in their order: a row hidden since is
// removed, one shown again goes back at its place among the shown ones.
void win32Tray::syncMenu(const std::vector<menuRow>& rows) {
  bool changed = false;
  menuHolds_.resize(rows.size());
  UINT place = 0;      // where the row goes among the rows the menu holds
  std::wstring title;  // the row's title as the menu takes it, made only when it goes in
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const menuRow& r = rows[i];
    const bool separator = r.entry < 0;
    inMenu& held = menuHolds_[i];
    if (!separator) {
      const auto id = static_cast<std::size_t>(r.entry);
      if (commandRow_.size() <= id) commandRow_.resize(id + 1, 0);
      commandRow_[id] = static_cast<int>(i + 1);
    }
    held.hover = r.hover;
    if (!r.visible && !separator) {
      if (held.present) {
        RemoveMenu(menu_, place, MF_BYPOSITION);
        held.present = false;
        changed = true;
      }
      continue;
    }
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    if (!held.present) {
      item.fMask = MIIM_FTYPE;
      if (separator) {
        item.fType = MFT_SEPARATOR;
      } else {
        item.fMask |= MIIM_ID | MIIM_STRING | MIIM_STATE;
        item.fType = MFT_STRING;
        item.wID = kFirstCommand + static_cast<UINT>(r.entry);
        title = Widen(r.label);
        item.dwTypeData = title.data();
        item.fState = (r.enabled ? MFS_ENABLED : MFS_DISABLED) | (r.checked ? MFS_CHECKED : MFS_UNCHECKED);
      }
      if (!InsertMenuItemW(menu_, place, TRUE, &item)) {
        log("could not put \"" + r.label + "\" into the menu: " + util::OsErrorText(GetLastError()));
        continue;
      }
      held.present = true;
      held.title = r.label;
      held.enabled = r.enabled;
      held.checked = r.checked;
      changed = true;
    } else if (!separator && (held.title != r.label || held.enabled != r.enabled || held.checked != r.checked)) {
      // Only the bits asked for change: the highlight of an open menu stays.
      item.fMask = MIIM_STATE;
      GetMenuItemInfoW(menu_, place, TRUE, &item);
      item.fMask = MIIM_STATE | MIIM_STRING;
      item.fState &= ~static_cast<UINT>(MFS_DISABLED | MFS_CHECKED);
      item.fState |= (r.enabled ? MFS_ENABLED : MFS_DISABLED) | (r.checked ? MFS_CHECKED : MFS_UNCHECKED);
      title = Widen(r.label);
      item.dwTypeData = title.data();
      if (!SetMenuItemInfoW(menu_, place, TRUE, &item)) {
        log("could not change \"" + r.label + "\" in the menu: " + util::OsErrorText(GetLastError()));
      } else {
        held.title = r.label;
        held.enabled = r.enabled;
        held.checked = r.checked;
        changed = true;
      }
    }
    ++place;
  }
  if (changed && menuOpen_) redrawOpenMenu();
}

void win32Tray::syncIcon(const IconBytes& icon) {
  if (!icon) return;
  const int size = GetSystemMetrics(SM_CXSMICON);
  auto made = iconFrom(*icon, size);
  if (!made) {
    log("the icon stays as it was: " + made.error());
    return;
  }
  iconHandle old = std::exchange(icon_, std::move(*made));
  if (added_) {
    NOTIFYICONDATAW nid = notifyData(NIF_ICON);
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) log("could not change the icon: " + util::OsErrorText(GetLastError()));
  }
  // The notification area keeps a copy: the old handle goes with `old`.
}

void win32Tray::syncTip(const std::string& tip) {
  tip_ = Widen(fitUTF16(tip, kTipUnits));
  if (added_) {
    NOTIFYICONDATAW nid = notifyData(NIF_TIP | NIF_SHOWTIP);
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) log("could not change the tooltip: " + util::OsErrorText(GetLastError()));
  }
}

NOTIFYICONDATAW win32Tray::notifyData(UINT flags) const {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd_;
  nid.uID = kIconId;
  nid.uFlags = flags;
  nid.uCallbackMessage = kIconMessage;
  nid.hIcon = icon_.get();
  tip_.copy(nid.szTip, kTipUnits);
  nid.uVersion = NOTIFYICON_VERSION_4;
  return nid;
}

// Adds the icon to the notification area. Explorer may not be up yet (at
// login) or may be busy: then a timer tries again until it works or
// Explorer announces itself with TaskbarCreated.
void win32Tray::addIcon(bool again) {
  if (again) {
    // A fresh notification area may want another size.
    IconBytes bytes;
    {
      util::MutexLock lock(mu_);
      bytes = iconBytes_;
    }
    if (bytes) {
      if (auto made = iconFrom(*bytes, GetSystemMetrics(SM_CXSMICON))) icon_ = std::move(*made);
    }
    if (added_) {
      // TaskbarCreated also comes when only the taskbar was rebuilt, with
      // our icon still there.
      NOTIFYICONDATAW gone = notifyData(0);
      Shell_NotifyIconW(NIM_DELETE, &gone);
      added_ = false;
    }
  }
  NOTIFYICONDATAW nid = notifyData(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
    DWORD error = GetLastError();
    SetTimer(hwnd_, kAddTimer, kAddRetryMs, nullptr);
    if (!addFailing_) {
      log("could not add the icon to the notification area yet (" + util::OsErrorText(error) +
          "); trying again every " + std::to_string(kAddRetryMs / 1000) + " s");
    }
    addFailing_ = true;
    return;
  }
  KillTimer(hwnd_, kAddTimer);
  added_ = true;
  {
    util::MutexLock lock(mu_);
    iconAdded_ = true;
  }
  if (std::exchange(addFailing_, false)) log("the icon is in the notification area now");
  if (!Shell_NotifyIconW(NIM_SETVERSION, &nid)) {
    log("the notification area did not take NOTIFYICON_VERSION_4: " + util::OsErrorText(GetLastError()));
  }
  if (again) log("the notification area started again; the icon is back");
}

// Shows the waiting balloon: the notification area's own notification
// (NIF_INFO), with the bolt as its picture, which Windows 10 and 11 show as a
// toast. Its click comes back as NIN_BALLOONUSERCLICK.
void win32Tray::showBalloon() {
  std::optional<pendingBalloon> b;
  IconBytes bytes;
  {
    util::MutexLock lock(mu_);
    b = std::exchange(balloon_, std::nullopt);
    bytes = iconBytes_;
  }
  if (!b) return;
  if (!added_) {
    log("the notification could not be shown, as the icon is not in the notification area: " + b->text);
    return;
  }
  if (!balloonIcon_.get() && bytes) {
    if (auto made = iconFrom(*bytes, GetSystemMetrics(SM_CXICON))) balloonIcon_ = std::move(*made);
  }
  NOTIFYICONDATAW nid = notifyData(NIF_INFO);
  Widen(fitUTF16(b->title, kInfoTitleUnits)).copy(nid.szInfoTitle, kInfoTitleUnits);
  Widen(fitUTF16(b->text, kInfoUnits)).copy(nid.szInfo, kInfoUnits);
  nid.dwInfoFlags = NIIF_RESPECT_QUIET_TIME;
  if (balloonIcon_.get()) {
    nid.dwInfoFlags |= NIIF_USER | NIIF_LARGE_ICON;
    nid.hBalloonIcon = balloonIcon_.get();
  } else {
    nid.dwInfoFlags |= NIIF_INFO;
  }
  if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) {
    log("the notification could not be shown (" + util::OsErrorText(GetLastError()) + "): " + b->text);
    return;
  }
  balloonClicked_ = std::move(b->clicked);
}

// What the notification area tells of the balloon shown last.
void win32Tray::balloonEvent(UINT event) {
  switch (event) {
    case NIN_BALLOONUSERCLICK:
      if (std::function<void()> clicked = std::exchange(balloonClicked_, nullptr)) clicked();
      return;
    case NIN_BALLOONTIMEOUT:
      balloonClicked_ = nullptr;
      return;
    default:
      return;
  }
}

void win32Tray::openMenu(POINT at) {
  if (menuOpen_) return;  // a second click while the menu is open
  menuOpening();          // what it changes is applied by the sync below
  sync();
  menuOpen_ = true;
  menuShowing_ = true;
  // Without the foreground the menu would not close when the user clicks
  // elsewhere.
  SetForegroundWindow(hwnd_);
  UINT flags = TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_VERTICAL |
               (GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
  // Beside the icon, never over it.
  TPMPARAMS beside{};
  beside.cbSize = sizeof beside;
  NOTIFYICONIDENTIFIER icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = hwnd_;
  icon.uID = kIconId;
  if (FAILED(Shell_NotifyIconGetRect(&icon, &beside.rcExclude))) beside.rcExclude = {at.x, at.y, at.x + 1, at.y + 1};
  TrackPopupMenuEx(menu_, flags, at.x, at.y, hwnd_, &beside);
  // Makes the next click elsewhere close a menu opened this way.
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  menuOpen_ = false;
  menuShowing_ = false;
  hideHover();
  if (closing_) DestroyWindow(hwnd_);
}

// A chosen entry is handed on as a click, unless it is hidden or greyed by
// now.
void win32Tray::click(UINT command) {
  if (command < kFirstCommand) return;
  const std::size_t id = command - kFirstCommand;
  if (id < commandRow_.size() && commandRow_[id] > 0) (void)state_.click(commandRow_[id]);
}

// WM_MENUSELECT: `command` is the highlighted entry's command, or the menu
// closed (flags 0xFFFF and no menu).
void win32Tray::hover(UINT command, UINT flags, HMENU menu) {
  if (!hoverTip_) return;
  if ((flags == 0xFFFF && !menu) || (flags & (MF_POPUP | MF_SEPARATOR)) || command < kFirstCommand) {
    hideHover();
    return;
  }
  const std::size_t id = command - kFirstCommand;
  if (id >= commandRow_.size() || commandRow_[id] < 1 || menuHolds_[commandRow_[id] - 1].hover.empty()) {
    hideHover();
    return;
  }
  int place = -1;
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    if (GetMenuItemID(menu, i) == command) place = i;
  }
  RECT entry{};
  if (place < 0 || !GetMenuItemRect(nullptr, menu, static_cast<UINT>(place), &entry)) {
    hideHover();
    return;
  }
  // Beside the menu, on the side where the screen has room for it.
  RECT beside = entry;
  if (HWND popup = openMenuWindow()) GetWindowRect(popup, &beside);
  hoverText_ = Widen(menuHolds_[commandRow_[id] - 1].hover);
  TOOLINFOW tool = hoverTool(hoverText_.data());
  SendMessageW(hoverTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromRect(&entry, MONITOR_DEFAULTTONEAREST), &monitor);
  const int gap = 2;
  const int width = hoverWidth();
  const bool right = beside.right + gap + width <= monitor.rcWork.right;
  auto moveTo = [&](int x) {
    SendMessageW(hoverTip_, TTM_TRACKPOSITION, 0, MAKELPARAM(static_cast<short>(x), static_cast<short>(entry.top)));
  };
  moveTo(right ? beside.right + gap : beside.left - gap - width);
  SendMessageW(hoverTip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
  // The width worked out beforehand can miss the tooltip's frame by a few
  // pixels; on the left the tooltip's real width counts.
  RECT shown{};
  if (!right && GetWindowRect(hoverTip_, &shown) && shown.right != beside.left - gap) {
    moveTo(beside.left - gap - (shown.right - shown.left));
  }
}

// The hover tooltip's width for hoverText_: the text wrapped in the
// tooltip's font at its widest line, and the tooltip's frame around it.
int win32Tray::hoverWidth() const {
  RECT r{0, 0, static_cast<LONG>(SendMessageW(hoverTip_, TTM_GETMAXTIPWIDTH, 0, 0)), 0};
  HDC dc = GetDC(hoverTip_);
  auto font = reinterpret_cast<HFONT>(SendMessageW(hoverTip_, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  DrawTextW(dc, hoverText_.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  if (old) SelectObject(dc, old);
  ReleaseDC(hoverTip_, dc);
  SendMessageW(hoverTip_, TTM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&r));
  return r.right - r.left;
}

TOOLINFOW win32Tray::hoverTool(wchar_t* text) const {
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
  tool.hwnd = hwnd_;
  tool.uId = 1;
  tool.lpszText = text;
  return tool;
}

void win32Tray::hideHover() {
  if (!hoverTip_) return;
  TOOLINFOW tool = hoverTool(nullptr);
  SendMessageW(hoverTip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
}

// The popup menu open on this thread, if any.
HWND win32Tray::openMenuWindow() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM out) -> BOOL {
        wchar_t name[16] = {};
        if (IsWindowVisible(window) && GetClassNameW(window, name, ARRAYSIZE(name)) &&
            std::wstring_view(name) == L"#32768") {
          *reinterpret_cast<HWND*>(out) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// An open menu keeps the size it opened with; its entries are painted anew
// so that changed titles and states show at once.
void win32Tray::redrawOpenMenu() {
  if (HWND popup = openMenuWindow()) InvalidateRect(popup, nullptr, TRUE);
}

}  // namespace

std::unique_ptr<TrayBackend> NewPlatformTray(std::function<void(const std::string&)> log) {
  return std::make_unique<win32Tray>(std::move(log));
}

}  // namespace ombrel::tray
