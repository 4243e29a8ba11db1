// TrayBackend: the platform's notification-area icon with its menu, as the
// tray application uses it. One implementation per platform
// (backend_win32.cpp: a Shell_NotifyIconW icon owned by a hidden window;
// backend_posix.cpp: a StatusNotifierItem with a D-Bus menu); tests use a
// recording fake.
//
// Thread safety: every method may be called from any thread at any time
// after construction, also while Run is running on another thread and from
// inside the ready and exit callbacks; a backend marshals what must happen on
// its own thread. Entries live as long as the backend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "icon/kind.h"
#include "util/failure.h"
#include "tray/model.h"

namespace ombrel::tray {

// One entry of the tray menu: what MenuEntry changes, and the number by which
// clicks name it (0, 1, 2, ... in the order entries were added, separators
// not counted).
class TrayEntry : public MenuEntry {
 public:
  virtual int Id() const = 0;
};

// The bytes of one icon in the form this platform's backend takes: an ICO
// file on Windows; on Linux a list of ARGB32 pictures, each a 32-bit
// big-endian width and height followed by width x height pixels, every
// pixel 32 bits big-endian with alpha in the top byte.
using IconBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;

  // Runs the icon's loop on the calling thread until Quit. `ready` is called
  // once, on the backend's thread, when the icon exists (the menu is built
  // there). `clicked` is called on the backend's thread with the Id of each
  // entry the user chooses while it is shown and enabled, in the order
  // chosen; it must return at once, since the menu waits for it. `exit` is
  // called when the loop ends, before Run returns; no click comes after it.
  // Returns the failure, without calling any callback, when the icon could
  // not be made at all.
  [[nodiscard]] virtual std::optional<util::Failure> Run(std::function<void()> ready, std::function<void(int)> clicked,
                                                         std::function<void()> exit) = 0;
  // Ends the loop that Run runs.
  virtual void Quit() = 0;
  // `opening` is called on the backend's thread each time the menu is about
  // to open, before it shows, so that what the menu shows can be read afresh
  // then; it must return at once. Set before Run; a backend that cannot
  // tell ignores it.
  virtual void OnMenuOpening(std::function<void()> opening) { (void)opening; }
  // Whether a notification area shows the icon now. A backend whose icon may
  // be missing (no notification area on the desktop yet, or none taken it so
  // far) answers false until one shows it; the others always answer true.
  virtual bool Shown() const { return true; }
  // Whether the menu is open now; a backend that cannot tell answers false.
  virtual bool MenuOpen() const { return false; }
  // Shows a notification of the notification area's own (the balloon of the
  // icon on Windows, which Windows 10 and 11 show as a toast), with the
  // bolt; `clicked` is called on the backend's thread when the user clicks
  // it. False when this platform's notification area has none (Linux: the
  // desktop's notification service is used instead), or it could not be shown.
  virtual bool Balloon(const std::string& title, const std::string& text, std::function<void()> clicked) {
    (void)title, (void)text, (void)clicked;
    return false;
  }

  // The icon and its tooltip (plain text; line feeds allowed).
  virtual void SetIcon(IconBytes icon) = 0;
  virtual void SetTooltip(const std::string& text) = 0;

  // Entries are added in menu order, shown, enabled and unchecked unless
  // said otherwise. Titles arrive escaped for the platform (EscapeMenu);
  // hover texts as they are.
  virtual TrayEntry& AddEntry(const std::string& title, const std::string& hover) = 0;
  virtual TrayEntry& AddCheckEntry(const std::string& title, const std::string& hover, bool checked) = 0;
  virtual void AddSeparator() = 0;

  // The menu title with the platform's accelerator mark doubled, so that it
  // shows as itself: "&" on Windows, "_" on Linux.
  virtual std::string EscapeMenu(std::string_view title) const = 0;
  // The notification-area picture of the kind in this backend's form
  // (IconBytes): the ICO file of icon::TrayICO (Windows); ARGB32 pictures at
  // 16, 22, 24, 32 and 48 pixels (Linux). Drawn on every call, which takes a
  // few milliseconds: build once and keep.
  virtual std::vector<std::uint8_t> TrayIcon(icon::Kind kind) const = 0;
};

// The title with every `mark` doubled ("Tom & Jerry" -> "Tom && Jerry").
std::string doubleMark(std::string_view title, char mark);

// The platform's backend. `log` receives the lines the backend writes about
// itself (the tray application puts them into its log under "tray").
std::unique_ptr<TrayBackend> NewPlatformTray(std::function<void(const std::string&)> log);

}  // namespace ombrel::tray
