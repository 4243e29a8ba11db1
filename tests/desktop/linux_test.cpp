// The desktop services on Linux, for real: XDG places, the autostart entry,
// xdg-open, the file manager on a private session bus, and the dialog
// program that is installed (stand-ins that record how they were started).
#ifndef _WIN32

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "desktop/autostart.h"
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
  // A relative XDG folder is ignored: with XDG_CACHE_HOME=cache the log stays under
  // /home/racer/.cache. Without a runtime folder the lock moves beside the log. With no home
  // folder everything falls back to /tmp, and the login entry is empty because there is no
  // autostart folder to put it in.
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
       "/run/user/1000/ombrel-link.lock",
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
      {"no home folder at all",
       {},
       "/tmp/Ombrel Link",
       "/tmp/Ombrel Link/Ombrel Link.log",
       "/tmp/Ombrel Link/ombrel-link.lock",
       "",
       {"/tmp"},
       "",
       false},
  };
  for (const auto& c : cases) {
    // The scope is one row, and the names are cleared before the row's own values go in. Otherwise
    // a variable from the machine, such as a real DISPLAY, would show up in the results.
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
    // /tmp is in the list whatever TMPDIR says; TMPDIR adds a second folder.
    EXPECT_EQ(p.tempFolders, c.tempFolders) << c.what;
    EXPECT_EQ(p.sessionBus, c.sessionBus) << c.what;
    // Either display variable is enough: the first row sets DISPLAY, the second WAYLAND_DISPLAY.
    EXPECT_EQ(p.display, c.display) << c.what;
  }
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
  // loginCommand quotes the program and adds an argument; execProgram has to get the bare path
  // back out of that.
  EXPECT_EQ(desktop::execProgram(*entry->value("Exec")), p.program);
  // The .part name serves while the entry is being written, and nothing may stay behind under it.
  EXPECT_FALSE(fs::exists(p.loginEntry + ".part"));
  EXPECT_TRUE(d->LoginEnabled());
  EXPECT_FALSE(d->LoginNeedsApproval());

  // Switched off in the desktop's startup settings: still registered, but
  // waiting for the user's approval.
  for (const char* off : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    // The entry is replaced behind the back of d, which has to read the file again to notice. Exec
    // stays the same, so the one added line is what asks for approval.
    writeFile(p.loginEntry, "[Desktop Entry]\nExec=" + desktop::loginCommand(p.program) + "\n" + off);
    EXPECT_TRUE(d->LoginEnabled()) << off;
    EXPECT_TRUE(d->LoginNeedsApproval()) << off;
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
  // The program lies two folders below the root of the scratch places, so its sibling copies can
  // be laid out beside it.
  fs::path root = fs::path(base.program).parent_path().parent_path();
  fs::create_directories(root / "other");
  fs::create_directories(fs::path(base.loginEntry).parent_path());
  // An empty file will do, since what counts is that the program exists. The "old" folder is not
  // made, so the command for it names a program that is gone.
  writeFile(root / "other" / "ombrel-link", "");
  const std::string gone = desktop::execArgument((root / "old" / "ombrel-link").string()) + " tray";
  const std::string mine = desktop::loginCommand(base.program);
  const std::string other = desktop::execArgument((root / "other" / "ombrel-link").string()) + " tray";
  // A comment, a name and a Hidden line surround Exec. Comparing the whole text then shows that
  // repointing changes Exec alone and does not switch a disabled entry back on.
  auto entryFor = [](const std::string& exec) {
    return "# kept as it is\n[Desktop Entry]\nName=Ombrel Link\nExec=" + exec + "\nHidden=true\n";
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
    // The running program lies under root, so it now counts as started from a temporary folder.
    // Repointing the entry to it would tie start at login to a copy that may soon be gone.
    if (c.fromTemp) p.tempFolders = {root.string()};
    std::string before = entryFor(c.exec);
    writeFile(p.loginEntry, before);
    logCapture log;
    desktop::SystemDesktop(p)->RefreshLogin();
    // An entry that is not repointed has to stay the same to the byte, and the log speaks of a new
    // program just when the file has changed.
    EXPECT_EQ(readFile(p.loginEntry), c.repointed ? entryFor(mine) : before) << c.what;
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

// A file manager on a private session bus: owns the file manager's name and
// records the items it is asked to show.
class StandInFileManager {
 public:
  // Each step runs only if the ones before it succeeded, and ok() reports the outcome. Being a bus
  // client gives the connection its own name on the bus, which requesting another name needs. The
  // object is added before the name is requested, so a caller that finds the name also finds a
  // handler.
  explicit StandInFileManager(const std::string& address) {
    int r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0) r = sd_bus_start(bus_);
    if (r >= 0)
      r = sd_bus_add_object(bus_, nullptr, "/org/freedesktop/FileManager1", &StandInFileManager::onCall, this);
    if (r >= 0) r = sd_bus_request_name(bus_, "org.freedesktop.FileManager1", 0);
    ok_ = r >= 0;
    // The thread starts even after a failed setup, so the destructor can join it in either case.
    // From here until that join, the connection is used by this thread alone.
    loop_ = std::thread([this] {
      while (!stop_) {
        // A positive result means something was handled and more may be queued, so it goes round
        // again without waiting.
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        // The wait is in microseconds: 50,000 is 50 ms, which limits how long the destructor waits
        // for the loop to see stop_.
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  // The order matters: the loop has to end before the connection it uses is closed. Closing also
  // gives up the bus name, which the second half of the Reveal test relies on.
  ~StandInFileManager() {
    stop_ = true;
    loop_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool ok() const { return ok_; }
  // Returns a copy made under the lock, because the bus thread may be adding to the list.
  std::vector<std::string> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  static int onCall(sd_bus_message* m, void* self, sd_bus_error*) {
    // Returning 0 tells sd-bus that the message was not handled here, so it can deal with it in
    // its usual way.
    if (!sd_bus_message_is_method_call(m, "org.freedesktop.FileManager1", "ShowItems")) return 0;
    // The list that is read belongs to this function and has to be freed, while startup points
    // into the message and must not be.
    char** uris = nullptr;
    const char* startup = nullptr;
    // The order follows the method's arguments: the list of addresses first, then the startup id.
    if (sd_bus_message_read_strv(m, &uris) < 0 || sd_bus_message_read(m, "s", &startup) < 0) return -EINVAL;
    auto* fm = static_cast<StandInFileManager*>(self);
    {
      std::lock_guard lock(fm->mu_);
      for (char** u = uris; u && *u; ++u) fm->shown_.push_back(*u);
      // The brackets make an empty startup id visible in the record.
      fm->shown_.push_back("startup id [" + std::string(startup) + "]");
    }
    for (char** u = uris; u && *u; ++u) free(*u);
    free(uris);
    // The reply goes out after the items are stored, so a caller that waits for it finds them in
    // shown().
    return sd_bus_reply_method_return(m, nullptr);
  }

  sd_bus* bus_ = nullptr;
  bool ok_ = false;
  // Written by the destructor and read by the bus thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread loop_;
  mutable std::mutex mu_;
  std::vector<std::string> shown_;  // guarded by mu_
};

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
  writeFile(root_ / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            // In /tmp: a socket's path holds at most 107 bytes, which a
            // scratch folder deep in a build folder can pass.
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  // --nofork keeps the daemon a direct child of the test, and --print-address=1 writes the address
  // it chose to standard output, where it is picked up below.
  auto daemon = StartProgram("/usr/bin/dbus-daemon",
                             {"--config-file=" + (root_ / "bus.conf").string(), "--nofork", "--print-address=1"});
  ASSERT_TRUE(daemon->WaitForOutput("unix:", 20s)) << daemon->Err();
  std::string address = daemon->Out().substr(0, daemon->Out().find('\n'));
  // Set before the Desktop is made, so that it gets this private bus.
  places_.sessionBus = address;
  auto d = desktop::SystemDesktop(places_);
  fs::create_directories(root_ / "saved");
  // The space and the percent sign have to be escaped in the file address, as %20 and %25.
  const fs::path file = root_ / "saved" / "a b%.xrz";
  writeFile(file, "x");
  {
    StandInFileManager fm(address);
    ASSERT_TRUE(fm.ok());
    ASSERT_TRUE(d->Reveal(file.string()));
    EXPECT_EQ(fm.shown(),
              (std::vector<std::string>{"file://" + (root_ / "saved").string() + "/a%20b%25.xrz", "startup id []"}));
  }
  // The file manager took the request, so the folder was not opened as well.
  EXPECT_EQ(recorded(), "");
  // The file manager has gone from the bus: its folder opens instead.
  ASSERT_TRUE(d->Reveal(file.string()));
  EXPECT_EQ(recorded(), "1\n" + (root_ / "saved").string() + "\n");
}

TEST(LinuxDesktop, DialogChooserTakesWhatIsInstalled) {
  // zenity comes before kdialog and kdialog before xmessage, except that KDE puts kdialog first.
  // Exit status 0 means Yes for zenity and kdialog. xmessage answers with the numbers given to its
  // buttons, 101 and 102, which stay clear of the 1 it ends with on a failure or a closed window.
  const struct {
    std::vector<std::string> installed;
    const char* desktopName;
    bool display;
    int exitCode;
    const char* chosen;  // "" when none runs
    bool yes;
  } cases[] = {
      {{"zenity", "kdialog", "xmessage"}, "", true, 0, "zenity", true},
      {{"zenity", "kdialog", "xmessage"}, "GNOME", true, 1, "zenity", false},
      {{"zenity", "kdialog", "xmessage"}, "KDE", true, 0, "kdialog", true},
      {{"kdialog", "xmessage"}, "", true, 1, "kdialog", false},
      {{"xmessage"}, "", true, 101, "xmessage", true},
      {{"xmessage"}, "", true, 102, "xmessage", false},
      {{"xmessage"}, "", true, 1, "xmessage", false},  // it failed, or its window was closed
      {{}, "", true, 0, "", false},
      {{"zenity"}, "", false, 0, "", false},  // no display: nothing is run
  };
  // The text starts like an xmessage option and holds a NUL. It has to arrive as plain text, with
  // the NUL taken out and the rest kept.
  const std::string text = "-display away\0 and a NUL"s;
  for (const auto& c : cases) {
    Places p = scratchPlaces("dialog");
    fs::path root = fs::path(p.program).parent_path().parent_path();
    fs::path record = root / "record";
    for (const std::string& tool : c.installed) {
      // One body serves all three tools, since it goes by the name it was started under. Arguments
      // are recorded in brackets, and as xmessage it also copies standard input, where the
      // question arrives. The exit line stands alone, so the failed name test for the other tools
      // does not change the status.
      writeScript(root / "bin" / tool,
                  "{ echo \"$(basename \"$0\")\"; for a in \"$@\"; do echo \"[$a]\"; done;"
                  " [ \"$(basename \"$0\")\" = xmessage ] && cat; } > '" +
                      record.string() + "'\nexit " + std::to_string(c.exitCode) + "\n");
    }
    // The first folder does not exist; the search has to go on to the next one.
    p.searchPath = "/nowhere:" + (root / "bin").string();
    p.display = c.display;
    p.currentDesktop = c.desktopName;
    logCapture log;
    std::string where = std::string(c.chosen) + " exit " + std::to_string(c.exitCode);
    EXPECT_EQ(desktop::SystemDesktop(p)->Ask("Ombrel Link is running", text), c.yes) << where;
    // In the rows where no tool runs there is no record, which reads as empty.
    std::string got = readFile(record);
    const std::string clean = "-display away and a NUL";
    if (std::string(c.chosen) == "zenity") {
      EXPECT_EQ(got, "zenity\n[--question]\n[--title=Ombrel Link is running]\n[--text=" + clean + "]\n[--no-markup]\n");
    } else if (std::string(c.chosen) == "kdialog") {
      EXPECT_EQ(got, "kdialog\n[--title]\n[Ombrel Link is running]\n[--yesno]\n[" + clean + "]\n");
    } else if (std::string(c.chosen) == "xmessage") {
      // The question is not among the arguments: "-file -" makes xmessage read it from standard
      // input, so its leading "-display" cannot be taken for an option.
      EXPECT_EQ(got,
                "xmessage\n[-title]\n[Ombrel Link is running]\n[-buttons]\n[Yes:101,No:102]\n[-default]\n[Yes]\n"
                "[-center]\n[-file]\n[-]\n" +
                    clean);
      // Neither button was pressed: the question is kept in the log.
      EXPECT_EQ(log.has("ended with status 1 without an answer to: Ombrel Link is running: " + clean), c.exitCode == 1)
          << log.text();
    } else {
      EXPECT_EQ(got, "") << where;
      // The missing display is reported ahead of the tools: the last row has zenity installed and
      // still gets the display message. In both cases the question is kept in the log and the
      // answer is No.
      EXPECT_TRUE(log.has(c.display
                              ? "no dialog program (zenity, kdialog or xmessage) is installed to show this "
                                "(taken as No): Ombrel Link is running: " +
                                    clean
                              : "there is no display to show this (taken as No): Ombrel Link is running: " + clean))
          << log.text();
    }
  }
}

TEST(LinuxDesktop, TellShowsOneButton) {
  Places p = scratchPlaces("tell");
  fs::path root = fs::path(p.program).parent_path().parent_path();
  // There is no exit line, so the script ends with the status of cat.
  writeScript(root / "bin" / "xmessage",
              "{ for a in \"$@\"; do echo \"[$a]\"; done; cat; } > '" + (root / "record").string() + "'\n");
  p.searchPath = (root / "bin").string();
  p.display = true;
  desktop::SystemDesktop(p)->Tell("Saving stopped", "The MyChron stopped answering.\n\nThey are in /x.");
  // The message arrives through standard input with its empty line intact and nothing added at its
  // end, and there is a single button to press.
  EXPECT_EQ(readFile(root / "record"),
            "[-title]\n[Saving stopped]\n[-buttons]\n[OK:101]\n[-default]\n[OK]\n[-center]\n"
            "[-file]\n[-]\nThe MyChron stopped answering.\n\nThey are in /x.");
}

}  // namespace
}  // namespace ombrel::test

#endif  // _WIN32
