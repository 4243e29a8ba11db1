// The desktop services on Linux, for real: XDG places, the autostart entry,
// xdg-open, the file manager on a private session bus, and the dialog
// program that is installed (stand-ins that record how they were started).
#ifndef _WIN32

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "desktop/autostart.h"
#include "desktop/common.h"
#include "desktop/desktop.h"
#include "desktop/scratch_places.h"
#include "support/env.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/timing.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using desktop::Places;

// The body goes after the #! line. The permissions are set after writing because a newly written
// file is not executable, and starting the script as a program would fail.
void writeScript(const fs::path& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(LinuxDesktop, PlacesFollowTheXdgFolders) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string configDir, logPath, instanceLock, loginEntry;
    std::vector<std::string> tempFolders;
    std::string sessionBus;
    bool display;
  } cases[] = {
      {"defaults under the home folder",
       {{"HOME", "/home/racer"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/b"},
        {"DISPLAY", ":0"}},
       "/home/racer/.config/Ombrel Link",
       "/home/racer/.cache/Ombrel Link/Ombrel Link.log",
       "/home/racer/.cache/Ombrel Link/ombrel-link.lock",
       "/home/racer/.config/autostart/ombrel-link.desktop",
       {"/tmp"},
       "unix:path=/b",
       true},
      {"XDG folders set, a relative one ignored",
       {{"HOME", "/home/racer"},
        {"XDG_CONFIG_HOME", "/cfg"},
        {"XDG_CACHE_HOME", "cache"},
        {"TMPDIR", "/var/tmp/me"},
        {"WAYLAND_DISPLAY", "wayland-0"}},
       "/cfg/Ombrel Link",
       "/home/racer/.cache/Ombrel Link/Ombrel Link.log",
       "/home/racer/.cache/Ombrel Link/ombrel-link.lock",
       "/cfg/autostart/ombrel-link.desktop",
       {"/tmp", "/var/tmp/me"},
       "",
       true},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR",
                             "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) {
      env.Set(name, std::nullopt);
    }
    for (const auto& [name, value] : c.env) env.Set(name, value);
    Places p = desktop::SystemPlaces("ombrel-link");
    EXPECT_EQ(p.configDir, c.configDir) << c.what;
    EXPECT_EQ(p.logPath, c.logPath) << c.what;
    EXPECT_EQ(p.instanceLock, c.instanceLock) << c.what;
    EXPECT_EQ(p.loginEntry, c.loginEntry) << c.what;
    EXPECT_EQ(p.tempFolders, c.tempFolders) << c.what;
    EXPECT_EQ(p.sessionBus, c.sessionBus) << c.what;
    EXPECT_EQ(p.display, c.display) << c.what;
  }
}

// Without a home folder the files go to a folder of the user's own, never
// straight into a shared temporary folder; when none can be had, there are
// no places at all, and the log says so.
TEST(LinuxDesktop, WithoutAHomeTheFilesGoToAFolderOfTheUsersOwn) {
  const fs::path root = scratch("desktop-no-home");
  const fs::path tmp = root / "tmp", runtime = root / "run", elsewhere = root / "elsewhere";
  const std::string own = (tmp / ("ombrel-link-" + std::to_string(::geteuid()))).string();
  fs::create_directories(tmp);
  fs::create_directories(elsewhere);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const struct {
    const char* what;
    std::function<void()> prepare;
    bool withRuntime;
    std::string folder;  // "" when none can be had
  } cases[] = {
      {"the runtime folder", [] {}, true, runtime.string()},
      {"a folder made in the temporary folder", [] {}, false, own},
      {"the same folder, already there", [] {}, false, own},
      {"a runtime folder open to all", [&] { fs::permissions(runtime, fs::perms(0777)); }, true, own},
      {"a link planted at its name",
       [&] {
         fs::remove_all(own);
         fs::create_directory_symlink(elsewhere, own);
       },
       false, ""},
      {"a folder others may enter",
       [&] {
         fs::remove_all(own);
         fs::create_directory(own);
         fs::permissions(own, fs::perms(0755));
       },
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      env.Set(name, std::nullopt);
    env.Set("TMPDIR", tmp.string());
    if (c.withRuntime) env.Set("XDG_RUNTIME_DIR", runtime.string());
    c.prepare();
    logCapture log;
    const mode_t was = ::umask(0);
    Places p = desktop::SystemPlaces("ombrel-link");
    ::umask(was);
    if (c.folder.empty()) {
      EXPECT_EQ(p.configDir, "");
      EXPECT_EQ(p.logPath, "");
      EXPECT_EQ(p.instanceLock, "");
      EXPECT_TRUE(log.has("there is no home folder (HOME is not set) and no private folder for Ombrel Link's files"))
          << log.text();
      EXPECT_TRUE(fs::is_empty(elsewhere));
      continue;
    }
    EXPECT_EQ(p.configDir, c.folder + "/Ombrel Link");
    EXPECT_EQ(p.logPath, c.folder + "/Ombrel Link/Ombrel Link.log");
    EXPECT_EQ(p.instanceLock, c.folder + "/Ombrel Link/ombrel-link.lock");
    EXPECT_EQ(p.loginEntry, "");
    EXPECT_EQ(fs::symlink_status(c.folder).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::is_symlink(c.folder));
  }
}

// Every copy of this user finds one lock, beside the log, whatever
// $XDG_RUNTIME_DIR says: a runtime folder that others may write to, or that
// another user owns, never holds it, and a copy started without one (over
// ssh, say) is refused while one started with it runs, and the other way
// round.
TEST(LinuxDesktop, EveryCopyFindsTheOneLockBesideTheLog) {
  const fs::path root = scratch("desktop-one-lock");
  const fs::path home = root / "home", runtime = root / "run";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::string lock = (home / ".cache" / "Ombrel Link" / "ombrel-link.lock").string();
  ScopedEnv env;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) env.Set(name, std::nullopt);
  env.Set("HOME", home.string());
  for (bool firstHasRuntime : {true, false}) {
    SCOPED_TRACE(firstHasRuntime ? "first with XDG_RUNTIME_DIR" : "first without XDG_RUNTIME_DIR");
    env.Set("XDG_RUNTIME_DIR", firstHasRuntime ? std::optional(runtime.string()) : std::nullopt);
    auto first =
        StartProgram(CurrentProgram(), {"--gtest_filter=DesktopChild.HoldTheLock"}, {{"OMBREL_DESKTOP_CHILD", "1"}});
    ASSERT_TRUE(first->Started()) << first->Err();
    ASSERT_TRUE(first->WaitForOutput("<held>", 60s)) << first->Out() << first->Err();
    env.Set("XDG_RUNTIME_DIR", firstHasRuntime ? std::nullopt : std::optional(runtime.string()));
    Places second = desktop::SystemPlaces("ombrel-link");
    EXPECT_EQ(second.instanceLock, lock);
    EXPECT_FALSE(desktop::SystemDesktop(second)->SingleInstance());
    first->Kill();
    first->Wait();
  }
  EXPECT_TRUE(fs::is_empty(runtime));
}

// A runtime folder that others may write to or that another user owns is
// never where the lock goes, with a home folder or without one (then the
// files go to a folder of this user's own in the temporary folder).
TEST(LinuxDesktop, ARuntimeFolderOfOthersNeverHoldsTheLock) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    fs::perms mode;
    bool anotherOwner;
  } cases[] = {
      {"open to all", fs::perms(0777), false},
      {"open to all and sticky, as /tmp", fs::perms(01777), false},
      {"another user's", fs::perms(0700), true},
      {"another user's, open to all", fs::perms(0777), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.anotherOwner && !root) continue;  // said below
    const fs::path base = scratch(std::string("desktop-runtime-") + std::to_string(&c - cases));
    const fs::path home = base / "home", runtime = base / "run", tmp = base / "tmp";
    for (const fs::path& f : {home, runtime, tmp}) fs::create_directories(f);
    fs::permissions(runtime, c.mode);
    if (c.anotherOwner) {
      ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);  // nobody's
    }
    ScopedEnv env;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) env.Set(name, std::nullopt);
    env.Set("XDG_RUNTIME_DIR", runtime.string());
    env.Set("TMPDIR", tmp.string());
    for (bool withHome : {true, false}) {
      SCOPED_TRACE(withHome ? "with a home folder" : "without a home folder");
      env.Set("HOME", withHome ? std::optional(home.string()) : std::nullopt);
      Places p = desktop::SystemPlaces("ombrel-link");
      const fs::path folder = withHome ? home / ".cache" : tmp / ("ombrel-link-" + std::to_string(::geteuid()));
      EXPECT_EQ(p.instanceLock, (folder / "Ombrel Link" / "ombrel-link.lock").string());
      auto d = desktop::SystemDesktop(p);
      EXPECT_TRUE(d->SingleInstance());
      EXPECT_FALSE(desktop::SystemDesktop(p)->SingleInstance());
    }
    EXPECT_TRUE(fs::is_empty(runtime));
  }
  if (!root) GTEST_SKIP() << "runtime folders of another user need root to make (chown); the others were checked";
}

// A link at the lock's name, dangling or not, is never followed: nothing is
// made or changed where it points, and a file of the lock's own takes its
// place, which then keeps a second copy out as any lock does.
TEST(LinuxDesktop, ALinkAtTheLocksNameIsReplacedNeverFollowed) {
  const fs::path root = scratch("desktop-lock-link");
  const fs::path precious = root / "elsewhere" / "precious.txt", nowhere = root / "elsewhere" / "not there";
  const fs::path folder = root / "elsewhere" / "folder";
  fs::create_directories(folder);
  writeFile(precious, "keep me");
  for (const fs::path& target : {precious, nowhere, folder}) {
    SCOPED_TRACE(target.string());
    Places p = scratchPlaces("lock-link-" + target.filename().string());
    fs::create_directories(fs::path(p.instanceLock).parent_path());
    fs::create_symlink(target, p.instanceLock);
    logCapture log;
    auto d = desktop::SystemDesktop(p);
    EXPECT_TRUE(d->SingleInstance());
    EXPECT_EQ(fs::symlink_status(p.instanceLock).type(), fs::file_type::regular);
    EXPECT_EQ(fs::symlink_status(p.instanceLock).permissions(), fs::perms(0600));
    EXPECT_TRUE(log.has("the single-instance lock " + p.instanceLock + " was a link; it is now a file of its own"))
        << log.text();
    EXPECT_FALSE(desktop::SystemDesktop(p)->SingleInstance());
  }
  EXPECT_EQ(readFile(precious), "keep me");
  EXPECT_FALSE(fs::exists(nowhere));
  EXPECT_TRUE(fs::is_empty(folder));
}

// The lock's folder is this user's alone: one that others may write to is
// closed to them first; one of another user's is not used, and the copy runs
// without the lock, saying so.
TEST(LinuxDesktop, TheLocksFolderIsThisUsersAlone) {
  Places open = scratchPlaces("lock-folder-open");
  const fs::path folder = fs::path(open.instanceLock).parent_path();
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0777));
  EXPECT_TRUE(desktop::SystemDesktop(open)->SingleInstance());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make (chown)";
  Places foreign = scratchPlaces("lock-folder-foreign");
  const fs::path theirs = fs::path(foreign.instanceLock).parent_path();
  fs::create_directories(theirs);
  fs::permissions(theirs, fs::perms(0777));
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  logCapture log;
  auto d = desktop::SystemDesktop(foreign);
  EXPECT_TRUE(d->SingleInstance());
  EXPECT_TRUE(desktop::SystemDesktop(foreign)->SingleInstance());  // unprotected, as it said
  EXPECT_TRUE(log.has("the folder " + theirs.string() + " belongs to another user; a second copy would not be noticed"))
      << log.text();
  EXPECT_TRUE(fs::is_empty(theirs));
}

TEST(LinuxDesktop, RunningFromTemp) {
  const struct {
    const char* program;
    bool want;
  } cases[] = {
      {"/tmp/Ombrel Link/ombrel-link", true}, {"/var/tmp/me/x/ombrel-link", true},
      {"/tmpfs/ombrel-link", false},          {"/TMP/ombrel-link", false},  // letter case counts here
      {"/usr/bin/ombrel-link", false},
  };
  for (const auto& c : cases) {
    Places p = scratchPlaces("temp");
    p.program = c.program;
    // Folders match by whole path parts, so /tmpfs is not inside /tmp, and the slash at the end of
    // the second folder makes no difference.
    p.tempFolders = {"/tmp", "/var/tmp/me/"};
    EXPECT_EQ(desktop::SystemDesktop(p)->RunningFromTemp(), c.want) << c.program;
  }
}

TEST(LinuxDesktop, StartAtLoginRoundTrip) {
  Places p = scratchPlaces("login");
  auto d = desktop::SystemDesktop(p);
  EXPECT_FALSE(d->LoginEnabled());
  EXPECT_FALSE(d->LoginNeedsApproval());
  ASSERT_TRUE(d->SetLogin(true));
  std::string text = readFile(p.loginEntry);
  auto entry = desktop::readDesktopEntry(text);
  ASSERT_TRUE(entry) << text;
  EXPECT_EQ(entry->value("Exec"), desktop::loginCommand(p.program));
  EXPECT_EQ(desktop::execProgram(*entry->value("Exec")), p.program);
  EXPECT_EQ(entry->value("TryExec"), p.program);  // desktops skip the entry once the program is gone
  EXPECT_FALSE(fs::exists(p.loginEntry + ".part"));
  EXPECT_TRUE(d->LoginEnabled());
  EXPECT_FALSE(d->LoginNeedsApproval());

  // Switched off in the desktop's startup settings: still registered, but
  // waiting for the user's approval.
  // The program owns its entry, so switching it on clears the switch in
  // place, keeps the entry's other lines, and says so.
  EXPECT_TRUE(d->LoginSwitchesBackOn());
  for (const char* off : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    const std::string head = "[Desktop Entry]\nExec=" + desktop::loginCommand(p.program) + "\nTryExec=" + p.program +
                             "\nX-GNOME-Autostart-Delay=5\n";
    writeFile(p.loginEntry, head + off);
    EXPECT_TRUE(d->LoginEnabled()) << off;
    EXPECT_TRUE(d->LoginNeedsApproval()) << off;
    logCapture log;
    ASSERT_TRUE(d->SetLogin(true)) << off;
    EXPECT_TRUE(d->LoginEnabled()) << off;
    EXPECT_FALSE(d->LoginNeedsApproval()) << off;
    EXPECT_EQ(readFile(p.loginEntry),
              head + (std::string(off) == "Hidden=true\n" ? "Hidden=false\n" : "X-GNOME-Autostart-enabled=true\n"));
    EXPECT_TRUE(log.has("Hidden=true and X-GNOME-Autostart-enabled=false are cleared in " + p.loginEntry))
        << log.text();
  }

  ASSERT_TRUE(d->SetLogin(false));
  EXPECT_FALSE(fs::exists(p.loginEntry));
  EXPECT_FALSE(d->LoginEnabled());
  EXPECT_FALSE(d->LoginNeedsApproval());
  EXPECT_TRUE(d->SetLogin(false));  // nothing to remove is no error
}

// A link left at the .part name points to a file elsewhere. Opening that name for writing would
// follow the link and overwrite "keep me".
TEST(LinuxDesktop, StartAtLoginNeverWritesThroughALeftoverLink) {
  Places p = scratchPlaces("login-link");
  fs::create_directories(fs::path(p.loginEntry).parent_path());
  fs::path outside = scratch("login-link-outside") / "precious.txt";
  writeFile(outside, "keep me");
  fs::create_symlink(outside, p.loginEntry + ".part");
  ASSERT_TRUE(desktop::SystemDesktop(p)->SetLogin(true));
  EXPECT_EQ(readFile(outside), "keep me");
  // Had the link itself been moved into place, the entry would now be a link to the outside file.
  EXPECT_FALSE(fs::is_symlink(p.loginEntry));
  EXPECT_TRUE(desktop::readDesktopEntry(readFile(p.loginEntry)));
}

TEST(LinuxDesktop, RefreshLoginRepointsOnlyAnEntryWhoseProgramIsGone) {
  Places base = scratchPlaces("refresh");
  fs::path root = fs::path(base.program).parent_path().parent_path();
  fs::create_directories(root / "other");
  fs::create_directories(fs::path(base.loginEntry).parent_path());
  writeFile(root / "other" / "ombrel-link", "");
  const std::string gone = desktop::execArgument((root / "old" / "ombrel-link").string()) + " tray";
  const std::string mine = desktop::loginCommand(base.program);
  const std::string other = desktop::execArgument((root / "other" / "ombrel-link").string()) + " tray";
  auto entryFor = [](const std::string& exec, const std::string& tryExec = "") {
    return "# kept as it is\n[Desktop Entry]\nName=Ombrel Link\nExec=" + exec + "\n" +
           (tryExec.empty() ? "" : "TryExec=" + tryExec + "\n") + "Hidden=true\n";
  };
  const struct {
    const char* what;
    std::string exec;
    bool fromTemp;
    bool repointed;
  } cases[] = {
      {"a deleted copy", gone, false, true},
      {"an Exec that names nothing", "\"unclosed", false, true},
      {"this program", mine, false, false},
      {"another copy that is still there", other, false, false},
      {"a deleted copy, but this one runs from a temporary folder", gone, true, false},
  };
  for (const auto& c : cases) {
    Places p = base;
    if (c.fromTemp) p.tempFolders = {root.string()};
    std::string before = entryFor(c.exec);
    writeFile(p.loginEntry, before);
    logCapture log;
    desktop::SystemDesktop(p)->RefreshLogin();
    EXPECT_EQ(readFile(p.loginEntry), c.repointed ? entryFor(mine, p.program) : before) << c.what;
    EXPECT_EQ(log.has("it now starts " + p.program), c.repointed) << c.what << log.text();
  }
  // No entry: start at login is off and stays off.
  fs::remove(base.loginEntry);
  desktop::SystemDesktop(base)->RefreshLogin();
  EXPECT_FALSE(fs::exists(base.loginEntry));
}

TEST(LinuxDesktop, MalformedAutostartFileIsNotAnEntry) {
  // The s suffix on the NUL row keeps the text after the zero byte; a plain literal would end
  // there and become an ordinary entry. The last row is well formed apart from its more than
  // 100,000 bytes, so its size is the reason it is refused.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"garbage", "this is not a desktop entry\n"},
      {"a NUL inside", "[Desktop Entry]\nExec=/usr/bin/x\0tray\n"s},
      {"no Exec", "[Desktop Entry]\nName=Ombrel Link\nHidden=true\n"},
      {"far too large", "[Desktop Entry]\nExec=/usr/bin/x\n# " + std::string(100'000, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    Places p = scratchPlaces("malformed");
    fs::create_directories(fs::path(p.loginEntry).parent_path());
    writeFile(p.loginEntry, c.text);
    auto d = desktop::SystemDesktop(p);
    EXPECT_FALSE(d->LoginEnabled()) << c.what;
    EXPECT_FALSE(d->LoginNeedsApproval()) << c.what;
    // Such a file is left as it is, unlike a real entry whose Exec names nothing, which
    // RefreshLogin does repoint.
    d->RefreshLogin();
    EXPECT_EQ(readFile(p.loginEntry), c.text) << c.what;
    // Switching start at login on puts a sound entry in its place.
    ASSERT_TRUE(d->SetLogin(true)) << c.what;
    EXPECT_TRUE(d->LoginEnabled()) << c.what;
  }
  // A folder where the entry should be: an error that says where.
  Places p = scratchPlaces("malformed-folder");
  // This makes the entry's own path a folder, so that both writing and removing fail, and both
  // messages carry the system's reason.
  fs::create_directories(p.loginEntry);
  auto d = desktop::SystemDesktop(p);
  EXPECT_FALSE(d->LoginEnabled());
  auto on = d->SetLogin(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().Message, "Could not write the start-at-login entry " + p.loginEntry + ": Is a directory.");
  auto off = d->SetLogin(false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().Message, "Could not remove the start-at-login entry " + p.loginEntry + ": Is a directory.");
  // The failed write has to clear away its temporary file too.
  EXPECT_FALSE(fs::exists(p.loginEntry + ".part"));
}

TEST(LinuxDesktop, UnwritableConfigFolder) {
  Places p = scratchPlaces("unwritable");
  // A file where the configuration folder should be: nothing can be made
  // under it, whoever runs the test.
  fs::path config = fs::path(p.loginEntry).parent_path().parent_path();
  // Just the parent is made, leaving the name of the configuration folder free for the file that
  // blocks it.
  fs::create_directories(config.parent_path());
  writeFile(config, "a file");
  auto d = desktop::SystemDesktop(p);
  auto on = d->SetLogin(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().Message, "Could not write the start-at-login entry " + p.loginEntry + ": Not a directory.");
  EXPECT_FALSE(d->LoginEnabled());
  EXPECT_TRUE(d->SetLogin(false));  // there can be no entry to remove
  // The marker cannot be stored, so a second call still counts as the first run.
  EXPECT_TRUE(d->FirstRun());
  EXPECT_TRUE(d->FirstRun());
  EXPECT_EQ(readFile(config), "a file");
}

// A private session bus (dbus-daemon) for the services that speak D-Bus.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& root) {
    writeFile(root / "bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              // In /tmp: a socket's path holds at most 107 bytes, which a
              // scratch folder deep in a build folder can pass.
              "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    daemon_ = StartProgram("/usr/bin/dbus-daemon",
                           {"--config-file=" + (root / "bus.conf").string(), "--nofork", "--print-address=1"});
    if (daemon_->WaitForOutput("unix:", 20s)) address_ = daemon_->Out().substr(0, daemon_->Out().find('\n'));
  }
  // "" when the bus did not start.
  const std::string& address() const { return address_; }
  std::string errors() const { return daemon_->Err(); }

 private:
  std::unique_ptr<RunningProgram> daemon_;
  std::string address_;
};

// A service on a private session bus: owns `name`, and answers the calls to
// the object at `path` with `handle` (on its own thread), which records what
// it was asked under the lock it is given. Run has its thread do more on its
// connection (send a signal, say).
class StandInService {
 public:
  using Handler = std::function<int(sd_bus_message*, std::vector<std::string>& record)>;
  StandInService(const std::string& address, const char* name, const char* path, Handler handle)
      : handle_(std::move(handle)) {
    int r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0) r = sd_bus_start(bus_);
    if (r >= 0 && path) r = sd_bus_add_object(bus_, nullptr, path, &StandInService::onCall, this);
    if (r >= 0) r = sd_bus_request_name(bus_, name, 0);
    ok_ = r >= 0;
    loop_ = std::thread([this] {
      while (!stop_) {
        std::deque<std::packaged_task<int(sd_bus*)>> todo;
        {
          std::lock_guard lock(mu_);
          todo.swap(todo_);
        }
        for (auto& t : todo) t(bus_);
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  // Runs `work` on the service's thread with its connection; its result.
  int Run(std::function<int(sd_bus*)> work) {
    std::packaged_task<int(sd_bus*)> task(std::move(work));
    std::future<int> done = task.get_future();
    {
      std::lock_guard lock(mu_);
      todo_.push_back(std::move(task));
    }
    return done.get();
  }
  ~StandInService() {
    stop_ = true;
    loop_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }
  std::vector<std::string> recorded() const {
    std::lock_guard lock(mu_);
    return record_;
  }

 private:
  static int onCall(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* s = static_cast<StandInService*>(self);
    std::lock_guard lock(s->mu_);
    return s->handle_(m, s->record_);
  }

  Handler handle_;
  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread loop_;
  mutable std::mutex mu_;
  std::vector<std::string> record_;                    // guarded by mu_
  std::deque<std::packaged_task<int(sd_bus*)>> todo_;  // guarded by mu_
};

// A file manager: records the items it is asked to show.
int showItems(sd_bus_message* m, std::vector<std::string>& shown) {
  if (!sd_bus_message_is_method_call(m, "org.freedesktop.FileManager1", "ShowItems")) return 0;
  char** uris = nullptr;
  const char* startup = nullptr;
  if (sd_bus_message_read_strv(m, &uris) < 0 || sd_bus_message_read(m, "s", &startup) < 0) return -EINVAL;
  for (char** u = uris; u && *u; ++u) shown.push_back(*u);
  shown.push_back("startup id [" + std::string(startup) + "]");
  for (char** u = uris; u && *u; ++u) free(*u);
  free(uris);
  return sd_bus_reply_method_return(m, nullptr);
}

// A notification service that reads markup in the body or not: records
// "app|icon|summary|body|timeout" for each notification.
StandInService::Handler notifications(bool markup) {
  return [markup](sd_bus_message* m, std::vector<std::string>& shown) -> int {
    if (sd_bus_message_is_method_call(m, "org.freedesktop.Notifications", "GetCapabilities")) {
      sd_bus_message* reply = nullptr;
      int r = sd_bus_message_new_method_return(m, &reply);
      if (r >= 0)
        r = markup ? sd_bus_message_append(reply, "as", 2, "body", "body-markup")
                   : sd_bus_message_append(reply, "as", 1, "body");
      if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
      sd_bus_message_unref(reply);
      return r < 0 ? r : 1;
    }
    if (!sd_bus_message_is_method_call(m, "org.freedesktop.Notifications", "Notify")) return 0;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0) return -EINVAL;
    if (sd_bus_message_skip(m, "asa{sv}") < 0) return -EINVAL;
    std::int32_t timeout = 0;
    if (sd_bus_message_read(m, "i", &timeout) < 0) return -EINVAL;
    shown.push_back(std::string(app) + "|" + icon + "|" + summary + "|" + body + "|" + std::to_string(timeout));
    return sd_bus_reply_method_return(m, "u", static_cast<std::uint32_t>(shown.size()));
  };
}

// xdg-open, for real, with the user's desktop out of the way: no display,
// no desktop, no session bus, and $BROWSER a recorder of its arguments.
class LinuxOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name gives each test a folder of its own.
    places_ = scratchPlaces(::testing::UnitTest::GetInstance()->current_test_info()->name());
    root_ = fs::path(places_.program).parent_path().parent_path();
    for (const char* dir : {"home", "data", "run"}) fs::create_directories(root_ / dir);
    env_.Set("HOME", (root_ / "home").string());
    env_.Set("XDG_CONFIG_HOME", (root_ / "config").string());
    env_.Set("XDG_DATA_HOME", (root_ / "data").string());
    env_.Set("XDG_CACHE_HOME", (root_ / "cache").string());
    env_.Set("XDG_RUNTIME_DIR", (root_ / "run").string());
    // xdg-open looks at such variables to choose a desktop's own opener. With none of them set it
    // takes its generic way, which honours $BROWSER.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS"}) {
      env_.Set(name, std::nullopt);
    }
    // Set before browser(), which writes this path into the script.
    record_ = root_ / "browser-record";
    browser(0);
  }

  // The stand-in browser: appends its argument count and each argument.
  void browser(int exitCode) {
    // An address with spaces passed whole records as 1 and one line; if it were split, the count
    // would be higher. Appending lets a test check several opens in their order.
    writeScript(root_ / "bin" / "browser",
                "printf '%s\\n' \"$#\" \"$@\" >> '" + record_.string() + "'\nexit " + std::to_string(exitCode) + "\n");
    env_.Set("BROWSER", (root_ / "bin" / "browser").string());
  }
  std::string recorded() { return readFile(record_); }

  Places places_;
  fs::path root_, record_;
  ScopedEnv env_;
};

TEST_F(LinuxOpen, OpensAddressesAndFoldersWithoutAShell) {
  auto d = desktop::SystemDesktop(places_);
  const std::string site = "https://www.ombrel.app/dashboard?duruzav-iriv=on";
  ASSERT_TRUE(d->Open(site)) << recorded();
  // Shell characters stay in their one argument.
  const std::string odd = "https://www.ombrel.app/a b;touch pwned$(touch pwned)`touch pwned`";
  ASSERT_TRUE(d->Open(odd)) << recorded();
  // Without a file manager on a bus, Reveal opens the file's folder.
  fs::create_directories(root_ / "saved");
  writeFile(root_ / "saved" / "a_0012.xrz", "x");
  ASSERT_TRUE(d->Reveal((root_ / "saved" / "a_0012.xrz").string())) << recorded();
  EXPECT_TRUE(eventually([&] { return recorded().size() >= site.size() + odd.size(); }));
  EXPECT_EQ(recorded(), "1\n" + site + "\n1\n" + odd + "\n1\n" + (root_ / "saved").string() + "\n");
  // Had a shell read the address, any of its three touch commands would have made this file in the
  // working folder.
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(LinuxOpen, LoginSettingsShowTheEntry) {
  auto d = desktop::SystemDesktop(places_);
  logCapture log;
  d->OpenLoginSettings();  // no entry yet: only the log says where it would be
  // The browser has not run yet, so there is no record file, and a missing file reads as empty.
  EXPECT_EQ(recorded(), "");
  ASSERT_TRUE(d->SetLogin(true));
  d->OpenLoginSettings();  // the entry in its folder, here without a file manager
  EXPECT_EQ(recorded(), "1\n" + fs::path(places_.loginEntry).parent_path().string() + "\n");
  EXPECT_TRUE(log.has("start at login is the entry " + places_.loginEntry)) << log.text();
}

TEST_F(LinuxOpen, FailuresAreErrors) {
  auto d = desktop::SystemDesktop(places_);
  // Program arguments end at a zero byte, so passing this on would open a shorter address than the
  // one given. The message shows the address with the NUL left out.
  auto nul = d->Open("https://www.ombrel.app/\0x"s);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().Message, "Could not open https://www.ombrel.app/x: it holds a NUL character.");

  browser(1);
  auto refused = d->Open("https://www.ombrel.app/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message, "Could not open https://www.ombrel.app/: no program on this computer opens it.");

  Places bare = places_;
  bare.searchPath = (root_ / "bin").string();  // no xdg-open there
  auto missing = desktop::SystemDesktop(bare)->Open("https://www.ombrel.app/");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message,
            "Could not open https://www.ombrel.app/: xdg-open is not installed (it comes with the xdg-utils package).");
}

TEST_F(LinuxOpen, RevealAsksTheFileManagerOnTheSessionBus) {
  PrivateBus bus(root_);
  ASSERT_NE(bus.address(), "") << bus.errors();
  places_.sessionBus = bus.address();
  auto d = desktop::SystemDesktop(places_);
  fs::create_directories(root_ / "saved");
  const fs::path file = root_ / "saved" / "a b%.xrz";
  writeFile(file, "x");
  {
    StandInService fm(bus.address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", showItems);
    ASSERT_TRUE(fm.ok());
    ASSERT_TRUE(d->Reveal(file.string()));
    EXPECT_EQ(fm.recorded(),
              (std::vector<std::string>{"file://" + (root_ / "saved").string() + "/a%20b%25.xrz", "startup id []"}));
  }
  EXPECT_EQ(recorded(), "");
  // The file manager has gone from the bus: its folder opens instead.
  ASSERT_TRUE(d->Reveal(file.string()));
  EXPECT_EQ(recorded(), "1\n" + (root_ / "saved").string() + "\n");
}

// With a display but no dialog program, a notification tells what the box
// would have; the markup the service reads is escaped. Without a service
// (or a bus), nothing is shown, and the log says what and why.
TEST_F(LinuxOpen, ANotificationStandsInForABoxWithoutADialogProgram) {
  PrivateBus bus(root_);
  ASSERT_NE(bus.address(), "") << bus.errors();
  places_.sessionBus = bus.address();
  places_.display = true;
  places_.searchPath = (root_ / "bin").string();  // no dialog program there
  auto d = desktop::SystemDesktop(places_);
  for (bool markup : {false, true}) {
    StandInService service(bus.address(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           notifications(markup));
    ASSERT_TRUE(service.ok());
    // One sentence to a line: services cut long paragraphs.
    EXPECT_EQ(d->Tell("Saving stopped", "Sessions <a> & <b>\0. They are in /x. Go on?"s), desktop::Told::Notification);
    EXPECT_EQ(
        service.recorded(),
        std::vector<std::string>{"Ombrel Link|ombrel-link|Saving stopped|" +
                                 std::string(markup ? "Sessions &lt;a&gt; &amp; &lt;b&gt;.\nThey are in /x.\nGo on?"
                                                    : "Sessions <a> & <b>.\nThey are in /x.\nGo on?") +
                                 "|-1"})
        << markup;
    // A question is never asked that way.
    logCapture log;
    EXPECT_EQ(d->Ask("Ombrel Link is running", "Start at login?"), desktop::Answer::NotAsked);
    EXPECT_TRUE(
        log.has("not asked, as no dialog program (zenity, kdialog or xmessage) is installed: Ombrel Link is "
                "running: Start at login?"))
        << log.text();
  }
  logCapture log;
  EXPECT_EQ(d->Tell("Saving stopped", "x"), desktop::Told::NotShown);
  EXPECT_TRUE(
      log.has("not shown, as no dialog program (zenity, kdialog or xmessage) is installed and No notification "
              "service took it"))
      << log.text();
  places_.sessionBus = "";
  auto noBus = desktop::SystemDesktop(places_)->Notify("Saving stopped", "x");
  ASSERT_FALSE(noBus);
  EXPECT_EQ(noBus.error().Message, "There is no session bus to send a notification on.");
  places_.display = false;
  EXPECT_EQ(desktop::SystemDesktop(places_)->Tell("Saving stopped", "x"), desktop::Told::NotShown);
  EXPECT_TRUE(log.has("not shown, as there is no display: Saving stopped: x")) << log.text();
}

// A notification service whose user clicks every notification with actions
// at once: records "summary|body|actions" and emits ActionInvoked with the
// default action; "NotificationClosed" for those without.
int clickedNotifications(sd_bus_message* m, std::vector<std::string>& shown) {
  if (sd_bus_message_is_method_call(m, "org.freedesktop.Notifications", "GetCapabilities")) {
    return sd_bus_reply_method_return(m, "as", 2, "body", "actions");
  }
  if (!sd_bus_message_is_method_call(m, "org.freedesktop.Notifications", "Notify")) return 0;
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  std::uint32_t replaces = 0;
  char** actions = nullptr;
  if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0) return -EINVAL;
  if (sd_bus_message_read_strv(m, &actions) < 0) return -EINVAL;
  std::string keys;
  for (char** a = actions; a && *a; ++a) {
    keys += std::string(keys.empty() ? "" : ",") + *a;
    free(*a);
  }
  free(actions);
  shown.push_back(std::string(summary) + "|" + body + "|" + keys);
  const auto id = static_cast<std::uint32_t>(shown.size());
  int r = sd_bus_reply_method_return(m, "u", id);
  if (r < 0) return r;
  sd_bus* bus = sd_bus_message_get_bus(m);
  if (keys.empty()) {
    return sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                              "NotificationClosed", "uu", id, 3u);
  }
  // Another program's notification is clicked too: nothing of ours runs for it.
  r = sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked", "us",
                         id + 1000, "default");
  if (r < 0) return r;
  return sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                            "us", id, "default");
}

// A notification after a save offers "Show"; the user's click on it is
// answered by showing the saved file in its folder, through the file manager.
TEST_F(LinuxOpen, AClickOnANotificationShowsTheSavedFile) {
  PrivateBus bus(root_);
  ASSERT_NE(bus.address(), "") << bus.errors();
  places_.sessionBus = bus.address();
  auto d = desktop::SystemDesktop(places_);
  fs::create_directories(root_ / "saved");
  const fs::path file = root_ / "saved" / "a_0003.xrz";
  writeFile(file, "x");
  StandInService service(bus.address(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         clickedNotifications);
  StandInService fm(bus.address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", showItems);
  ASSERT_TRUE(service.ok());
  ASSERT_TRUE(fm.ok());
  std::atomic<int> clicks{0};
  ASSERT_TRUE(d->NotifyShow("Sessions saved", "Saved 1 new session to Downloads > MyChron.", [&] {
    ++clicks;
    (void)d->Reveal(file.string());
  }));
  ASSERT_TRUE(eventually([&] { return fm.recorded().size() >= 1; }));
  EXPECT_EQ(fm.recorded().front(), "file://" + file.string());
  EXPECT_EQ(clicks.load(), 1);
  EXPECT_EQ(service.recorded(), std::vector<std::string>{"Sessions saved|Saved 1 new session to Downloads > "
                                                         "MyChron.|default,Show"});
  // A plain notification offers nothing to click.
  ASSERT_TRUE(d->Notify("Saving stopped", "x"));
  EXPECT_EQ(service.recorded().back(), "Saving stopped|x|");
  EXPECT_EQ(clicks.load(), 1);
}

// A notification service whose user has not clicked yet: records
// "summary|the caller's unique bus name" and numbers the notifications in
// turn from 1, as services do.
int heldNotifications(sd_bus_message* m, std::vector<std::string>& shown) {
  if (sd_bus_message_is_method_call(m, "org.freedesktop.Notifications", "GetCapabilities")) {
    return sd_bus_reply_method_return(m, "as", 2, "body", "actions");
  }
  if (!sd_bus_message_is_method_call(m, "org.freedesktop.Notifications", "Notify")) return 0;
  const char *app = nullptr, *icon = nullptr, *summary = nullptr;
  std::uint32_t replaces = 0;
  if (sd_bus_message_read(m, "suss", &app, &replaces, &icon, &summary) < 0) return -EINVAL;
  shown.push_back(std::string(summary) + "|" + sd_bus_message_get_sender(m));
  return sd_bus_reply_method_return(m, "u", static_cast<std::uint32_t>(shown.size()));
}

// Sends the notification service's signal `member` with the number `id` and
// `arg` (the action's key, or the reason a notification closed), to
// `destination` or, when that is null, to every connection that listens.
int notificationSignal(sd_bus* bus, const char* destination, const char* member, std::uint32_t id, std::uint32_t reason,
                       const char* key) {
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_signal(bus, &m, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", member);
  if (r >= 0) r = key ? sd_bus_message_append(m, "us", id, key) : sd_bus_message_append(m, "uu", id, reason);
  if (r >= 0 && destination) r = sd_bus_message_set_destination(m, destination);
  if (r >= 0) r = sd_bus_send(bus, m, nullptr);
  sd_bus_message_unref(m);
  return r;
}

// Any program on the session bus may send ActionInvoked and
// NotificationClosed, and the numbers of notifications are easy to guess:
// only the service that showed a notification clicks or closes it.
TEST_F(LinuxOpen, OnlyTheServiceThatShowedANotificationClicksIt) {
  PrivateBus bus(root_);
  ASSERT_NE(bus.address(), "") << bus.errors();
  places_.sessionBus = bus.address();
  auto d = desktop::SystemDesktop(places_);
  StandInService service(bus.address(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         heldNotifications);
  ASSERT_TRUE(service.ok());
  std::atomic<int> first{0}, second{0};
  ASSERT_TRUE(d->NotifyShow("Sessions saved", "1", [&] { ++first; }));
  ASSERT_TRUE(d->NotifyShow("Sessions saved", "2", [&] { ++second; }));
  ASSERT_EQ(service.recorded().size(), 2u);
  const std::string notifier = service.recorded()[0].substr(service.recorded()[0].find('|') + 1);

  // Another program on the bus clicks the first and closes the second, to
  // everyone and to the notifier's own connection.
  sd_bus* impostor = nullptr;
  ASSERT_GE(sd_bus_new(&impostor), 0);
  ASSERT_GE(sd_bus_set_address(impostor, bus.address().c_str()), 0);
  ASSERT_GE(sd_bus_set_bus_client(impostor, 1), 0);
  ASSERT_GE(sd_bus_start(impostor), 0);
  for (const char* to : {static_cast<const char*>(nullptr), notifier.c_str()}) {
    EXPECT_GE(notificationSignal(impostor, to, "ActionInvoked", 1, 0, "default"), 0);
    EXPECT_GE(notificationSignal(impostor, to, "NotificationClosed", 2, 2, nullptr), 0);
  }
  // The bus answers a call only after it has passed on what came before it,
  // so the notifier has those signals before the service's own below.
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  EXPECT_GE(sd_bus_call_method(impostor, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetId", &error, &reply, ""),
            0);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(impostor);

  // The service's own click on the second still counts.
  EXPECT_GE(service.Run([](sd_bus* b) { return notificationSignal(b, nullptr, "ActionInvoked", 2, 0, "default"); }), 0);
  EXPECT_TRUE(eventually([&] { return second.load() == 1; }));
  EXPECT_EQ(first.load(), 0);
}

// A notification area is there when a StatusNotifierWatcher is on the bus.
TEST_F(LinuxOpen, NotificationAreaIsAWatcherOnTheBus) {
  EXPECT_FALSE(desktop::SystemDesktop(places_)->NotificationArea());  // no bus
  PrivateBus bus(root_);
  ASSERT_NE(bus.address(), "") << bus.errors();
  places_.sessionBus = bus.address();
  auto d = desktop::SystemDesktop(places_);
  EXPECT_FALSE(d->NotificationArea());
  {
    StandInService watcher(bus.address(), "org.kde.StatusNotifierWatcher", nullptr,
                           [](sd_bus_message*, std::vector<std::string>&) { return 0; });
    ASSERT_TRUE(watcher.ok());
    EXPECT_TRUE(d->NotificationArea());
  }
  EXPECT_TRUE(eventually([&] { return !d->NotificationArea(); }));
}

TEST(LinuxDesktop, DialogChooserTakesWhatIsInstalled) {
  const struct {
    std::vector<std::string> installed;
    const char* desktopName;
    bool display;
    int exitCode;
    const char* chosen;  // "" when none runs
    desktop::Answer answer;
  } cases[] = {
      {{"zenity", "kdialog", "xmessage"}, "", true, 0, "zenity", desktop::Answer::Yes},
      {{"zenity", "kdialog", "xmessage"}, "GNOME", true, 1, "zenity", desktop::Answer::No},
      {{"zenity", "kdialog", "xmessage"}, "KDE", true, 0, "kdialog", desktop::Answer::Yes},
      {{"kdialog", "xmessage"}, "", true, 1, "kdialog", desktop::Answer::No},
      {{"xmessage"}, "", true, 101, "xmessage", desktop::Answer::Yes},
      {{"xmessage"}, "", true, 102, "xmessage", desktop::Answer::No},
      // It failed, or its window was closed: no answer, never a No.
      {{"xmessage"}, "", true, 1, "xmessage", desktop::Answer::NotAsked},
      {{}, "", true, 0, "", desktop::Answer::NotAsked},
      {{"zenity"}, "", false, 0, "", desktop::Answer::NotAsked},  // no display: nothing is run
  };
  const std::string text = "-display away\0 and a NUL"s;
  for (const auto& c : cases) {
    Places p = scratchPlaces("dialog");
    fs::path root = fs::path(p.program).parent_path().parent_path();
    fs::path record = root / "record";
    for (const std::string& tool : c.installed) {
      writeScript(root / "bin" / tool,
                  "{ echo \"$(basename \"$0\")\"; for a in \"$@\"; do echo \"[$a]\"; done;"
                  " [ \"$(basename \"$0\")\" = xmessage ] && cat; } > '" +
                      record.string() + "'\nexit " + std::to_string(c.exitCode) + "\n");
    }
    p.searchPath = "/nowhere:" + (root / "bin").string();
    p.display = c.display;
    p.currentDesktop = c.desktopName;
    logCapture log;
    std::string where = std::string(c.chosen) + " exit " + std::to_string(c.exitCode);
    EXPECT_EQ(desktop::SystemDesktop(p)->Ask("Ombrel Link is running", text), c.answer) << where;
    std::string got = readFile(record);
    const std::string clean = "-display away and a NUL";
    if (std::string(c.chosen) == "zenity") {
      EXPECT_EQ(got, "zenity\n[--question]\n[--title=Ombrel Link is running]\n[--text=" + clean + "]\n[--no-markup]\n");
    } else if (std::string(c.chosen) == "kdialog") {
      EXPECT_EQ(got, "kdialog\n[--title]\n[Ombrel Link is running]\n[--yesno]\n[" + clean + "]\n");
    } else if (std::string(c.chosen) == "xmessage") {
      EXPECT_EQ(got,
                "xmessage\n[-title]\n[Ombrel Link is running]\n[-buttons]\n[Yes:101,No:102]\n[-default]\n[Yes]\n"
                "[-center]\n[-file]\n[-]\n" +
                    clean);
      // Neither button was pressed: the question is kept in the log.
      EXPECT_EQ(log.has("ended with status 1 without an answer to: Ombrel Link is running: " + clean), c.exitCode == 1)
          << log.text();
    } else {
      EXPECT_EQ(got, "") << where;
      // What was not asked, and why.
      EXPECT_TRUE(log.has(c.display ? "not asked, as no dialog program (zenity, kdialog or xmessage) is installed: "
                                      "Ombrel Link is running: " +
                                          clean
                                    : "not asked, as there is no display: Ombrel Link is running: " + clean))
          << log.text();
    }
  }
}

// xmessage does not wrap lines itself: the text comes wrapped at 70
// characters, every word kept, paragraphs as they were.
TEST(LinuxDesktop, TellShowsOneButtonAndXmessageGetsWrappedLines) {
  Places p = scratchPlaces("tell");
  fs::path root = fs::path(p.program).parent_path().parent_path();
  writeScript(root / "bin" / "xmessage",
              "{ for a in \"$@\"; do echo \"[$a]\"; done; cat; } > '" + (root / "record").string() + "'\nexit 101\n");
  p.searchPath = (root / "bin").string();
  p.display = true;
  const std::string where =
      "It is in the panel's notification area (the status icons), as a purple bolt. If you can't see it, your "
      "desktop may need its status-icon support switched on: on GNOME, the AppIndicator extension.";
  EXPECT_EQ(desktop::SystemDesktop(p)->Tell("Ombrel Link is already running", where + "\n\nShort line."),
            desktop::Told::Box);
  EXPECT_EQ(readFile(root / "record"),
            "[-title]\n[Ombrel Link is already running]\n[-buttons]\n[OK:101]\n[-default]\n[OK]\n[-center]\n"
            "[-file]\n[-]\n"
            "It is in the panel's notification area (the status icons), as a purple\n"
            "bolt. If you can't see it, your desktop may need its status-icon\n"
            "support switched on: on GNOME, the AppIndicator extension.\n"
            "\n"
            "Short line.");
}

TEST(LinuxDesktop, WrappedText) {
  const struct {
    std::string text;
    std::size_t width;
    std::string want;
  } cases[] = {
      {"aaa bbb ccc", 7, "aaa bbb\nccc"},
      {"aaa bbb ccc", 6, "aaa\nbbb\nccc"},
      {"a verylongword b", 4, "a\nverylongword\nb"},
      {"été à Paris", 6, "été à\nParis"},  // letters, not bytes
      {"one\n\ntwo three", 5, "one\n\ntwo\nthree"},
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::wrapped(c.text, c.width), c.want) << c.text;
}

}  // namespace
}  // namespace ombrel::test

#endif  // _WIN32
