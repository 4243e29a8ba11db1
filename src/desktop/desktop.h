// The desktop services of the tray application: where its files live,
// whether another copy already runs, message boxes, opening files, folders
// and addresses, showing a file in its folder, and starting by itself at
// login. One interface, so that the tray logic can be tested with a fake;
// the real services speak to the registry, named mutexes, MessageBoxW,
// ShellExecuteW and Explorer on Windows (desktop_win32.cpp), and to XDG
// folders, autostart entries, flock, xdg-open, the file manager's D-Bus
// interface and dialog programs on Linux (desktop_posix.cpp).
//
// Everything the services read from the process's surroundings (the program
// file, folders, registry keys, the lock, the search path, the display) is
// gathered once into `Places` by SystemPlaces, at start-up; a test builds
// its own Places instead, so that nothing reaches the user's real files.
//
// Thread safety: a Desktop may be called from any thread at once. The only
// state it keeps is the single-instance hold, taken once at start-up. Tell
// and Ask block the calling thread until the user answers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/failure.h"

namespace ombrel::desktop {

// A desktop service that did its work, or the failure to tell the user.
using Done = std::expected<void, util::Failure>;

// How a message reached the user: in a box, as a desktop notification
// instead (no dialog program to show a box with), or not at all (no
// display, say); the log then holds it, and why.
enum class Told { Box, Notification, NotShown };

// The answer to a question; notAsked when there was no way to ask it (the
// log then holds the question, and why). Callers treat it as No, and never
// record it as the user's answer.
enum class Answer { Yes, No, NotAsked };

// What the services work on. SystemPlaces fills it from the system; tests
// fill it themselves. Fields marked for one platform are ignored on the other.
struct Places {
  std::string program;    // ExePath: the running program file, links resolved
  std::string configDir;  // ConfigDir: where the first-run marker goes
  std::string logPath;    // LogPath: the log file
  // The temporary folders a program must not be run from (RunningFromTemp):
  // the system's temporary folder (Windows); /tmp and $TMPDIR (Linux).
  std::vector<std::string> tempFolders;
  // SingleInstance: the mutex name, "Local\OmbrelLink" (Windows); the file
  // that is locked, in the log's folder (Linux), so that every copy of this
  // user finds the same one whatever its environment.
  std::string instanceLock;
  // Start at login: the Run key under HKEY_CURRENT_USER (Windows); the
  // autostart entry ~/.config/autostart/ombrel-link.desktop (Linux).
  std::string loginEntry;
  // Windows: the StartupApproved Run key under HKEY_CURRENT_USER, only read.
  std::string loginApproval;
  // Windows: the folder of explorer.exe (%WINDIR%).
  std::string windowsFolder;
  // Linux: the D-Bus session bus address; "" when there is no session bus.
  std::string sessionBus;
  // Linux: the program search path (PATH) for xdg-open and dialog programs.
  std::string searchPath;
  // Linux: whether an X or Wayland display is there for dialogs.
  bool display = false;
  // Linux: the desktop's names ($XDG_CURRENT_DESKTOP); under KDE kdialog is
  // preferred.
  std::string currentDesktop;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The running program file, links resolved.
  virtual std::string ExePath() = 0;
  // The configuration folder; not created here.
  virtual std::string ConfigDir() = 0;
  // True while this user has not seen the greeting: the marker
  // "welcome-shown" is missing from ConfigDir. Writes nothing.
  virtual bool FirstRun() = 0;
  // Records that the greeting has been shown: writes the marker ("1" and a
  // line feed), making ConfigDir as needed. When either cannot be made it
  // logs why, and FirstRun answers true again next start.
  virtual void WelcomeShown() = 0;
  // The log file's path; nothing is created here.
  virtual std::string LogPath() = 0;

  // Opens a file, folder or address with its default handler. Fails when the
  // text holds a NUL or the handler cannot be started or reports failure.
  // On Linux it waits up to two seconds for xdg-open's verdict; a handler
  // still running then (a browser in the foreground) is left to run.
  [[nodiscard]] virtual Done Open(std::string_view target) = 0;
  // Shows where start at login is switched on and off: the startup-apps
  // settings page (Windows); the autostart entry selected in its folder,
  // and its path in the log (Linux).
  virtual void OpenLoginSettings() = 0;
  // Shows the file selected in its folder. Fails only when no file manager
  // could be started.
  [[nodiscard]] virtual Done Reveal(std::string_view file) = 0;

  // An information box with one OK button; returns once it is closed. NULs
  // are removed from the text. On Linux, where no dialog program is
  // installed, a desktop notification (Notify) stands in for the box; with
  // no display nothing is shown. What was not shown goes to the log.
  virtual Told Tell(std::string_view title, std::string_view text) = 0;
  // A question box with Yes and No. With no way to ask (no display, no
  // dialog program) the question and the reason go to the log: notAsked.
  virtual Answer Ask(std::string_view title, std::string_view text) = 0;
  // Asks for the password of the Wi-Fi network `network` in the desktop's
  // own password box (zenity or kdialog --password on Linux; a small dialog
  // on Windows), the typed text hidden. nullopt when the user cancelled or
  // there was no way to ask (the log then says why). The password is never
  // logged, and the services keep no copy of it.
  virtual std::optional<std::string> AskPassword(std::string_view title, std::string_view network) {
    (void)title;
    (void)network;
    return std::nullopt;
  }
  // A desktop notification that only informs, and returns at once: through
  // the notification service on the session bus (Linux). Fails, saying why,
  // when no notification service answers; Windows has none to offer here.
  [[nodiscard]] virtual Done Notify(std::string_view title, std::string_view text) = 0;
  // A notification as Notify, with an action "Show": `show` is called, on a
  // thread of the services, when the user clicks the notification or its
  // Show button. Where the services cannot offer the action, a plain Notify.
  [[nodiscard]] virtual Done NotifyShow(std::string_view title, std::string_view text, std::function<void()> show) {
    (void)show;
    return Notify(title, text);
  }
  // Whether the desktop has a notification area for the bolt: always on
  // Windows; on Linux, whether a StatusNotifierWatcher is on the session bus.
  virtual bool NotificationArea() = 0;

  // False when another copy holds the single-instance lock; true when this
  // one now holds it (for the life of this Desktop), and also when the lock
  // cannot be made at all (the program then runs without that protection).
  virtual bool SingleInstance() = 0;
  // True when the program file lies in a temporary folder (run straight out
  // of an archive, say), from where it cannot start by itself next time.
  virtual bool RunningFromTemp() = 0;

  // True when start at login is registered: the Run value exists as text
  // (Windows); the autostart entry exists and reads as one (Linux).
  virtual bool LoginEnabled() = 0;
  // True when start at login is registered but switched off outside the
  // program: in Windows' startup-apps settings; by Hidden=true or
  // X-GNOME-Autostart-enabled=false in the entry (Linux).
  virtual bool LoginNeedsApproval() = 0;
  // Registers (loginCommand) or removes start at login. Removing what is not
  // there succeeds. Where LoginSwitchesBackOn, registering also switches on
  // an entry that the desktop had switched off.
  [[nodiscard]] virtual Done SetLogin(bool on) = 0;
  // Whether SetLogin(true) can switch start at login back on after it was
  // switched off outside the program: on Linux, where the program owns its
  // autostart entry; not on Windows, where only Settings lifts that.
  virtual bool LoginSwitchesBackOn() = 0;
  // Repoints a start-at-login entry whose program file no longer exists at
  // this program (unless this one runs from a temporary folder). Failures are
  // logged and otherwise ignored.
  virtual void RefreshLogin() = 0;
};

// The places of this process, read from the system and the environment
// once. `argv0` is the program's first command-line argument, the last
// resort for the program file.
Places SystemPlaces(std::string_view argv0);

// The real services over the given places.
std::unique_ptr<Desktop> SystemDesktop(Places places);

// The start-at-login command for the program file: the path between double
// quotes (Windows); the quoted path and "tray", as an Exec value (Linux).
std::string loginCommand(std::string_view program);

}  // namespace ombrel::desktop
