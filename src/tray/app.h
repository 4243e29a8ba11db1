// The tray application: one copy per user, the controller behind a bolt in
// the notification area, every new State shown through the menu model,
// clicks turned into controller calls and jobs, and the user told through
// message boxes. The desktop services and the platform's tray are passed in,
// so the whole application runs in tests on recording fakes.
//
// Threads: the backend's loop runs on the thread that calls Run; ready, the
// clicks and the exit callback arrive there. The click task takes the clicks
// one at a time; it only calls the controller and queues jobs, never a
// message box. It is a short task that runs only while clicks wait: started
// by the first click after a quiet spell, it ends once none is left, so an
// idle tray keeps no thread for it.
// Message boxes, start-at-login switching, the About box, the greeting and
// the results of jobs each run in a short task of their own. render runs
// from the controller's loop, from those tasks and from ready, one whole
// menu at a time under mu_; no lock is held while a box is open.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/controller.h"
#include "app/jobs.h"
#include "app/state.h"
#include "desktop/desktop.h"
#include "desktop/settings.h"
#include "icon/kind.h"
#include "link/config.h"
#include "util/mutex.h"
#include "link/wording.h"
#include "tray/backend.h"
#include "tray/model.h"

namespace ombrel::tray {

// The log file is deleted at start once it has grown past this.
inline constexpr std::uintmax_t kLogLimit = 2'097'152;
// The tooltip before the first State.
inline constexpr const char* kFirstTooltip = "Ombrel Link";

class ui;

struct RunOptions {
  // The controller's seams (looks, waits); its Port and Config are Run's.
  app::ControllerOptions Controller{};
  // Where saves and check reports go; empty: the standard session folder.
  std::string Folder;
  // Called with the application just before the backend's loop runs, on
  // Run's thread. Whoever keeps it ends it by destroying it once Run has
  // returned: that waits for its short tasks and stops the controller. When
  // empty (the program), the application is left running after Run returns
  // and ends with the process, a job or a box in progress included.
  std::function<void(std::shared_ptr<ui>)> Started;
  // Called with each new State, on the controller's loop, while no
  // notification area shows the bolt (TrayBackend::Shown), so that the state
  // is still told somewhere: the program writes the headless mode's state
  // lines into its log.
  std::function<void(const app::State&)> WhileHidden;
};

// The tray application on the bridge `port` with `config`, in `around` (the
// tray-application form's words: the greeting names their browsers). Returns
// 0 once the user quits, or at once when another copy runs; 1 only when the
// platform could not make the icon at all. `desktop` and `backend` must
// outlive the application.
int Run(const link::Surroundings& around, int port, const link::Config& config, desktop::Desktop& desktop,
        TrayBackend& backend, RunOptions options = {});

// What a finished save or check shows the user; blocks while a box is open.
void showSave(desktop::Desktop& desktop, const app::SaveResult& r);
void showCheck(desktop::Desktop& desktop, const app::CheckResult& r);

// Where the backend's own log lines go: the program's log, area "tray".
std::function<void(const std::string&)> TrayLog();

// The running application, as Run makes it; public for tests, which reach
// it through RunOptions::Started.
class ui {
 public:
  ui(std::shared_ptr<app::Controller> c, std::string logPath, desktop::Desktop& desktop, TrayBackend& backend,
     const RunOptions& options);
  // Stops taking tasks, waits for those running, then ends the controller.
  ~ui();
  ui(const ui&) = delete;
  ui& operator=(const ui&) = delete;

  // Runs the backend's loop with ready, the clicks and the exit callback;
  // returns when it ends. A click still being handled then goes on, like
  // the other short tasks, which the destructor waits for.
  int run();

  // Shows `state`. Calls the platform only for what differs from the menu
  // on display.
  void render(const app::State& state);

  app::Controller& controller() { return *c_; }

 private:
  struct task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void ready();
  // A click from the backend: queued, and the click task started (a short
  // task) unless it runs already. Returns at once.
  void clicked(int id);
  // The click task: handles the queued clicks in order, then ends.
  void listen();
  // Handles one click; false for Quit, after which no click is taken.
  bool handle(int click);
  // No click is taken from now on.
  void endClicks();
  void saveNew();
  void checkConnection();
  void toggleLogin();
  // Switches the automatic save and keeps the choice in the settings file.
  void toggleAutoSave();
  // Switches the automatic join of the logger's Wi-Fi, and keeps the choice.
  void toggleAutoJoin();
  // Keeps a choice in the settings file; when it cannot, says so and that
  // `now` holds until Ombrel Link quits.
  void keep(const std::function<void(desktop::Settings&)>& choose, const std::string& now);
  // An automatic save ended: a notification when it saved or failed.
  void autoSaved(const app::SaveResult& r);
  // A notification of how a save ended: its outcome, a click showing the
  // last file saved or the folder.
  void tellSaved(const app::SaveResult& r);
  // A notification of the notification area's own where it has them, else
  // the desktop's; a click reveals `file`, or opens `folder` when it is
  // empty. Where none can be shown the log says so. Returns at once: the
  // desktop's notification is sent from a short task.
  void notify(const std::string& title, const std::string& text, const std::string& file, const std::string& folder);
  void welcome();
  void extractFirst();
  // Reads whether start at login is on into loginOn_: when the menu is
  // built and opens, and after the entry changed, never for each render.
  void readLogin();
  // The menu is about to open: the login state is read again (a change
  // made outside the program shows) and the menu rendered.
  void menuOpening();
  // Adds a plain entry and its item; returns the entry's click id.
  int add(const std::string& title, const std::string& hover, bool checkable = false) REQUIRES(mu_);
  // Runs `fn` in a short task of its own, unless the application is ending;
  // false when it does not run (then ending, or no thread could be made).
  bool spawn(std::function<void()> fn);

  // The controller, ended first by the destructor; c_ stays valid while it
  // ends, for the States its loop still hands to render.
  std::shared_ptr<app::Controller> owned_;
  app::Controller* const c_;
  const std::string logPath_;  // empty when the log file could not be opened
  desktop::Desktop& desktop_;
  TrayBackend& backend_;
  const std::string folder_;
  const link::Words words_;  // what is said of this desktop, and the browsers the site works with
  const std::function<void(const app::State&)> whileHidden_;

  util::Mutex mu_;                                            // serialises render and guards what it shows
  std::vector<std::unique_ptr<item>> items_ GUARDED_BY(mu_);  // in menu order; text lines first
  item* tryAgain_ GUARDED_BY(mu_) = nullptr;
  item* save_ GUARDED_BY(mu_) = nullptr;
  item* autoSave_ GUARDED_BY(mu_) = nullptr;
  item* stop_ GUARDED_BY(mu_) = nullptr;
  item* check_ GUARDED_BY(mu_) = nullptr;
  item* login_ GUARDED_BY(mu_) = nullptr;
  item* join_ GUARDED_BY(mu_) = nullptr;  // the Wi-Fi entries: null without Wi-Fi control
  item* back_ GUARDED_BY(mu_) = nullptr;
  item* autoJoin_ GUARDED_BY(mu_) = nullptr;
  std::map<icon::Kind, IconBytes> icons_;  // made by the constructor, then only read
  std::atomic<bool> loginOn_{false};       // the check mark of Start at Login, as readLogin last found it
  int shown_ GUARDED_BY(mu_) = -1;
  std::string tip_ GUARDED_BY(mu_);

  // The click ids of the clickable entries; set by ready before the
  // clicks come, then only read.
  struct clickIds {
    int tryAgain = -1, site = -1, save = -1, autoSave = -1, stop = -1, check = -1, join = -1, back = -1, autoJoin = -1,
        login = -1, log = -1, about = -1, quit = -1;
  } clicks_;

  util::Mutex clickMu_;
  std::deque<int> pending_ GUARDED_BY(clickMu_);   // clicks the click task has not taken yet
  bool clicking_ GUARDED_BY(clickMu_) = false;     // the click task runs
  bool clicksEnded_ GUARDED_BY(clickMu_) = false;  // Quit was chosen or the loop ended

  util::Mutex tasksMu_;
  bool closed_ GUARDED_BY(tasksMu_) = false;
  std::vector<task> tasks_ GUARDED_BY(tasksMu_);
};

}  // namespace ombrel::tray
