// The notification-area icon on Windows. A hidden top-level window, made by
// the thread that calls Run and serviced by its message loop, owns a
// Shell_NotifyIconW icon (NOTIFYICON_VERSION_4) and a popup menu.
//
// Every public call only changes the wanted state (the entries, tooltip and
// clicks in a menuState, the icon's bytes here), each under its mutex, and
// posts one message to the window; the window's thread then copies that
// state and makes the menu, icon and tooltip match it, with no lock held
// while it calls Windows (Shell_NotifyIconW waits for Explorer) or the
// callbacks.
//
// What the messages mean is decided elsewhere, without Windows: the menu's
// edits (menu_diff.h), the icon's events and the menu's commands (click.h),
// when to add the icon again (registration.h) and the texts' limits
// (tooltip.h). Hover texts show in a tooltip beside the highlighted entry,
// from WM_MENUSELECT.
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
#include "tray/click.h"
#include "tray/ico_directory.h"
#include "tray/menu_diff.h"
#include "tray/menu_state.h"
#include "tray/registration.h"
#include "tray/tooltip.h"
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
constexpr int kHoverWidth = 320;  // widest hover text line, at 96 dots per inch
constexpr const wchar_t* kWindowClass = kWin32WindowClass;
static_assert(kWin32IconMessage == WM_APP + 1);
static_assert(kIconContextMenu == WM_CONTEXTMENU && kIconSelect == NIN_SELECT &&
              kIconBalloonTimeout == NIN_BALLOONTIMEOUT && kIconBalloonClick == NIN_BALLOONUSERCLICK);
static_assert(kTipUnits == sizeof(NOTIFYICONDATAW::szTip) / sizeof(wchar_t) - 1);  // and the NUL
static_assert(kBalloonTextUnits == sizeof(NOTIFYICONDATAW::szInfo) / sizeof(wchar_t) - 1);
static_assert(kBalloonTitleUnits == sizeof(NOTIFYICONDATAW::szInfoTitle) / sizeof(wchar_t) - 1);

using logSink = std::function<void(const std::string&)>;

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

// Makes the hidden window, with `self` as its creation parameter; an error
// text when it cannot be made.
std::expected<HWND, std::string> makeHiddenWindow(WNDPROC proc, void* self) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(util::OsErrorText(GetLastError()));
  }
  // A top-level window, never shown: the notification area sends it the
  // icon's messages, and only top-level windows hear TaskbarCreated.
  HWND made = CreateWindowExW(0, kWindowClass, L"Ombrel Link", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, self);
  if (!made) return std::unexpected(util::OsErrorText(GetLastError()));
  return made;
}

// The message by which Explorer announces that it (re)started, let through
// to `window`; 0 when there is none.
UINT listenForTaskbar(HWND window) {
  UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  // Explorer's restart message reaches a program that runs elevated only
  // when it lets it through.
  if (message) ChangeWindowMessageFilterEx(window, message, MSGFLT_ALLOW, nullptr);
  return message;
}

// The popup menu open on this thread, if any.
HWND openMenuWindow() {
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

// The popup menu with the shown rows, and what each of its commands stands
// for. A Win32 menu cannot hide an entry: a hidden entry is removed and put
// back at its place among the shown ones when it is shown again.
class popupMenu {
 public:
  explicit popupMenu(const logSink& log) : log_(log) {}
  ~popupMenu() {
    if (menu_) DestroyMenu(menu_);
  }
  popupMenu(const popupMenu&) = delete;
  popupMenu& operator=(const popupMenu&) = delete;

  bool make() { return (menu_ = CreatePopupMenu()) != nullptr; }

  // Makes the menu hold the shown rows of `rows` in their order; true when
  // it changed.
  bool sync(const std::vector<menuRow>& rows) {
    bool changed = false;
    unsigned missed = 0;  // items that did not go in, which the later places count
    held_.resize(rows.size());
    for (const menuEdit& e : menuEdits(held_, rows)) {
      const menuRow& r = rows[e.row];
      const UINT place = e.place - missed;
      if (e.what == menuEdit::kind::Remove) {
        RemoveMenu(menu_, place, MF_BYPOSITION);
        held_[e.row].present = false;
        changed = true;
        continue;
      }
      const bool inserting = e.what == menuEdit::kind::Insert;
      if (!(inserting ? insert(place, r) : change(place, r))) {
        const std::string error = util::OsErrorText(GetLastError());
        log(inserting ? "could not put \"" + r.label + "\" into the menu: " + error
                      : "could not change \"" + r.label + "\" in the menu: " + error);
        if (inserting) ++missed;
        continue;
      }
      held_[e.row] = heldOf(r);
      changed = true;
    }
    rows_ = rows;
    commands_.update(rows);
    return changed;
  }

  // Shows the menu at `at` beside the icon of `owner`, until it closes.
  void track(HWND owner, POINT at) const {
    UINT flags = TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_VERTICAL |
                 (GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
    // Beside the icon, never over it.
    TPMPARAMS beside{};
    beside.cbSize = sizeof beside;
    NOTIFYICONIDENTIFIER icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = owner;
    icon.uID = kIconId;
    if (FAILED(Shell_NotifyIconGetRect(&icon, &beside.rcExclude))) beside.rcExclude = {at.x, at.y, at.x + 1, at.y + 1};
    TrackPopupMenuEx(menu_, flags, at.x, at.y, owner, &beside);
  }

  // An open menu keeps the size it opened with; its entries are painted
  // anew so that changed titles and states show at once.
  static void redrawOpen() {
    if (HWND popup = openMenuWindow()) InvalidateRect(popup, nullptr, TRUE);
  }

  // The menu id of a chosen command; nullopt when it is no entry's.
  std::optional<std::int32_t> menuId(UINT command) const { return commands_.menuId(command); }

  // The hover text of the entry with `command` ("" for none).
  std::string hover(UINT command) const {
    std::optional<std::int32_t> id = menuId(command);
    return id && static_cast<std::size_t>(*id) <= rows_.size() ? rows_[static_cast<std::size_t>(*id) - 1].hover : "";
  }

 private:
  static UINT stateOf(const menuRow& r) {
    return (r.enabled ? MFS_ENABLED : MFS_DISABLED) | (r.checked ? MFS_CHECKED : MFS_UNCHECKED);
  }

  bool insert(UINT place, const menuRow& r) {
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE;
    std::wstring title;
    if (r.entry < 0) {
      item.fType = MFT_SEPARATOR;
    } else {
      item.fMask |= MIIM_ID | MIIM_STRING | MIIM_STATE;
      item.fType = MFT_STRING;
      item.wID = commands_.command(r.entry);
      title = Widen(r.label);
      item.dwTypeData = title.data();
      item.fState = stateOf(r);
    }
    return InsertMenuItemW(menu_, place, TRUE, &item);
  }

  // Only the bits asked for change: the highlight of an open menu stays.
  bool change(UINT place, const menuRow& r) {
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STATE;
    GetMenuItemInfoW(menu_, place, TRUE, &item);
    item.fMask = MIIM_STATE | MIIM_STRING;
    item.fState &= ~static_cast<UINT>(MFS_DISABLED | MFS_CHECKED);
    item.fState |= stateOf(r);
    std::wstring title = Widen(r.label);
    item.dwTypeData = title.data();
    return SetMenuItemInfoW(menu_, place, TRUE, &item);
  }

  void log(const std::string& line) const {
    if (log_) log_(line);
  }

  const logSink& log_;
  HMENU menu_ = nullptr;
  std::vector<heldRow> held_;  // one per row
  std::vector<menuRow> rows_;  // as last synced
  commandMap commands_{kFirstCommand};
};

// The tooltip that shows an entry's hover text beside the open menu: one
// tool, tracked at a place of our choosing.
class hoverTip {
 public:
  explicit hoverTip(const logSink& log) : log_(log) {}

  void make(HWND owner) {
    owner_ = owner;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0, 0,
                           owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!tip_) {
      if (log_) log_("no hover texts in the menu: could not make their tooltip: " + util::OsErrorText(GetLastError()));
      return;
    }
    TOOLINFOW t = tool(const_cast<wchar_t*>(L""));
    SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&t));
    SendMessageW(tip_, TTM_SETMAXTIPWIDTH, 0, MulDiv(kHoverWidth, static_cast<int>(GetDpiForWindow(owner)), 96));
  }

  // The owner is going, and the tooltip, an owned window, with it.
  void forget() { tip_ = nullptr; }

  bool made() const { return tip_ != nullptr; }

  // Shows `text` beside the entry with `command` in `menu`, on the side
  // of the menu where the screen has room for it.
  void show(HMENU menu, UINT command, const std::string& text) {
    if (!tip_) return;
    int place = -1;
    for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
      if (GetMenuItemID(menu, i) == command) place = i;
    }
    RECT entry{};
    if (place < 0 || !GetMenuItemRect(nullptr, menu, static_cast<UINT>(place), &entry)) {
      hide();
      return;
    }
    RECT beside = entry;
    if (HWND popup = openMenuWindow()) GetWindowRect(popup, &beside);
    text_ = Widen(text);
    TOOLINFOW t = tool(text_.data());
    SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&t));
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromRect(&entry, MONITOR_DEFAULTTONEAREST), &monitor);
    const int gap = 2;
    const int w = width();
    const bool right = beside.right + gap + w <= monitor.rcWork.right;
    auto moveTo = [&](int x) {
      SendMessageW(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM(static_cast<short>(x), static_cast<short>(entry.top)));
    };
    moveTo(right ? beside.right + gap : beside.left - gap - w);
    SendMessageW(tip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&t));
    // The width worked out beforehand can miss the tooltip's frame by a few
    // pixels; on the left the tooltip's real width counts.
    RECT shown{};
    if (!right && GetWindowRect(tip_, &shown) && shown.right != beside.left - gap) {
      moveTo(beside.left - gap - (shown.right - shown.left));
    }
  }

  void hide() {
    if (!tip_) return;
    TOOLINFOW t = tool(nullptr);
    SendMessageW(tip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&t));
  }

 private:
  // The tooltip's width for text_: the text wrapped in the tooltip's font at
  // its widest line, and the tooltip's frame around it.
  int width() const {
    RECT r{0, 0, static_cast<LONG>(SendMessageW(tip_, TTM_GETMAXTIPWIDTH, 0, 0)), 0};
    HDC dc = GetDC(tip_);
    auto font = reinterpret_cast<HFONT>(SendMessageW(tip_, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    DrawTextW(dc, text_.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    if (old) SelectObject(dc, old);
    ReleaseDC(tip_, dc);
    SendMessageW(tip_, TTM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&r));
    return r.right - r.left;
  }

  TOOLINFOW tool(wchar_t* text) const {
    TOOLINFOW t{};
    t.cbSize = sizeof t;
    t.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    t.hwnd = owner_;
    t.uId = 1;
    t.lpszText = text;
    return t;
  }

  const logSink& log_;
  HWND owner_ = nullptr;
  HWND tip_ = nullptr;
  std::wstring text_;
};

// The icon in the notification area, with its tooltip and balloons. Used on
// the window's thread only.
class notifyIcon {
 public:
  explicit notifyIcon(const logSink& log) : log_(log) {}

  void attach(HWND window) { hwnd_ = window; }
  bool shown() const { return registration_.shown(); }

  // Adds the icon to the notification area; true when it is there now.
  // Explorer may not be up yet (at login) or may be busy: then a timer
  // tries again until it works or Explorer announces itself with
  // TaskbarCreated (`why` AreaRestarted).
  bool add(iconRegistration::cause why, const IconBytes& bytes) {
    const iconRegistration::attempt a = registration_.begin(why);
    if (a.remakeIcon && bytes) {
      // A fresh notification area may want another size.
      if (auto made = iconFrom(*bytes, GetSystemMetrics(SM_CXSMICON))) icon_ = std::move(*made);
    }
    if (a.dropFirst) {
      NOTIFYICONDATAW gone = data(0);
      Shell_NotifyIconW(NIM_DELETE, &gone);
    }
    NOTIFYICONDATAW nid = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    const bool ok = Shell_NotifyIconW(NIM_ADD, &nid);
    const DWORD error = ok ? 0 : GetLastError();
    const iconRegistration::outcome o = registration_.added(ok);
    if (o.retryLater) SetTimer(hwnd_, kAddTimer, kAddRetryMs, nullptr);
    if (o.sayFailing) {
      log("could not add the icon to the notification area yet (" + util::OsErrorText(error) +
          "); trying again every " + std::to_string(kAddRetryMs / 1000) + " s");
    }
    if (!ok) return false;
    if (o.stopRetry) KillTimer(hwnd_, kAddTimer);
    if (o.sayWorks) log("the icon is in the notification area now");
    if (!Shell_NotifyIconW(NIM_SETVERSION, &nid)) {
      log("the notification area did not take NOTIFYICON_VERSION_4: " + util::OsErrorText(GetLastError()));
    }
    if (o.sayBack) log("the notification area started again; the icon is back");
    return true;
  }

  // Takes the icon out of the notification area, as the window goes.
  void remove() {
    KillTimer(hwnd_, kAddTimer);
    if (!registration_.remove()) return;
    NOTIFYICONDATAW nid = data(0);
    Shell_NotifyIconW(NIM_DELETE, &nid);
  }

  void setIcon(const IconBytes& bytes) {
    if (!bytes) return;
    auto made = iconFrom(*bytes, GetSystemMetrics(SM_CXSMICON));
    if (!made) {
      log("the icon stays as it was: " + made.error());
      return;
    }
    // The notification area keeps a copy: the old handle goes with `old`.
    iconHandle old = std::exchange(icon_, std::move(*made));
    modify(NIF_ICON, "could not change the icon: ");
  }

  void setTip(const std::string& tip) {
    tip_ = Widen(fitTip(tip));
    modify(NIF_TIP | NIF_SHOWTIP, "could not change the tooltip: ");
  }

  // Shows a balloon: the notification area's own notification (NIF_INFO),
  // with the bolt as its picture, which Windows 10 and 11 show as a toast.
  // Its click comes back as NIN_BALLOONUSERCLICK. False, and logged, when it
  // could not be shown.
  bool balloon(const std::string& title, const std::string& text, const IconBytes& bytes) {
    if (!shown()) {
      log("the notification could not be shown, as the icon is not in the notification area: " + text);
      return false;
    }
    if (!balloonIcon_.get() && bytes) {
      if (auto made = iconFrom(*bytes, GetSystemMetrics(SM_CXICON))) balloonIcon_ = std::move(*made);
    }
    NOTIFYICONDATAW nid = data(NIF_INFO);
    const balloonText fitted = fitBalloon(title, text);
    Widen(fitted.title).copy(nid.szInfoTitle, kBalloonTitleUnits);
    Widen(fitted.text).copy(nid.szInfo, kBalloonTextUnits);
    nid.dwInfoFlags = NIIF_RESPECT_QUIET_TIME;
    if (balloonIcon_.get()) {
      nid.dwInfoFlags |= NIIF_USER | NIIF_LARGE_ICON;
      nid.hBalloonIcon = balloonIcon_.get();
    } else {
      nid.dwInfoFlags |= NIIF_INFO;
    }
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) {
      log("the notification could not be shown (" + util::OsErrorText(GetLastError()) + "): " + text);
      return false;
    }
    return true;
  }

 private:
  NOTIFYICONDATAW data(UINT flags) const {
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

  // Tells the area of a change, when it holds the icon.
  void modify(UINT flags, const char* failed) {
    if (!shown()) return;
    NOTIFYICONDATAW nid = data(flags);
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) log(failed + util::OsErrorText(GetLastError()));
  }

  void log(const std::string& line) const {
    if (log_) log_(line);
  }

  const logSink& log_;
  HWND hwnd_ = nullptr;
  iconHandle icon_;
  iconHandle balloonIcon_;  // the bolt at the balloon's size, made at its first balloon
  std::wstring tip_;
  iconRegistration registration_;
};

// What other threads hand to the window's thread, under its mutex: the
// icon's bytes, the balloon to show, whether a sync or Quit was asked, and
// the window to post to while the loop runs. Each call copies or changes a
// few fields; the posting is left to the caller, with no lock held.
class handOver {
 public:
  struct balloon {
    std::string title, text;
    std::function<void()> clicked;
  };

  // Run begins: false when it ran before.
  bool begin() {
    util::MutexLock lock(mu_);
    return !std::exchange(ran_, true);
  }
  bool quitAsked() const {
    util::MutexLock lock(mu_);
    return quitAsked_;
  }
  // The loop runs with `window` (or ends, with null); whether Quit came
  // already.
  bool serve(HWND window) {
    util::MutexLock lock(mu_);
    window_ = window;
    return quitAsked_;
  }
  // The window is gone: nothing is posted to it, and the icon is gone with it.
  void gone() {
    util::MutexLock lock(mu_);
    window_ = nullptr;
    quitAsked_ = true;
    iconAdded_ = false;
  }
  // Quit is asked; the window to tell, if any.
  HWND quit() {
    util::MutexLock lock(mu_);
    quitAsked_ = true;
    return window_;
  }
  // The window to ask for a sync, unless one is asked already.
  HWND wantSync() {
    util::MutexLock lock(mu_);
    if (!window_ || syncPosted_) return nullptr;
    syncPosted_ = true;
    return window_;
  }
  void setIcon(IconBytes icon) {
    util::MutexLock lock(mu_);
    iconBytes_ = std::move(icon);
    iconChanged_ = true;
  }
  // For a sync: the icon's bytes when they changed since the last one (else
  // null). Changes from here on ask for another sync.
  IconBytes takeIcon() {
    util::MutexLock lock(mu_);
    syncPosted_ = false;
    return std::exchange(iconChanged_, false) ? iconBytes_ : nullptr;
  }
  IconBytes icon() const {
    util::MutexLock lock(mu_);
    return iconBytes_;
  }
  // Whether the icon is in the notification area now: after each try to
  // add it, and after Explorer restarted and the new area may lack it.
  void iconShown(bool shown) {
    util::MutexLock lock(mu_);
    iconAdded_ = shown;
  }
  // Keeps `b` for the window's thread; the window to tell, or null (and `b`
  // dropped) when no icon is in the notification area to show it beside.
  HWND offer(balloon b) {
    util::MutexLock lock(mu_);
    if (!window_ || !iconAdded_) return nullptr;
    balloon_ = std::move(b);
    return window_;
  }
  std::optional<balloon> takeBalloon() {
    util::MutexLock lock(mu_);
    return std::exchange(balloon_, std::nullopt);
  }

 private:
  mutable util::Mutex mu_;
  IconBytes iconBytes_ GUARDED_BY(mu_);
  bool iconChanged_ GUARDED_BY(mu_) = false;
  bool syncPosted_ GUARDED_BY(mu_) = false;
  HWND window_ GUARDED_BY(mu_) = nullptr;  // while the loop runs
  bool ran_ GUARDED_BY(mu_) = false;
  bool quitAsked_ GUARDED_BY(mu_) = false;
  bool iconAdded_ GUARDED_BY(mu_) = false;          // the icon was put into the notification area
  std::optional<balloon> balloon_ GUARDED_BY(mu_);  // the next balloon to show
};

class win32Tray final : public menuStateTray {
 public:
  explicit win32Tray(logSink log)
      : menuStateTray([this] { wake(); }), log_(std::move(log)), menu_(log_), hover_(log_), icon_(log_) {}

  std::optional<util::Failure> Run(std::function<void()> ready, std::function<void(int)> clicked,
                                   std::function<void()> exit) override;

  void Quit() override {
    HWND window = wanted_.quit();
    state_.close();
    if (window) PostMessageW(window, kQuitMessage, 0, 0);
  }

  bool MenuOpen() const override { return menuShowing_.load(); }

  std::string EscapeMenu(std::string_view title) const override { return doubleMark(title, '&'); }

  std::vector<std::uint8_t> TrayIcon(icon::Kind kind) const override { return icon::TrayICO(kind); }

  // The balloon is shown by the window's thread; false when no icon is in
  // the notification area to show it beside.
  bool Balloon(const std::string& title, const std::string& text, std::function<void()> clicked) override {
    HWND window = wanted_.offer({title, text, std::move(clicked)});
    if (window) PostMessageW(window, kBalloonMessage, 0, 0);
    return window != nullptr;
  }

  void SetIcon(IconBytes icon) override {
    wanted_.setIcon(std::move(icon));
    wake();
  }

 private:
  // Asks the window's thread, once per batch of changes, to catch up.
  void wake() {
    if (HWND window = wanted_.wantSync()) PostMessageW(window, kSyncMessage, 0, 0);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);
  [[nodiscard]] std::optional<util::Failure> makeWindow();
  void sync();
  void addIcon(iconRegistration::cause why);
  void openMenu(POINT at);
  void hover(UINT command, UINT flags, HMENU menu);

  const logSink log_;
  handOver wanted_;
  std::atomic<bool> menuShowing_{false};  // the menu is open; read from any thread

  // The window's thread only:
  std::function<void()> balloonClicked_;  // the click of the balloon shown last
  HWND hwnd_ = nullptr;
  popupMenu menu_;
  hoverTip hover_;
  notifyIcon icon_;
  UINT taskbarCreated_ = 0;
  bool menuOpen_ = false;
  bool closing_ = false;  // Quit came while the menu was open
};

std::optional<util::Failure> win32Tray::Run(std::function<void()> ready, std::function<void(int)> clicked,
                                            std::function<void()> exit) {
  if (!wanted_.begin()) return util::Failure{"The notification-area icon was already shown once."};
  if (wanted_.quitAsked()) return std::nullopt;
  if (std::optional<util::Failure> failed = makeWindow()) {
    state_.close();
    return failed;
  }
  const bool quitEarly = wanted_.serve(hwnd_);
  state_.deliverTo(std::move(clicked));
  sync();
  addIcon(iconRegistration::cause::Try);
  if (quitEarly) PostMessageW(hwnd_, kQuitMessage, 0, 0);
  if (ready) ready();

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  (void)wanted_.serve(nullptr);
  state_.close();
  if (exit) exit();
  return std::nullopt;
}

std::optional<util::Failure> win32Tray::makeWindow() {
  std::expected<HWND, std::string> window = makeHiddenWindow(windowProc, this);
  if (!window) return util::Failure{"Could not make the notification-area icon's window: " + window.error() + "."};
  HWND made = *window;
  if (!menu_.make()) {
    util::Failure failed{"Could not make the notification-area menu: " + util::OsErrorText(GetLastError()) + "."};
    SetWindowLongPtrW(made, GWLP_USERDATA, 0);  // no loop runs to end
    DestroyWindow(made);
    return failed;
  }
  icon_.attach(made);
  taskbarCreated_ = listenForTaskbar(made);
  hover_.make(made);
  return std::nullopt;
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
    // Explorer started again and knows no icons.
    addIcon(iconRegistration::cause::AreaRestarted);
    return 0;
  }
  switch (message) {
    case kIconMessage:
      // NOTIFYICON_VERSION_4: the event in the low word of l, the place
      // to open a menu at in w.
      switch (notifyIconEvent(LOWORD(l), menuOpen_)) {
        case iconEventAction::OpenMenu:
          openMenu({static_cast<short>(LOWORD(w)), static_cast<short>(HIWORD(w))});
          break;
        case iconEventAction::BalloonClicked:
          if (std::function<void()> clicked = std::exchange(balloonClicked_, nullptr)) clicked();
          break;
        case iconEventAction::BalloonGone:
          balloonClicked_ = nullptr;
          break;
        case iconEventAction::None:
          break;
      }
      return 0;
    case kBalloonMessage:
      if (std::optional<handOver::balloon> b = wanted_.takeBalloon()) {
        if (icon_.balloon(b->title, b->text, wanted_.icon())) balloonClicked_ = std::move(b->clicked);
      }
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
      if (w == kAddTimer) addIcon(iconRegistration::cause::Try);
      return 0;
    case WM_COMMAND:
      // A chosen entry is handed on as a click, unless it is hidden or
      // greyed by now.
      if (HIWORD(w) != 0) return 0;
      if (std::optional<std::int32_t> id = menu_.menuId(LOWORD(w))) (void)state_.click(*id);
      return 0;
    case WM_MENUSELECT:
      hover(LOWORD(w), HIWORD(w), reinterpret_cast<HMENU>(l));
      return 0;
    case WM_EXITMENULOOP:
      hover_.hide();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // Windows is logging off: end the loop so that the exit callback runs.
      if (w) DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY: {
      hover_.forget();  // an owned window: it goes with this one
      icon_.remove();
      wanted_.gone();
      state_.close();
      PostQuitMessage(0);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd_, message, w, l);
  }
}

void win32Tray::sync() {
  const IconBytes icon = wanted_.takeIcon();
  const menuChanges changed = state_.take();
  // Rows change only through the layout or a row of their own.
  if (changed.layout || !changed.rows.empty()) {
    if (menu_.sync(state_.rows()) && menuOpen_) popupMenu::redrawOpen();
  }
  if (icon) icon_.setIcon(icon);
  if (changed.tooltip) icon_.setTip(state_.tooltip());
}

void win32Tray::addIcon(iconRegistration::cause why) {
  // A failed add after a restart of Explorer leaves no icon to show a balloon
  // beside: the application then uses its other way to notify.
  wanted_.iconShown(icon_.add(why, why == iconRegistration::cause::AreaRestarted ? wanted_.icon() : nullptr));
}

void win32Tray::openMenu(POINT at) {
  menuOpening();  // what it changes is applied by the sync below
  sync();
  menuOpen_ = true;
  menuShowing_ = true;
  // Without the foreground the menu would not close when the user clicks
  // elsewhere.
  SetForegroundWindow(hwnd_);
  menu_.track(hwnd_, at);
  // Makes the next click elsewhere close a menu opened this way.
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  menuOpen_ = false;
  menuShowing_ = false;
  hover_.hide();
  if (closing_) DestroyWindow(hwnd_);
}

// WM_MENUSELECT: `command` is the highlighted entry's command, or the menu
// closed (flags 0xFFFF and no menu).
void win32Tray::hover(UINT command, UINT flags, HMENU menu) {
  if (!hover_.made()) return;
  const std::string text =
      (flags == 0xFFFF && !menu) || (flags & (MF_POPUP | MF_SEPARATOR)) ? std::string() : menu_.hover(command);
  if (text.empty()) {
    hover_.hide();
    return;
  }
  hover_.show(menu, command, text);
}

}  // namespace

std::unique_ptr<TrayBackend> NewPlatformTray(std::function<void(const std::string&)> log) {
  return std::make_unique<win32Tray>(std::move(log));
}

}  // namespace ombrel::tray
