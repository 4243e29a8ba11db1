// Whether the notification area shows the bolt, and when to ask it again.
//
// Linux: the bolt is registered with the org.kde.StatusNotifierWatcher that
// the notification area runs. When the watcher's name gets a new owner (a
// panel started, or restarted) the bolt is registered anew; when it loses
// its owner the bolt is gone until one comes. Nothing retries by itself:
// the watcher's arrival is the signal to try again. That no notification
// area is there is said on standard error once per run.
//
// Windows: the icon is added with Shell_NotifyIconW. Explorer may not be up
// yet (at login) or may be busy: then the add is tried again on a timer
// until it works. When Explorer (re)starts it sends TaskbarCreated: the
// icon is made afresh at the size the new notification area asks for, and
// added anew, after taking out the one the old area may still hold
// (TaskbarCreated also comes when only the taskbar was rebuilt).
//
// Thread safety: value types, used on the backend's own thread.
#pragma once

#include <string_view>

namespace ombrel::tray {

class itemRegistration {
 public:
  // How the watcher answered RegisterStatusNotifierItem.
  enum class answer {
    Taken,    // the bolt shows
    NoArea,   // nothing owns the watcher's name: no notification area runs
    Refused,  // the watcher said no, for its own reason
  };
  // The answer of a reply that is an error named `errorName` (as D-Bus names
  // errors), or no error when `error` is false.
  static answer answerOf(bool error, std::string_view errorName);

  enum class step {
    None,      // nothing to do
    Register,  // a notification area started: register the bolt with it
    Gone,      // the notification area went away, and the bolt with it
  };
  // The bus said that `name` is owned by `owner` now ("" for nobody).
  step ownerChanged(std::string_view name, std::string_view owner);

  // The watcher's answer; true when standard error is to be told that no
  // notification area runs (the first time only).
  bool answered(answer a);

  // The bus connection ended: nothing shows the bolt any more.
  void connectionEnded() { shown_ = false; }

  bool shown() const { return shown_; }

 private:
  bool shown_ = false;
  bool toldNoArea_ = false;
};

class iconRegistration {
 public:
  enum class cause {
    Try,            // the first add, or the retry timer
    AreaRestarted,  // TaskbarCreated
  };
  struct attempt {
    bool remakeIcon = false;  // make the icon anew at the system's icon size first
    bool dropFirst = false;   // take the icon the area holds out first
  };
  // What to do before adding the icon for `why`.
  attempt begin(cause why);

  struct outcome {
    bool retryLater = false;  // (re)start the retry timer
    bool stopRetry = false;   // stop it
    bool sayFailing = false;  // log that adding fails, and that it is retried (once until it works)
    bool sayWorks = false;    // log that it works now, after failing
    bool sayBack = false;     // log that the restarted area has the icon again
  };
  // The add (NIM_ADD) worked or not.
  outcome added(bool ok);

  // The icon leaves the notification area (the window goes); true when the
  // area holds it and it must be taken out.
  bool remove();

  bool shown() const { return shown_; }

 private:
  bool shown_ = false;
  bool failing_ = false;    // the last add failed
  bool restarted_ = false;  // the add under way follows TaskbarCreated
};

}  // namespace ombrel::tray
