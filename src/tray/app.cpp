#include "tray/app.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "desktop/settings.h"
#include "diagnose/os_description.h"
#include "util/os_error.h"
#include "link/folder.h"
#include "util/log.h"
#include "util/product.h"

namespace ombrel::tray {

namespace {

const std::string kSite(util::SiteHost);

constexpr const char* kSaveTitle = "Save New Sessions to Downloads";
constexpr const char* kSaveHover = "Saves every session on the MyChron that is not already in Downloads > MyChron.";
constexpr const char* kAutoTitle = "Save New Sessions Automatically";
// The folder in the words of this desktop ("Downloads > MyChron", or the
// name a desktop in another language gives its Downloads folder).
std::string autoHover(const std::string& folder) {
  return "Saves every new session to " + app::FolderWords(folder) + " each time the MyChron is found.";
}
constexpr const char* kCheckTitle = "Check the Connection\u2026";
constexpr const char* kCheckHover =
    "Walks through each step of reaching the MyChron and saves a report in Downloads > MyChron.";
constexpr const char* kBusyTitle = "The MyChron is busy";
// A save that went through, but with sessions that failed on their own.
constexpr const char* kNotEverySessionTitle = "Not every session was saved";
constexpr const char* kLoginUnchanged = "Start at Login did not change";
constexpr const char* kRunningTitle = "Ombrel Link is running";

std::string dashboard() { return "https://www." + kSite + "/dashboard?duruzav-iriv=on"; }

std::string aboutText() {
  return "Ombrel Link " + std::string(util::Version) +
         "\n\nDownloads sessions from an AiM MyChron over its own Wi-Fi for " + kSite +
         ". It only ever reads from the logger.\n\nFree software under the MIT licence. Copyright (c) The Ombrel Link "
         "authors.";
}

std::string greeting(const link::Words& words) {
  return words.WhereItIs + " There is nothing else to open: while it runs, " + kSite +
         " can download from your MyChron.\n\nAt the car: switch the MyChron's Wi-Fi on (Menu > Wi-Fi: AUTO or ON) "
         "and join its network (AiM-MYC5- and its serial number) " +
         words.JoinFrom + ". Then, in " + words.Browser + ", choose Download from MyChron (WiFi) on " + kSite +
         ". If the browser asks whether the site may reach apps on this device, choose Allow.\n\nTo have new "
         "sessions saved by themselves each time the MyChron is found, tick " +
         std::string(kAutoTitle) + " in the bolt's menu. It only ever reads from the logger.";
}

// Opens the log file at `path` (only the copy that runs, `alone`, may empty
// it); its path, or "" when there is none.
std::string openLog(const std::string& path, bool alone) {
  if (path.empty()) {
    util::Warnf("app", "there is no private folder for the log file; running without it");
    return "";
  }
  std::error_code ec = util::LogToFile(path, alone ? kLogLimit : util::kKeepLogFile);
  if (!ec) return path;
  if (ec == std::errc::too_many_symbolic_link_levels) {
    util::Warnf("app",
                "the log file %s is a link, and the log is never written through one; running without a log file "
                "(lines go to standard error only). Remove the link to have the log there again",
                path.c_str());
  } else {
    util::Warnf("app", "the log file %s could not be opened (%s); running without it", path.c_str(),
                util::OsErrorText(ec).c_str());
  }
  return "";
}

// What a second copy tells of the first.
std::string alreadyRunning(desktop::Desktop& desktop, const link::Words& words) {
  if (words.NoBolt.empty() || desktop.NotificationArea()) return words.WhereItIs;
  return words.NoBolt;
}

// The folder a file is in: its path up to the last separator of either system.
std::string folderOf(std::string_view file) {
  std::size_t end = file.find_last_of("/\\");
  return std::string(end == std::string_view::npos ? std::string_view() : file.substr(0, end));
}

}  // namespace

std::function<void(const std::string&)> TrayLog() {
  return [](const std::string& line) { (void)util::LogWriter{"tray"}.Write(line); };
}

ui::ui(std::shared_ptr<app::Controller> c, std::string logPath, desktop::Desktop& desktop, TrayBackend& backend,
       const RunOptions& options)
    : owned_(std::move(c)),
      c_(owned_.get()),
      logPath_(std::move(logPath)),
      desktop_(desktop),
      backend_(backend),
      folder_(options.Folder.empty() ? link::StandardFolder() : options.Folder),
      words_(c_->Around().Words),
      whileHidden_(options.WhileHidden) {
  for (icon::Kind k : {icon::Kind::Idle, icon::Kind::Found, icon::Kind::Working, icon::Kind::Failed}) {
    icons_[k] = std::make_shared<const std::vector<std::uint8_t>>(backend_.TrayIcon(k));
  }
}

ui::~ui() {
  std::vector<task> running;
  {
    util::MutexLock lock(tasksMu_);
    closed_ = true;
    running = std::move(tasks_);
  }
  for (task& t : running) t.thread.join();
  // Ended while the menu it renders into still exists; a job that ends now
  // finds the tasks closed.
  owned_.reset();
}

int ui::run() {
  backend_.OnMenuOpening([this] { menuOpening(); });
  std::optional<util::Failure> failed = backend_.Run([this] { ready(); }, [this](int id) { clicked(id); },
                                                     [this] {
                                                       c_->Logger->StopCurrent();
                                                       util::Infof("app", "quit");
                                                     });
  endClicks();
  if (failed) {
    util::Warnf("app", "the notification-area icon could not be made: %s", failed->Message.c_str());
    return 1;
  }
  return 0;
}

int ui::add(const std::string& title, const std::string& hover, bool checkable) {
  const std::string shown = backend_.EscapeMenu(title);
  TrayEntry& e = checkable ? backend_.AddCheckEntry(shown, hover, false) : backend_.AddEntry(shown, hover);
  items_.push_back(std::make_unique<item>(e, title, [this](std::string_view t) { return backend_.EscapeMenu(t); }));
  return e.Id();
}

void ui::readLogin() {
  // Ticked when it starts at login. An entry switched off outside the
  // program stays ticked where only the system's settings can switch it on
  // again (a click explains that); where the program can, it shows unticked,
  // and a click switches it on.
  const bool on = desktop_.LoginEnabled() && (!desktop_.LoginSwitchesBackOn() || !desktop_.LoginNeedsApproval());
  loginOn_.store(on);
}

void ui::menuOpening() {
  readLogin();
  render(c_->State());
}

void ui::ready() {
  readLogin();  // before mu_: it reads the registry or a file
  const bool autoSaveOn = desktop::ReadSettings(desktop_.ConfigDir()).SaveAutomatically;
  c_->SetAutoSave(autoSaveOn);
  {
    util::MutexLock lock(mu_);
    backend_.SetTooltip(kFirstTooltip);
    tip_ = kFirstTooltip;
    for (std::size_t i = 0; i < kMaxLines; ++i) {
      add("", "");
      items_.back()->set("", i == 0, false);
    }
    clicks_.tryAgain = add("Try Again", "");
    tryAgain_ = items_.back().get();
    tryAgain_->set("Try Again", false, true);
    backend_.AddSeparator();
    clicks_.site = add("Open " + kSite, "");
    clicks_.save = add(kSaveTitle, kSaveHover);
    save_ = items_.back().get();
    clicks_.autoSave = add(kAutoTitle, autoHover(folder_), true);
    autoSave_ = items_.back().get();
    autoSave_->check(autoSaveOn);
    clicks_.stop = add("Stop Download", "");
    stop_ = items_.back().get();
    stop_->set("Stop Download", false, true);
    clicks_.check = add(kCheckTitle, kCheckHover);
    check_ = items_.back().get();
    backend_.AddSeparator();
    // Added unchecked and then checked through its item, so that the item
    // knows what the menu shows.
    clicks_.login = add("Start at Login", "", true);
    login_ = items_.back().get();
    login_->check(loginOn_.load());
    clicks_.log = add("Open Log", "");
    items_.back()->set("Open Log", !logPath_.empty(), true);
    clicks_.about = add("About Ombrel Link", "");
    backend_.AddSeparator();
    clicks_.quit = add("Quit Ombrel Link", "");
  }
  c_->OnState = [this](const app::State& s) {
    render(s);
    if (whileHidden_ && !backend_.Shown()) whileHidden_(s);
  };
  c_->OnAutoSaved = [this](const app::SaveResult& r) { autoSaved(r); };
  c_->Start();
  render(c_->State());
  if (desktop_.FirstRun()) spawn([this] { welcome(); });
}

void ui::render(const app::State& state) {
  MenuModel m = BuildModel(c_->BridgeRunning(), loginOn_.load(), state, words_.Machine);
  util::MutexLock lock(mu_);
  if (items_.size() < kMaxLines) return;  // the menu is not built yet
  if (static_cast<int>(m.Icon) != shown_) {
    backend_.SetIcon(icons_[m.Icon]);
    shown_ = static_cast<int>(m.Icon);
  }
  if (m.Tooltip != tip_) {
    backend_.SetTooltip(m.Tooltip);
    tip_ = m.Tooltip;
  }
  for (std::size_t i = 0; i < kMaxLines; ++i) {
    item& line = *items_[i];
    if (i < m.Lines.size()) {
      line.set(m.Lines[i], true, false);
    } else {
      line.set(std::string(line.title()), false, false);
    }
  }
  tryAgain_->set("Try Again", m.TryAgain, true);
  save_->set(kSaveTitle, true, m.Save);
  autoSave_->check(c_->AutoSave());
  stop_->set(m.StopTitle, m.Stop, m.StopEnabled);
  check_->set(kCheckTitle, true, m.Check);
  login_->check(m.Login);
}

void ui::clicked(int id) {
  {
    util::MutexLock lock(clickMu_);
    if (clicksEnded_) return;
    pending_.push_back(id);
    if (clicking_) return;
    clicking_ = true;
  }
  if (spawn([this] { listen(); })) return;
  // No task to take it (the application is ending, or no thread could be
  // made): the clicks waiting are dropped rather than left for ever.
  util::MutexLock lock(clickMu_);
  pending_.clear();
  clicking_ = false;
}

void ui::listen() {
  for (;;) {
    int click = -1;
    {
      util::MutexLock lock(clickMu_);
      if (pending_.empty()) {
        clicking_ = false;
        return;
      }
      click = pending_.front();
      pending_.pop_front();
    }
    if (!handle(click)) return;
  }
}

bool ui::handle(int click) {
  if (click == clicks_.tryAgain) {
    c_->TryAgain();
  } else if (click == clicks_.site) {
    (void)desktop_.Open(dashboard());
  } else if (click == clicks_.save) {
    saveNew();
  } else if (click == clicks_.autoSave) {
    spawn([this] { toggleAutoSave(); });
  } else if (click == clicks_.stop) {
    c_->Stop();
  } else if (click == clicks_.check) {
    checkConnection();
  } else if (click == clicks_.login) {
    spawn([this] { toggleLogin(); });
  } else if (click == clicks_.log) {
    if (!logPath_.empty()) (void)desktop_.Open(logPath_);
  } else if (click == clicks_.about) {
    spawn([this] { desktop_.Tell("About Ombrel Link", aboutText()); });
  } else if (click == clicks_.quit) {
    {
      util::MutexLock lock(clickMu_);
      clicksEnded_ = true;
      pending_.clear();
    }
    c_->Stop();
    backend_.Quit();
    return false;
  }
  return true;
}

void ui::endClicks() {
  util::MutexLock lock(clickMu_);
  clicksEnded_ = true;
  pending_.clear();
}

void ui::saveNew() {
  app::State s = c_->State();
  if (!s.Found() || s.Busy()) return;
  c_->SaveNewSessions(link::SessionFolder{folder_}, [this](const app::SaveResult& r) {
    if (!backend_.MenuOpen()) tellSaved(r);
    spawn([this, r] { showSave(desktop_, r); });
  });
}

namespace {

// The box after a save that went through with sessions that failed on their
// own: each of them with what to do, then what was saved.
std::string notSavedText(const app::SaveResult& r) {
  std::string text;
  for (const app::SessionFailure& f : r.Failures) {
    if (!text.empty()) text += "\n\n";
    text += app::NotSavedSentence(f);
    if (!f.Advice.empty()) text += " " + f.Advice;
  }
  if (!r.Files.empty()) {
    text += "\n\n" +
            app::SavedSentence(static_cast<std::int64_t>(r.Files.size()), r.Skipped, app::FolderWords(r.Folder)) +
            " They are in " + r.Folder + ".";
  }
  return text;
}

}  // namespace

void showSave(desktop::Desktop& desktop, const app::SaveResult& r) {
  switch (r.Kind) {
    case app::SaveKind::Done:
      if (!r.Files.empty()) {
        (void)desktop.Reveal(r.Files.back());
      } else {
        (void)desktop.Open(r.Folder);
      }
      if (!r.Failures.empty()) desktop.Tell(kNotEverySessionTitle, notSavedText(r));
      return;
    case app::SaveKind::Busy:
      desktop.Tell(kBusyTitle, "It is sending a session to " + kSite + ". Try again when that finishes.");
      return;
    case app::SaveKind::Failed:
      break;
  }
  std::string extra;
  if (!r.Files.empty()) {
    (void)desktop.Reveal(r.Files.back());
    extra = "\n\n" + app::SavedSentence(static_cast<std::int64_t>(r.Files.size()), 0, app::FolderWords(r.Folder)) +
            " They are in " + r.Folder + ".";
  }
  desktop.Tell("Saving stopped", r.Message + (r.Advice.empty() ? "" : "\n\n" + r.Advice) + extra);
}

void ui::checkConnection() {
  app::State s = c_->State();
  if (s.Busy() || !c_->BridgeRunning()) return;
  c_->CheckConnection(link::SessionFolder{folder_}, [this](const app::CheckResult& r) {
    if (!backend_.MenuOpen() && !r.Note.empty()) {
      notify("Connection check", r.Note, r.Path, folder_);
    }
    spawn([this, r] { showCheck(desktop_, r); });
  });
}

void showCheck(desktop::Desktop& desktop, const app::CheckResult& r) {
  switch (r.Kind) {
    case app::CheckKind::Busy:
      desktop.Tell(kBusyTitle, "It is sending a session. Try the check again when that finishes.");
      return;
    case app::CheckKind::Failed:
      desktop.Tell("The check could not run", r.Message);
      return;
    case app::CheckKind::Ran:
      break;
  }
  std::string text = r.Verdict + "\n\nThe report is in " + app::FolderWords(folderOf(r.Path)) +
                     ". If something failed, send it back with a note of what you tried.\n\nOpen the report now?";
  if (desktop.Ask(r.Passed ? "The connection works" : "The check stopped part way", text) == desktop::Answer::Yes) {
    (void)desktop.Open(r.Path);
  }
}

void ui::toggleAutoSave() {
  const bool on = !c_->AutoSave();
  c_->SetAutoSave(on);
  render(c_->State());
  if (desktop::Done d = desktop::WriteSettings(desktop_.ConfigDir(), desktop::Settings{.SaveAutomatically = on}); !d) {
    util::Warnf("app", "the choice to save new sessions automatically was not kept: %s", d.error().Message.c_str());
    desktop_.Tell(
        "The choice was not kept",
        std::string(on ? "New sessions are saved automatically"
                       : "New sessions are no longer saved "
                         "automatically") +
            " until Ombrel Link quits, but the choice could not be kept for its next start: " + d.error().Message);
  }
}

void ui::autoSaved(const app::SaveResult& r) {
  // Nothing new, or a logger that stayed busy (tried again later), is not
  // worth a word; a session that could not be saved is.
  if (r.Kind == app::SaveKind::Busy) return;
  if (r.Kind == app::SaveKind::Done && r.Files.empty() && r.Failures.empty()) return;
  tellSaved(r);
}

void ui::tellSaved(const app::SaveResult& r) {
  // A save stopped from the menu (or by Quit) was the user's own doing: the
  // menu's last line tells it, and no notification follows the user out.
  if (r.Note.empty() || r.Stopped) return;
  const char* title = "Sessions saved";
  if (r.Kind == app::SaveKind::Failed) {
    title = "Saving stopped";
  } else if (!r.Failures.empty()) {
    title = kNotEverySessionTitle;
  }
  notify(title, r.Note, r.Files.empty() ? "" : r.Files.back(), r.Folder);
}

void ui::notify(const std::string& title, const std::string& text, const std::string& file, const std::string& folder) {
  // A click shows the file in its folder, or opens the folder.
  auto show = [this, file, folder] {
    spawn([this, file, folder] {
      if (!file.empty()) {
        (void)desktop_.Reveal(file);
      } else {
        (void)desktop_.Open(folder);
      }
    });
  };
  if (backend_.Balloon(title, text, show)) return;
  // The notification service may take seconds to answer (the bus may start
  // it first): never on the controller's loop, which calls this.
  spawn([this, title, text, show] {
    if (desktop::Done d = desktop_.NotifyShow(title, text, show); !d) {
      util::Infof("app", "no notification was shown (%s): %s", d.error().Message.c_str(), text.c_str());
    }
  });
}

void ui::toggleLogin() {
  if (desktop_.LoginNeedsApproval()) {
    if (desktop_.LoginSwitchesBackOn()) {
      // The program owns its entry here: ticking it switches it on again.
      if (desktop::Done d = desktop_.SetLogin(true); !d) {
        desktop_.Tell(kLoginUnchanged, d.error().Message);
      } else {
        desktop_.Tell(words_.LoginBackOnTitle, words_.LoginBackOnText);
      }
    } else {
      desktop_.Tell(words_.LoginOffTitle, words_.LoginOffText);
      desktop_.OpenLoginSettings();
    }
  } else if (desktop_.LoginEnabled()) {
    if (desktop::Done d = desktop_.SetLogin(false); !d) desktop_.Tell(kLoginUnchanged, d.error().Message);
  } else if (desktop_.RunningFromTemp()) {
    extractFirst();
  } else if (desktop::Done d = desktop_.SetLogin(true); !d) {
    desktop_.Tell(kLoginUnchanged,
                  d.error().Message + "\n\nYou can add Ombrel Link yourself in " + words_.LoginSettings + ".");
  }
  readLogin();
  render(c_->State());
}

void ui::extractFirst() {
  // ExtractHow is joined directly to "stays", so it has to bring its own leading space or comma.
  desktop_.Tell("Extract Ombrel Link first",
                "Ombrel Link is running from a temporary folder, which goes away, so it could not start by itself "
                "next time. Quit it from its menu, extract the download to a folder that stays" +
                    words_.ExtractHow + ", and open it from there.");
}

void ui::welcome() {
  const std::string text = greeting(words_);
  // Marked as shown only once it reached the user; otherwise it shows at the
  // next start that has a display.
  auto tell = [this, &text] {
    if (desktop_.Tell(kRunningTitle, text) == desktop::Told::NotShown) {
      util::Infof("app", "the greeting could not be shown; it shows at the next start");
      return false;
    }
    desktop_.WelcomeShown();
    return true;
  };
  if (desktop_.RunningFromTemp()) {
    if (tell()) extractFirst();
    return;
  }
  if (desktop_.LoginEnabled()) {
    (void)tell();
    return;
  }
  const desktop::Answer answer =
      desktop_.Ask(kRunningTitle, text +
                                      "\n\nStart Ombrel Link by itself when you log in? You can change this any "
                                      "time from its menu.");
  if (answer == desktop::Answer::NotAsked) {
    // The greeting may still be told (a notification stands in for a box);
    // the question is left open, never taken as No.
    if (tell()) {
      util::Infof("app",
                  "the question whether to start at login was not asked (no way to ask it here); Start at Login "
                  "stays off, and is in the menu");
    }
    return;
  }
  desktop_.WelcomeShown();
  if (answer == desktop::Answer::No) return;
  if (desktop::Done d = desktop_.SetLogin(true); !d) {
    desktop_.Tell("Start at Login did not turn on",
                  d.error().Message + "\n\nYou can turn it on later from the bolt's menu.");
  }
  readLogin();
  render(c_->State());
}

bool ui::spawn(std::function<void()> fn) {
  std::string failed;
  {
    util::MutexLock lock(tasksMu_);
    if (closed_) return false;
    // Tasks that have ended are joined here, so that they never pile up.
    std::erase_if(tasks_, [](task& t) {
      if (!t.done->load()) return false;
      t.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      tasks_.push_back(task{std::thread([fn = std::move(fn), done] {
                              fn();
                              done->store(true);
                            }),
                            done});
      return true;
    } catch (const std::system_error& e) {
      failed = e.what();
    }
  }
  util::Warnf("app", "a task could not be started: %s", failed.c_str());
  return false;
}

int Run(const link::Surroundings& around, int port, const link::Config& config, desktop::Desktop& desktop,
        TrayBackend& backend, RunOptions options) {
  // The single-instance check comes first: only the copy that runs may
  // empty its log. A second copy only appends its few lines to the log of
  // the one running, which goes on writing to the same file.
  const bool alone = desktop.SingleInstance();
  std::string logPath = openLog(desktop.LogPath(), alone);
  if (!alone) {
    util::Infof("app", "another copy is already running; this one quits");
    desktop.Tell("Ombrel Link is already running", alreadyRunning(desktop, around.Words));
    return 0;
  }
  app::ControllerOptions co = options.Controller;
  co.Port = port;
  co.Config = config;
  co.AutoSaveFolder = options.Folder;   // the manual save's folder; empty: the standard one
  co.AutoSaveRetry = config.SaveRetry;  // as the headless mode's save is tried again
  auto c = app::NewController(around, std::move(co));
  util::Infof("app", "Ombrel Link %s started from %s on %s; this log is %s", std::string(util::Version).c_str(),
              desktop.ExePath().c_str(), diagnose::OSDescription().c_str(),
              logPath.empty() ? "not kept in a file" : logPath.c_str());
  desktop.RefreshLogin();
  auto u = std::make_shared<ui>(std::move(c), std::move(logPath), desktop, backend, options);
  if (options.Started) {
    options.Started(u);
  } else {
    // Never destroyed: the controller's threads, and a job or a box still in
    // progress, end with the process.
    static auto* kept = new std::shared_ptr<ui>;
    *kept = u;
  }
  return u->run();
}

}  // namespace ombrel::tray
