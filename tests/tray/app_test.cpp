// The tray application on the recording desktop and tray: the menu it builds
// and shows for each state, that an unchanged state reaches nothing, the
// greeting, start at login, the results of saves and checks as boxes (real
// jobs against the simulator), the second copy, the log file, and Quit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/controller_fixture.h"
#include "bridge/fixture.h"
#include "bridge/loopback.h"
#include "util/log.h"
#include "util/product.h"
#include "desktop/scratch_places.h"
#include "desktop/settings.h"
#include "support/fake_desktop.h"
#include "support/fake_tray.h"
#include "support/fake_wifi.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/logger.h"
#include "support/timing.h"
#include "support/surroundings.h"
#include "tray/app.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Row = FakeTray::Row;

const std::string kSite(util::SiteHost);
// The sentence both the greeting and the second copy's box use on Windows, kept in one place so
// that the two tests expect the same words.
const std::string kWhereItIs =
    "It is in the notification area by the clock, as a purple bolt. If you can't see it, click the ^ arrow by the "
    "clock; you can drag the bolt onto the taskbar to keep it in view.";
// Written as the recording desktop lists a box: the kind of call, the title, a bar and the text.
// The tests that wait for such a call cut it at the bar and compare the whole afterwards.
const std::string kExtract =
    "Tell Extract Ombrel Link first|Ombrel Link is running from a temporary folder, which goes away, so it could not "
    "start by itself next time. Quit it from its menu, extract the download to a folder that stays (right-click the "
    "zip and choose Extract All), and open it from there.";

// Runs the whole application against recorded surroundings. start() puts tray::Run on its own
// thread and returns once the menu is built and the first look for the logger has begun; answer()
// gives that look its result, and end() quits. Whatever start() reads (answers_, config_,
// platform_, wifi_, shownAtStart_) must be set before it. A test may go through start() and end()
// several times; desktop_ and tray_ outlive end() and are replaced by the next start(), so each
// round's calls are listed on their own.
class TrayApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder carries the test's name and is emptied first, so a file left by an earlier run, a
    // settings file or a saved session for instance, cannot change the outcome.
    dir_ = emptyFolder(
        scratch(std::string("tray-app-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    answers_.logPath = (dir_ / "log" / "Ombrel Link.log").string();
    config_.DeviceHost = "127.0.0.1";
    config_.TCPPort = 9;  // nothing answers there
    config_.KeepalivePort = 9;
    config_.Overridden = true;
    // Short times and a single attempt, so that a test which reaches for the missing logger fails
    // fast instead of waiting for the program's usual limits.
    config_.ConnectTimeout = 300ms;
    config_.SiteWait = 20s;
    config_.FrameTimeout = 500ms;
    config_.RetryDelay = 5ms;
    config_.Attempts = 1;
    config_.KeepaliveInterval = 50ms;
    config_.KeepaliveStall = 300ms;
  }

  // Does little after a test that has ended the application itself: ui_ is null by then, so end()
  // skips the click on Quit and the wait for Run.
  void TearDown() override { end(); }

  // Runs the application on a thread of its own until its menu is built, on
  // the recording desktop or on `real` services.
  void start(int port = 0, desktop::Desktop* real = nullptr) {
    // Made even when `real` is given, so that desktop_ is not left over from an earlier start; the
    // application then works on `real`, and desktop_ records nothing of it.
    desktop_ = std::make_unique<FakeDesktop>(answers_);
    desktop::Desktop* services = real ? real : desktop_.get();
    tray_ = std::make_unique<FakeTray>();
    tray::RunOptions o;
    o.Controller.LoggerTimes.ProbeWait = 50ms;
    // The controller's looks for the logger go to looks_, which leaves their timing and their
    // result to the test instead of to a network.
    o.Controller.Look = [this](link::Duration age) { return looks_.look(age); };
    // Null unless withWifi() was called before start().
    o.Controller.Wifi = wifi_;
    o.Folder = (dir_ / "MyChron").string();
    // Run calls this from the application's side while the test reads the list from its own
    // thread, hence the lock. Only the tag is kept, which is enough to tell the states apart.
    o.WhileHidden = [this](const app::State& s) {
      std::lock_guard lock(hiddenMu_);
      hiddenStates_.emplace_back(s.Tag());
    };
    // Set before Run begins, so that the first state shown already meets a notification area that
    // is there or not, as the test asked.
    tray_->SetShown(shownAtStart_);
    // Hands the ui from Run's thread to the test's. A promise takes one value, so each start()
    // needs a new one, and Run may call Started once for it.
    std::promise<std::shared_ptr<tray::ui>> started;
    auto got = started.get_future();
    o.Started = [&](std::shared_ptr<tray::ui> u) { started.set_value(std::move(u)); };
    // std::launch::async is needed: under the default policy the call could be deferred until
    // runner_ is asked for its result, and the wait for Started below would run out.
    runner_ = std::async(std::launch::async, [this, port, services, o = std::move(o)] {
      // The clock is the test's manual one, and the empty lister leaves the addresses to the
      // system. platform_ chooses the words alone; the services stay the ones given, so the Linux
      // texts can be tested on any system.
      return tray::Run(test::around(clock_, {}, link::WordsFor(platform_, true)), port, config_, *services, *tray_, o);
    });
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    ui_ = got.get();
    ASSERT_TRUE(tray_->WaitReady());
    // answer() needs a look in progress, so start() does not return before the first one has
    // begun.
    ASSERT_TRUE(looks_.waitBegun(1));
  }

  // Quits through the menu, waits for Run and ends the application.
  void end() {
    // ui_ doubles as the sign that the application runs. A test that has already taken Run's
    // result must reset it, as a future gives its result once.
    if (ui_) {
      tray_->Click("Quit Ombrel Link");
      EXPECT_EQ(runner_.wait_for(10s), std::future_status::ready);
      EXPECT_EQ(runner_.get(), 0);
    }
    // The application is let go before looks_ is cleared, since its controller looks through
    // looks_. The log file belongs to the whole process, so it is closed here; the next start can
    // then open another one, and a test can read this one complete.
    looks_.release();
    ui_.reset();
    looks_.clear();
    util::CloseLogFile();
  }

  // Answers the look in progress and waits until the loop has shown it.
  void answer(logger::DeviceSighting s) {
    // Read before the answer goes out: read afterwards, the count could already include this look,
    // and the wait for a higher one would run to its limit.
    const std::int64_t before = ui_->controller().Looks();
    looks_.answer(std::move(s));
    ASSERT_TRUE(eventually([&] { return ui_->controller().Looks() > before; }));
    // The count rises on the controller's side; Flush then waits for the work still queued, so
    // that the menu can be read right after answer().
    ui_->controller().Flush();
  }

  // The row with this title.
  Row row(const std::string& title) const {
    // Hidden rows are found too, so that a caller can check `hidden`. A missing title fails the
    // test but returns an empty row, which lets the remaining checks of the case run and report.
    for (const Row& r : tray_->Menu()) {
      if (r.title == title) return r;
    }
    ADD_FAILURE() << "no row " << title;
    return {};
  }

  // The shown text lines at the top of the menu.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::vector<Row> menu = tray_->Menu();
    // The text lines hold the first kMaxLines places whether they are shown or not, so the entries
    // below keep their positions. The second condition covers a menu with fewer rows than that.
    for (std::size_t i = 0; i < tray::kMaxLines && i < menu.size(); ++i) {
      // Checked for the hidden lines as well: a text line must not be open to a click at any time.
      EXPECT_TRUE(menu[i].greyed) << i;
      if (!menu[i].hidden) out.push_back(menu[i].title);
    }
    return out;
  }

  // The shown text lines as one text, each followed by a space (a wrapped
  // sentence reads whole).
  std::string shownText() const {
    // For example, the lines "Join the MyChron's Wi-Fi (AiM-MYC5- and its serial" and "number) to
    // download." read as one sentence here, with a space at the end. A check for the end of the
    // text must therefore include that space.
    std::string shown;
    for (const std::string& line : lines()) shown += line + " ";
    return shown;
  }

  fs::path dir_;
  FakeDesktop::Answers answers_;
  link::Config config_;
  ManualClock clock_;
  // Built from clock_, so it has to stay declared after it.
  fakeLooks looks_{clock_};
  std::unique_ptr<FakeDesktop> desktop_;
  std::unique_ptr<FakeTray> tray_;
  // Set while the application runs and null otherwise; end() goes by it.
  std::shared_ptr<tray::ui> ui_;
  // Run's exit code. A future from std::async waits for its thread when it is destroyed, so a Run
  // that does not return would hold up the test at the latest here.
  std::future<int> runner_;
  bool shownAtStart_ = true;
  FakeWifi* wifi_ = nullptr;             // the computer's Wi-Fi, when a test gives one (withWifi)
  std::unique_ptr<FakeWifi> ownedWifi_;  // outlives the application, which TearDown ends

  // Gives the application a stand-in Wi-Fi that shows `view`.
  FakeWifi& withWifi(FakeWifi::Looked view) {
    ownedWifi_ = std::make_unique<FakeWifi>(std::move(view));
    wifi_ = ownedWifi_.get();
    return *wifi_;
  }
  const char* platform_ = "windows";  // whose words the application speaks
  std::mutex hiddenMu_;
  std::vector<std::string> hiddenStates_;  // guarded by hiddenMu_: the tags WhileHidden got

  // Returns a copy made under the lock, so that a test can compare it while the application goes
  // on adding states.
  std::vector<std::string> hiddenStates() {
    std::lock_guard lock(hiddenMu_);
    return hiddenStates_;
  }
};

// Two looks with opposite settings: the first is answered while no bolt is shown and must reach
// WhileHidden, the second after the bolt appeared and must not. The unchanged list at the end
// shows that nothing was added for "waiting", although the menu did change to it.
TEST_F(TrayApp, TellsTheStatesElsewhereOnlyWhileNoNotificationAreaShowsTheBolt) {
  shownAtStart_ = false;
  start();
  answer(foundSighting());
  const std::vector<std::string> hidden = hiddenStates();
  EXPECT_THAT(hidden, ::testing::Contains("found"));
  tray_->SetShown(true);
  // The first look has been answered, so another one must be asked for, and must have begun,
  // before answer() can be used again.
  ui_->controller().TryAgain();
  ASSERT_TRUE(looks_.waitBegun(2));
  answer(offNetworkSighting());
  EXPECT_EQ(ui_->controller().State().Tag(), "waiting");
  EXPECT_EQ(lines().front(), "Waiting for a MyChron");
  EXPECT_EQ(hiddenStates(), hidden);
}

// The first look stays unanswered until near the end, so the state holds still at "Starting" while
// the whole menu is compared and the calls to the platform are counted.
TEST_F(TrayApp, BuildsTheMenuInOrderAndLeavesThePlatformAloneWhenNothingChanged) {
  answers_.loginEnabled = true;
  start();
  const std::string save = "Saves every session on the MyChron that is not already in Downloads > MyChron.";
  const std::string check =
      "Walks through each step of reaching the MyChron and saves a report in Downloads > MyChron.";
  // The folder is the test's own, so its wording comes from the same function the program uses;
  // the two texts above name the usual folder.
  const std::string automatically = "Saves every new session to " + app::FolderWords((dir_ / "MyChron").string()) +
                                    " each time the MyChron is found.";
  std::vector<Row> menu = tray_->Menu();
  ASSERT_EQ(menu.size(), 21u);                     // eight text lines, ten entries, three separators
  menu.erase(menu.begin() + 1, menu.begin() + 8);  // the seven hidden text lines, checked below
  // A row reads: id, title, hover text, hidden, greyed, checkable, checked; Row{} is a separator.
  // Erasing seven of the 21 rows leaves the 14 listed here. Save is greyed because no logger has
  // been found yet, and Start at Login is ticked because loginEnabled was set above.
  EXPECT_THAT(
      menu, ElementsAre(
                Row{0, "Starting\u2026", "", false, true}, Row{8, "Try Again", "", true, false}, Row{},
                Row{9, "Open " + kSite, "", false, false}, Row{10, "Save New Sessions to Downloads", save, false, true},
                Row{11, "Save New Sessions Automatically", automatically, false, false, true, false},
                Row{12, "Stop Download", "", true, false}, Row{13, "Check the Connection\u2026", check, false, false},
                Row{}, Row{14, "Start at Login", "", false, false, true, true}, Row{15, "Open Log", "", false, false},
                Row{16, "About Ombrel Link", "", false, false}, Row{}, Row{17, "Quit Ombrel Link", "", false, false}))
      << ui_->controller().State().Headline();
  // Taken from the tray again, as the local copy has lost these rows.
  for (std::size_t i = 1; i < 8; ++i) EXPECT_TRUE(tray_->Menu()[i].hidden) << i;
  EXPECT_EQ(tray_->Icon(), "icon 0");
  EXPECT_EQ(tray_->Tooltip(), "Ombrel Link: Starting\u2026");

  // The calls are counted around each render. The same state shown twice must add none, a new
  // state must add some, and that new state shown again must add none. Without the middle step a
  // render that did nothing at all would pass.
  const int calls = tray_->PlatformCalls();
  ui_->render(ui_->controller().State());
  ui_->render(ui_->controller().State());
  EXPECT_EQ(tray_->PlatformCalls(), calls);
  answer(foundSighting());
  const int found = tray_->PlatformCalls();
  EXPECT_GT(found, calls);
  ui_->render(ui_->controller().State());
  EXPECT_EQ(tray_->PlatformCalls(), found);
}

// Three states are rendered by hand, as they would be hard to hold still in a running program. The
// fourth is real: the bridge's port is taken before the start, and the controller's own state is
// used.
TEST_F(TrayApp, MenuForAFoundADownloadingAndAFailedBridge) {
  // saveGreyed and checkGreyed go together in these cases: both are false for "found" and true
  // elsewhere. stopTitle is both the title looked up and an expectation, since row() fails the
  // test when no row has that title.
  struct Case {
    const char* what;
    bool portTaken;
    std::function<app::State()> state;  // rendered by hand; none: the controller's
    std::string icon;
    bool tryAgain, saveGreyed, stopHidden, checkGreyed;
    std::string stopTitle;
  } cases[] = {
      {"found", false,
       [] {
         app::State s;
         s.Phase = app::Phase::Found;
         s.Address = "127.0.0.1";
         return s;
       },
       "icon 1", false, false, true, false, "Stop Download"},
      {"downloading", false,
       [] {
         app::State s;
         s.Phase = app::Phase::Downloading;
         s.Transfer = {"a_0001.xrz", 500, 1000};
         s.SecondsLeft = 30;
         return s;
       },
       "icon 2", false, true, false, true, "Stop Download"},
      {"stopping", false,
       [] {
         app::State s;
         s.Phase = app::Phase::Downloading;
         s.Transfer = {"a_0001.xrz", 500, 1000};
         s.Stopping = true;
         return s;
       },
       "icon 2", false, true, false, true, "Stopping\u2026"},
      {"bridge failed", true, nullptr, "icon 3", true, true, true, true, "Stop Download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared outside the `if` so that the listener keeps the port until the end of the case;
    // closed earlier, it would let the bridge start.
    std::optional<net::Socket> taken;
    int port = 0;
    if (c.portTaken) {
      // Port 0 lets the system choose a free port, which LocalPort then tells.
      auto l = net::Socket::ListenTCP(net::kLoopback, 0, 1);
      ASSERT_TRUE(l);
      port = l->LocalPort();
      taken = std::move(*l);
    }
    start(port);
    app::State s = c.state ? c.state() : ui_->controller().State();
    // Rendering the controller's own state again would add nothing, so only a state made by hand
    // is rendered.
    if (c.state) ui_->render(s);
    EXPECT_EQ(tray_->Icon(), c.icon);
    // The expected lines come from the model the menu is built from, so this checks that the tray
    // shows the model whole and in order; the checks of single rows below pin the entries to fixed
    // values.
    tray::MenuModel m =
        tray::BuildModel(ui_->controller().BridgeRunning(), false, s, ui_->controller().Around().Words.Machine);
    EXPECT_EQ(lines(), m.Lines);
    EXPECT_EQ(lines().front(), s.Headline());
    if (c.portTaken) {
      EXPECT_THAT(s.Headline(), ::testing::StartsWith("Could not start the link for " + kSite));
    }
    EXPECT_EQ(row("Try Again").hidden, !c.tryAgain);
    EXPECT_EQ(row("Save New Sessions to Downloads").greyed, c.saveGreyed);
    EXPECT_EQ(row(c.stopTitle).hidden, c.stopHidden);
    // The entry is greyed once a stop has been asked for, so it cannot be chosen a second time
    // while the download winds down.
    EXPECT_EQ(row(c.stopTitle).greyed, s.Stopping);
    EXPECT_EQ(row("Check the Connection\u2026").greyed, c.checkGreyed);
    EXPECT_FALSE(row("Start at Login").checked);
    end();
  }
}

// The question about start at login is part of the greeting's box. It is left out where it makes
// no sense: from a temporary folder, where the box about extracting follows instead, and when
// start at login is already on.
TEST_F(TrayApp, FirstRunGreeting) {
  const std::string greeting =
      kWhereItIs + " There is nothing else to open: while it runs, " + kSite +
      " can download from your MyChron.\n\nAt the car: switch the MyChron's Wi-Fi on (Menu > Wi-Fi: AUTO or ON) and "
      "join its network (AiM-MYC5- and its serial number) from the Wi-Fi icon on the taskbar. Then, in Chrome or "
      "Edge, choose Download from MyChron (WiFi) on " +
      kSite +
      ". If the browser asks whether the site may reach apps on this device, choose Allow.\n\nTo have new "
      "sessions saved by themselves each time the MyChron is found, tick Save New Sessions Automatically in the "
      "bolt's menu. It only ever reads from the logger.";
  // Greeting and question are one Ask call with one text, so the plain greeting is shown on its
  // own only when nothing was asked or nothing could be.
  const std::string question =
      "Ask Ombrel Link is running|" + greeting +
      "\n\nStart Ombrel Link by itself when you log in? You can change this any time from its menu.";
  const std::string notAsked =
      "[app] the question whether to start at login was not asked (no way to ask it here); Start at Login stays "
      "off, and is in the menu";
  const std::string notShown = "[app] the greeting could not be shown; it shows at the next start";
  // The order in `calls` matters: WelcomeShown comes after the greeting has been shown and before
  // SetLogin, so a failure to turn on start at login does not bring the greeting back. `told` is
  // how the desktop says a box was shown, and `canAsk` whether it can put a question at all.
  struct Case {
    const char* what;
    bool temp, loginOn, yes;
    std::optional<std::string> setLoginError;
    std::vector<std::string> calls;  // after FirstRun and RefreshLogin
    bool checked;
    desktop::Told told = desktop::Told::Box;
    bool canAsk = true;
    std::string logged = "";  // a line the log must have
  } cases[] = {
      {"from a temporary folder",
       true,
       false,
       true,
       {},
       {"Tell Ombrel Link is running|" + greeting, "WelcomeShown", kExtract},
       false},
      {"start at login already on",
       false,
       true,
       true,
       {},
       {"Tell Ombrel Link is running|" + greeting, "WelcomeShown"},
       true},
      {"answered no", false, false, false, {}, {question, "WelcomeShown"}, false},
      {"answered yes", false, false, true, {}, {question, "WelcomeShown", "SetLogin on"}, true},
      {"yes, but it fails",
       false,
       false,
       true,
       "The registry said no.",
       {question, "WelcomeShown", "SetLogin on",
        "Tell Start at Login did not turn on|The registry said no.\n\nYou can turn it on later from the bolt's menu."},
       false},
      // No way to ask (no dialog program): a notification tells the
      // greeting, and the question stays open, never a silent No.
      {"not asked, told",
       false,
       false,
       true,
       {},
       {question, "Tell Ombrel Link is running|" + greeting, "WelcomeShown"},
       false,
       desktop::Told::Notification,
       false,
       notAsked},
      // Nothing can be shown (no display): not marked as shown.
      {"not asked, not told",
       false,
       false,
       true,
       {},
       {question, "Tell Ombrel Link is running|" + greeting},
       false,
       desktop::Told::NotShown,
       false,
       notShown},
      {"not told, already on",
       false,
       true,
       true,
       {},
       {"Tell Ombrel Link is running|" + greeting},
       true,
       desktop::Told::NotShown,
       false,
       notShown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every answer is set anew for each case, as answers_ lives through the whole test and would
    // otherwise carry a value over from the case before.
    answers_.firstRun = true;
    answers_.runningFromTemp = c.temp;
    answers_.loginEnabled = c.loginOn;
    answers_.ask = c.yes;
    answers_.setLoginError = c.setLoginError;
    answers_.told = c.told;
    answers_.canAsk = c.canAsk;
    logCapture log;
    start();
    const std::string& lastCall = c.calls.back();
    // Waits for the part before the bar: "Tell Start at Login did not turn on|The registry..." is
    // waited for as "Tell Start at Login did not turn on". "WelcomeShown" has no bar; find gives
    // npos, and substr then keeps the whole text.
    ASSERT_TRUE(desktop_->WaitFor(lastCall.substr(0, lastCall.find('|'))));
    if (!c.logged.empty()) {
      // The line may be written after the call that was just waited for, so it gets time to
      // appear.
      EXPECT_TRUE(eventually([&] { return log.has(c.logged); })) << log.text();
    }
    std::vector<std::string> calls = desktop_->Calls();
    // These three calls belong to a start in general, not to the greeting, and are dropped so that
    // each case lists only what the greeting causes.
    std::erase_if(calls,
                  [](const std::string& s) { return s == "SingleInstance" || s == "RefreshLogin" || s == "FirstRun"; });
    EXPECT_EQ(calls, c.calls);
    EXPECT_TRUE(eventually([&] { return row("Start at Login").checked == c.checked; }));
    // The greeting stays due when it could not be shown at all. A box and a notification both
    // count as shown, so it does not come again.
    EXPECT_EQ(desktop_->Current().firstRun, c.told == desktop::Told::NotShown);
    end();
  }
}

// The entry toggles, so the same click is expected to turn start at login on or off depending on
// the state before it. Where the program cannot do that itself, it must say so and leave the tick
// as it was.
TEST_F(TrayApp, StartAtLoginFromTheMenu) {
  const std::string approval =
      "Tell Start at Login is switched off in Windows|Windows has Ombrel Link turned off in Settings > Apps > "
      "Startup. Turn it on there; Settings opens next.";
  // `checked` is the tick after the click. In both failing cases it equals loginOn: the tick
  // follows the state on the computer, not the click. The hint to add the program by hand belongs
  // to turning on and is missing when turning off fails.
  struct Case {
    const char* what;
    bool loginOn, needsApproval, temp;
    std::optional<std::string> setLoginError;
    std::vector<std::string> calls;
    bool checked;  // afterwards
  } cases[] = {
      {"off: turned on", false, false, false, {}, {"SetLogin on"}, true},
      {"on: turned off", true, false, false, {}, {"SetLogin off"}, false},
      {"switched off outside", true, true, false, {}, {approval, "OpenLoginSettings"}, true},
      {"from a temporary folder", false, false, true, {}, {kExtract}, false},
      {"turning on fails",
       false,
       false,
       false,
       "Access is denied.",
       {"SetLogin on",
        "Tell Start at Login did not change|Access is denied.\n\nYou can add Ombrel Link yourself in "
        "Settings > Apps > Startup."},
       false},
      {"turning off fails",
       true,
       false,
       false,
       "Access is denied.",
       {"SetLogin off", "Tell Start at Login did not change|Access is denied."},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answers_.loginEnabled = c.loginOn;
    answers_.loginNeedsApproval = c.needsApproval;
    answers_.runningFromTemp = c.temp;
    answers_.setLoginError = c.setLoginError;
    start();
    EXPECT_EQ(row("Start at Login").checked, c.loginOn);
    // The start has made calls of its own. Their number is taken before the click, and the
    // comparison below begins there, so that it covers what the click caused.
    const int before = static_cast<int>(desktop_->Calls().size());
    ASSERT_TRUE(tray_->Click("Start at Login"));
    const std::string& lastCall = c.calls.back();
    ASSERT_TRUE(desktop_->WaitFor(lastCall.substr(0, lastCall.find('|'))));
    // The tick is brought up to date after the box or the change, on the application's side, so it
    // is waited for.
    EXPECT_TRUE(eventually([&] { return row("Start at Login").checked == c.checked; }));
    std::vector<std::string> calls = desktop_->Calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()), c.calls);
    end();
  }
}

// On Linux the boxes speak of the panel, the Wi-Fi settings, the desktop's
// startup applications and the Debian package, never of the taskbar,
// Windows' settings or a zip.
TEST_F(TrayApp, LinuxWordsInTheBoxes) {
  // Stays set for the three starts below, each of which has a recording desktop of its own; told()
  // therefore lists the boxes of the current part alone.
  platform_ = "linux";
  // Keeps the boxes and their order and drops the other calls, which the tests with the Windows
  // words check.
  auto told = [this] {
    std::vector<std::string> out;
    for (const std::string& call : desktop_->Calls()) {
      if (call.starts_with("Tell ")) out.push_back(call);
    }
    return out;
  };
  const std::string greeting =
      "Tell Ombrel Link is running|It is in the panel's notification area (the status icons), as a purple bolt. If "
      "you can't see it, your desktop may need its status-icon support switched on: on GNOME, the AppIndicator "
      "extension. There is nothing else to open: while it runs, " +
      kSite +
      " can download from your MyChron.\n\nAt the car: switch the MyChron's Wi-Fi on (Menu > Wi-Fi: AUTO or ON) and "
      "join its network (AiM-MYC5- and its serial number) in your Wi-Fi settings. Then, in Chrome, Edge or Firefox, "
      "choose Download from MyChron (WiFi) on " +
      kSite +
      ". If the browser asks whether the site may reach apps on this device, choose Allow.\n\nTo have new "
      "sessions saved by themselves each time the MyChron is found, tick Save New Sessions Automatically in the "
      "bolt's menu. It only ever reads from the logger.";
  const std::string extract =
      "Tell Extract Ombrel Link first|Ombrel Link is running from a temporary folder, which goes away, so it could not "
      "start by itself next time. Quit it from its menu, extract the download to a folder that stays (or install its "
      "Debian package), and open it from there.";

  answers_.firstRun = true;
  answers_.runningFromTemp = true;
  start();
  ASSERT_TRUE(desktop_->WaitFor("Tell Extract Ombrel Link first"));
  // Both boxes in full and in this order: the greeting first, then why start at login is not
  // offered from here.
  EXPECT_THAT(told(), ElementsAre(greeting, extract));
  end();

  // Switched off by the desktop: where the program may switch it on again
  // (its own autostart entry), the entry shows unticked, and a click
  // switches it on and says so.
  answers_.firstRun = answers_.runningFromTemp = false;
  // Enabled and yet waiting for approval is how an entry looks that was switched off outside the
  // program.
  answers_.loginEnabled = answers_.loginNeedsApproval = true;
  answers_.loginSwitchesBackOn = true;
  start();
  EXPECT_FALSE(row("Start at Login").checked);
  ASSERT_TRUE(tray_->Click("Start at Login"));
  ASSERT_TRUE(desktop_->WaitFor("Tell Start at Login is on again"));
  // One call that switches on: the click must not be taken as a wish to turn off an entry that
  // counts as enabled.
  EXPECT_THAT(desktop_->Calls("SetLogin"), ElementsAre("SetLogin on"));
  EXPECT_THAT(told(), ElementsAre("Tell Start at Login is on again|Your desktop's startup settings had Ombrel Link "
                                  "turned off. Its start-at-login entry is switched on again, so it starts by itself "
                                  "when you log in."));
  EXPECT_TRUE(eventually([&] { return row("Start at Login").checked; }));
  // The desktop's own answers must have changed too, not just the tick in the menu.
  EXPECT_TRUE(desktop_->Current().loginEnabled && !desktop_->Current().loginNeedsApproval);
  end();
  // Put back so that the last part takes the plain way: off, turned on by a click, and failing
  // with the text set below.
  answers_.loginSwitchesBackOn = false;

  answers_.loginEnabled = answers_.loginNeedsApproval = false;
  answers_.setLoginError = "Could not write the start-at-login entry: no space left.";
  start();
  ASSERT_TRUE(tray_->Click("Start at Login"));
  ASSERT_TRUE(desktop_->WaitFor("Tell Start at Login did not change"));
  EXPECT_THAT(told(), ElementsAre("Tell Start at Login did not change|Could not write the start-at-login entry: no "
                                  "space left.\n\nYou can add Ombrel Link yourself in your desktop's startup "
                                  "applications."));
  end();
}

// The log entry depends on whether the log file could be opened, so two of the cases differ in
// nothing but the log's path.
TEST_F(TrayApp, PlainClicksAndTheLogFile) {
  struct Case {
    const char* what;
    bool logOpens;
    std::string click;
    std::string call;  // what the click does; empty: nothing
  } cases[] = {
      {"site", true, "Open " + kSite, "Open https://www." + kSite + "/dashboard?duruzav-iriv=on"},
      {"about", true, "About Ombrel Link",
       "Tell About Ombrel Link|Ombrel Link 1.1.0\n\nDownloads sessions from an AiM MyChron over its own Wi-Fi for " +
           kSite +
           ". It only ever reads from the logger.\n\nFree software under the MIT licence. Copyright (c) The Ombrel "
           "Link authors."},
      {"log", true, "Open Log", "Open "},
      {"no log file", false, "Open Log", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A plain file where the log's folder would have to be: no folder can be made there, so
    // opening the log fails on every system without any change of permissions.
    writeFile(dir_ / "not a folder", "x");
    answers_.logPath =
        c.logOpens ? (dir_ / "log" / "Ombrel Link.log").string() : (dir_ / "not a folder" / "Ombrel Link.log").string();
    // The log's path is known only here, so the table holds just "Open " for that case and the
    // path is added to it. The site's entry is longer than "Open " and stays as it is.
    std::string call = c.call == "Open " ? c.call + answers_.logPath : c.call;
    start();
    // Without a log file the entry is hidden, not greyed, and nothing is left at the path.
    EXPECT_EQ(row("Open Log").hidden, !c.logOpens);
    EXPECT_EQ(fs::exists(answers_.logPath), c.logOpens);
    // The recording tray takes a click on a hidden row as well. In the last case that click has no
    // call to wait for, and the application must still quit with 0 in end().
    ASSERT_TRUE(tray_->Click(c.click));
    if (!call.empty()) {
      ASSERT_TRUE(desktop_->WaitFor(call.substr(0, call.find('|'))));
      EXPECT_EQ(desktop_->Calls().back(), call);
    }
    end();
    if (c.logOpens) {
      // Read after end(): the line is written on the way out, and end() has closed the file.
      EXPECT_THAT(readFile(answers_.logPath), ::testing::HasSubstr("[app] quit"));
    }
  }
}

// The two kinds of click alternate, so a lost, doubled or swapped click shows as a difference in
// the list: site, log, site, log and so on, 20 in all.
TEST_F(TrayApp, ClicksInQuickSuccessionAreEachHandledInTheirOrder) {
  start();
  const std::string site = "Open https://www." + kSite + "/dashboard?duruzav-iriv=on";
  const std::string log = "Open " + answers_.logPath;
  // Again and again, so that clicks come both while the click task runs and
  // after it has ended.
  std::vector<std::string> want;
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(tray_->Click(round % 2 == 0 ? "Open " + kSite : "Open Log"));
    want.push_back(round % 2 == 0 ? site : log);
    // A pause after every fifth click, in rounds 4, 9, 14 and 19, between bursts that come without
    // any wait.
    if (round % 5 == 4) {
      ASSERT_TRUE(desktop_->WaitFor(want.back()));
    }
  }
  const auto opened = [&] {
    std::vector<std::string> out;
    for (const std::string& call : desktop_->Calls()) {
      if (call.starts_with("Open ")) out.push_back(call);
    }
    return out;
  };
  // Waits for at least as many calls as were wanted, so a surplus one also ends the wait and is
  // then reported by the exact comparison below.
  EXPECT_TRUE(eventually([&] { return opened().size() >= want.size(); }));
  EXPECT_EQ(opened(), want);
  end();
}

// The second copy tells where the first one is, and on Linux whether the
// desktop has a notification area to show its bolt in at all.
TEST_F(TrayApp, SecondCopyTellsAndReturnsAtOnce) {
  const std::string linuxWhere =
      "It is in the panel's notification area (the status icons), as a purple bolt. If you can't see it, your "
      "desktop may need its status-icon support switched on: on GNOME, the AppIndicator extension.";
  const std::string noBolt =
      "It runs without a bolt on this desktop, which has no notification area (status icons) to show one in; the "
      "website can still download from your MyChron while it runs. For the bolt, install your desktop's status-icon "
      "support: on GNOME, the AppIndicator extension (the gnome-shell-extension-appindicator package), then log out "
      "and in again.";
  const struct {
    const char* platform;
    bool area;
    std::string text;
  } cases[] = {
      {"windows", true, kWhereItIs},
      {"windows", false, kWhereItIs},  // Windows always has one
      {"linux", true, linuxWhere},
      {"linux", false, noBolt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + (c.area ? " with" : " without") + " a notification area");
    // A desktop that says another copy holds the place. It is local to the case and passed to Run
    // directly; start() would wait for a menu that a second copy does not build.
    FakeDesktop::Answers a = answers_;
    a.singleInstance = false;
    a.notificationArea = c.area;
    FakeDesktop desktop(a);
    FakeTray tray;
    logCapture log;
    tray::RunOptions o;
    // Called on the test's own thread, as a second copy has to return by itself. The real clock
    // will do because nothing here waits for time to pass.
    EXPECT_EQ(
        tray::Run(test::around(util::RealClock(), {}, link::WordsFor(c.platform, true)), 0, config_, desktop, tray, o),
        0);
    // The complete list of calls: the second copy looks for the first, tells the user and leaves
    // the login entry and the greeting alone. It builds no menu and does not touch the tray
    // either.
    EXPECT_THAT(desktop.Calls(), ElementsAre("SingleInstance", "Tell Ombrel Link is already running|" + c.text));
    EXPECT_THAT(tray.Menu(), IsEmpty());
    EXPECT_EQ(tray.PlatformCalls(), 0);
    EXPECT_TRUE(log.has("[app] another copy is already running; this one quits"));
    util::CloseLogFile();
  }
}

#ifndef _WIN32
// On the real desktop services: a start without a display cannot show the
// greeting, so it is not marked as shown; the next start with a display
// shows it (xmessage, here a stand-in that records it and answers No).
TEST_F(TrayApp, WithoutADisplayTheGreetingShowsAtTheNextStartThatHasOne) {
  // A folder tree for the real services, so that the marker and the settings are written there and
  // not to the account that runs the tests.
  desktop::Places p = scratchPlaces("greeting-later");
  const fs::path root = fs::path(p.program).parent_path().parent_path();
  const fs::path record = root / "record";
  writeFile(root / "bin" / "xmessage", "#!/bin/sh\ncat > '" + record.string() + "'\nexit 102\n");
  fs::permissions(root / "bin" / "xmessage", fs::perms::owner_all);
  // The search path holds this one folder, which keeps a dialog program installed on the computer
  // out of the test.
  p.searchPath = (root / "bin").string();
  p.logPath = answers_.logPath;
  platform_ = "linux";
  const fs::path marker = fs::path(p.configDir) / "welcome-shown";
  // The order matters: the second pass shows the greeting only because the first has left no
  // marker behind.
  for (bool display : {false, true}) {
    SCOPED_TRACE(display ? "with a display" : "without a display");
    p.display = display;
    // Made anew in each pass, after p.display has been set. It must outlive the application, so
    // end() is called before the loop body closes.
    auto real = desktop::SystemDesktop(p);
    logCapture log;
    start(0, real.get());
    if (display) {
      EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));
    } else {
      EXPECT_TRUE(eventually([&] {
        return log.has("[app] the greeting could not be shown; it shows at the next start");
      })) << log.text();
      EXPECT_TRUE(log.has("[desktop] not asked, as there is no display: Ombrel Link is running: It is in the panel's"));
    }
    end();
    // Checked after the application has ended, when nothing can add the files any more. Both must
    // be missing without a display and be there with one.
    EXPECT_EQ(fs::exists(marker), display);
    EXPECT_EQ(fs::exists(record), display);
  }
  // The text reaches the dialog already wrapped. The first line has 70 characters up to "purple";
  // " bolt." would make it 76.
  EXPECT_THAT(readFile(record), ::testing::StartsWith("It is in the panel's notification area (the status icons), as "
                                                      "a purple\nbolt."));
}
#endif

// The copy that finds another one running never empties the log that one
// writes to: it only appends its line.
TEST_F(TrayApp, ASecondCopyLeavesTheRunningCopysLogWhole) {
  const fs::path log = dir_ / "log" / "Ombrel Link.log";
  fs::create_directories(log.parent_path());
  // Big enough, at 3 MiB, to stand for a log that a starting program might want to begin afresh.
  const std::string big(3 * 1024 * 1024, 'o');
  writeFile(log, big);
  FakeDesktop::Answers a = answers_;
  a.singleInstance = false;
  FakeDesktop desktop(a);
  FakeTray tray;
  EXPECT_EQ(tray::Run(test::around(util::RealClock()), 0, config_, desktop, tray, {}), 0);
  util::CloseLogFile();
  const std::string after = readFile(log);
  // First the old content byte for byte, then what follows it, which must be one single line.
  // Checking the end alone would miss a log that had been emptied and written again.
  EXPECT_EQ(after.substr(0, big.size()), big);
  EXPECT_EQ(withoutStamps(after.substr(big.size())), "[app] another copy is already running; this one quits\n");
}

// A link planted at the log's path is left as it is, with what it points to;
// the tray runs on, its lines on standard error, and says why.
TEST_F(TrayApp, ALinkAtTheLogsPathIsNeverWrittenThrough) {
  const fs::path target = dir_ / "precious.txt";
  writeFile(target, "keep me");
  // The folder is made here because the link has to be in place before the application first opens
  // its log.
  fs::create_directories(fs::path(answers_.logPath).parent_path());
  std::error_code made;
  // The overload with an error code does not throw. Some systems refuse links to an ordinary
  // account, and the test is then skipped instead of failing.
  fs::create_symlink(target, answers_.logPath, made);
  if (made) GTEST_SKIP() << "no symbolic links here: " << made.message();
  logCapture log;
  start();
  EXPECT_TRUE(row("Open Log").hidden);
  answer(foundSighting());
  end();
  // Checked after end(), so the lines written while running and those written on quitting have had
  // their chance to reach the target.
  EXPECT_EQ(readFile(target), "keep me");
  EXPECT_TRUE(fs::is_symlink(answers_.logPath));
  EXPECT_TRUE(log.has("[app] WARNING: the log file " + answers_.logPath +
                      " is a link, and the log is never written through one; running without a log file (lines go "
                      "to standard error only). Remove the link to have the log there again"))
      << log.text();
  EXPECT_TRUE(log.has("; this log is not kept in a file")) << log.text();
  EXPECT_TRUE(log.has("[app] quit"));
}

TEST_F(TrayApp, QuitEndsRunWithinASecondWhileASiteRequestWaitsForTheLogger) {
  logCapture log;
  start();
  app::Controller& c = ui_->controller();
  ASSERT_TRUE(c.BridgeRunning());
  // Takes the logger as another job would, so that the site's request has to wait for it. It
  // refers to the controller's Logger and must be released before ui_ is let go below.
  auto hold = std::make_unique<loggerHold>(*c.Logger);
  const auto port = static_cast<std::uint16_t>(c.Server->Port());
  // On a thread of its own, since roundTrip waits for the reply and no reply comes while the
  // logger is held.
  auto site = std::async(std::launch::async, [port] {
    return roundTrip(port,
                     "GET /sessions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: https://www." +
                         std::string(util::SiteHost) + "\r\n\r\n",
                     std::chrono::seconds(30));
  });
  // The request is read and waits for the logger.
  ASSERT_TRUE(eventually([&] { return c.Logger->Waiting() >= 1; }));

  // The clock starts before the click, so the second covers the way of the click through the
  // application as well as the end of Run.
  const auto clicked = SteadyClock::now();
  ASSERT_TRUE(tray_->Click("Quit Ombrel Link"));
  ASSERT_EQ(runner_.wait_for(10s), std::future_status::ready);
  EXPECT_LT(msSince(clicked), 1000.0);
  // Uses up the future, so the test has to do the rest of end() itself. Resetting ui_ below is
  // what keeps TearDown from clicking Quit and asking for the result again.
  EXPECT_EQ(runner_.get(), 0);
  EXPECT_TRUE(tray_->Ended());
  EXPECT_TRUE(log.has("[app] quit"));

  hold.reset();  // the request goes on and fails against nothing
  (void)site.get();
  looks_.release();
  ui_.reset();
  util::CloseLogFile();
}

// Real jobs against the simulator, their results shown as the user sees them.
class TrayJobs : public TrayApp {
 protected:
  // The simulator must start first, since the configuration is made from it and replaces the one
  // from SetUp; Overridden has to be set again for that reason. The first look is answered with
  // "found", so the jobs can be chosen when this returns.
  void startWith(std::vector<sim::SessionFile> sessions, sim::Options o = {}) {
    o.sessions = std::move(sessions);
    sim_ = startSimulator(std::move(o));
    ASSERT_TRUE(sim_);
    config_ = clientConfig(*sim_, {.frame = 2000ms, .connect = 1000ms, .attempts = 1, .keepaliveStall = 2000ms});
    config_.Overridden = true;
    start();
    answer(foundSighting());
  }
  void TearDown() override {
    // The application ends first, so that no job of its own loses the simulator half way and
    // reports an error nobody asked for.
    TrayApp::TearDown();
    if (sim_) sim_->Stop();
  }
  // Clicks `title` and waits for the desktop call starting with `expect`;
  // answers the look that follows the job.
  void clickAndWait(const std::string& title, const std::string& expect) {
    // Counted before the click, as the look that follows the job may begin before the wait below
    // does. If no look follows in time, waitBegun is false and there is nothing to answer.
    const std::size_t looked = looks_.begun();
    ASSERT_TRUE(tray_->Click(title));
    ASSERT_TRUE(desktop_->WaitFor(expect, 30s)) << expect;
    if (looks_.waitBegun(looked + 1)) answer(foundSighting());
  }
  // The same folder start() passes to the application, in the form the recorded calls use.
  std::string folder() const { return (dir_ / "MyChron").string(); }

  std::unique_ptr<sim::Simulator> sim_;
};

// The same click twice. The first saves both files and reveals the second, the last one saved; the
// second finds both in the folder, saves nothing and opens the folder instead.
TEST_F(TrayJobs, SaveRevealsTheLastFileAndNothingNewOpensTheFolder) {
  startWith({session("a_0001.xrz", 3000, 1), session("a_0002.xrz", 5000, 2)});
  clickAndWait("Save New Sessions to Downloads", "Reveal ");
  EXPECT_THAT(desktop_->Calls("Reveal "), ElementsAre("Reveal " + util::JoinPath(folder(), "a_0002.xrz")));
  EXPECT_TRUE(fs::exists(dir_ / "MyChron" / "a_0001.xrz"));
  clickAndWait("Save New Sessions to Downloads", "Open ");
  EXPECT_THAT(desktop_->Calls("Open "), ElementsAre("Open " + folder()));
  // A save that went well needs no box; the file manager and the menu's text tell it.
  EXPECT_THAT(desktop_->Calls("Tell "), IsEmpty());
  // The folder named as the files' own, not as the usual Downloads > MyChron.
  EXPECT_THAT(shownText(), ::testing::EndsWith("Nothing new: every session is already in " + dir_.filename().string() +
                                               " > MyChron. "));
}

TEST_F(TrayJobs, CheckAsksToOpenItsReport) {
  answers_.ask = true;
  startWith({session("a_0001.xrz", 3000, 1)});
  desktop_->Change([](FakeDesktop::Answers& a) { a.ask = true; });
  clickAndWait("Check the Connection\u2026", "Open ");
  std::vector<std::string> asked = desktop_->Calls("Ask ");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0],
            "Ask The connection works|everything Ombrel Link needs works with this MyChron.\n\nThe report is in " +
                dir_.filename().string() +
                " > MyChron. If something failed, send it back with a note of what you tried.\n\nOpen the "
                "report now?");
  std::vector<std::string> opened = desktop_->Calls("Open ");
  ASSERT_EQ(opened.size(), 1u);
  // The report's file name is not fixed here, so only its folder is compared. substr(5) cuts off
  // "Open ", which is five characters long.
  EXPECT_EQ(fs::path(opened[0].substr(5)).parent_path(), dir_ / "MyChron");
}

// The login state is read when the menu is built and when it opens, and
// after a toggle, never for each state shown: a whole site download, with a
// new state for every few pieces, does not read it at all. A change made
// outside the program shows the next time the menu opens.
TEST_F(TrayJobs, ASiteDownloadDoesNotReadTheLoginStateForEachState) {
  // 268 KB, so that the download takes many pieces and reports its progress several times.
  startWith({session("a_0001.xrz", 268 * 1024, 1)});
  const int reads = desktop_->LoginReads();
  const std::int64_t updates = ui_->controller().Updates();
  const auto port = static_cast<std::uint16_t>(ui_->controller().Server->Port());
  const std::string reply = roundTrip(port,
                                      "GET /sessions/a_0001.xrz HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                          "\r\nOrigin: https://www." + kSite + "\r\n\r\n",
                                      std::chrono::seconds(30));
  EXPECT_THAT(reply, ::testing::StartsWith("HTTP/1.1 200")) << reply.substr(0, 200);
  // The states of the download must all have been rendered before the counts are compared.
  ui_->controller().Flush();
  // Guards the check after it: if the download had shown no new states, few reads would prove
  // nothing.
  EXPECT_GE(ui_->controller().Updates() - updates, 3);
  EXPECT_LE(desktop_->LoginReads() - reads, 2);

  desktop_->Change([](FakeDesktop::Answers& a) { a.loginEnabled = true; });
  // Rendering again is not enough to notice the change from outside, and this is intended: reading
  // the login state for each render is what the test rules out. Opening the menu reads it.
  ui_->render(ui_->controller().State());
  EXPECT_FALSE(row("Start at Login").checked);
  tray_->OpenMenu();
  EXPECT_TRUE(row("Start at Login").checked);
}

// No application runs here: each result is passed straight to the function that shows it, and the
// recorded calls are compared in full and in order.
TEST(TrayResults, WhatEachResultShows) {
  using app::CheckKind;
  using app::CheckResult;
  using app::SaveKind;
  using app::SaveResult;
  const std::string report =
      "\n\nThe report is in Downloads > MyChron. If something failed, send it back with a note of what you "
      "tried.\n\nOpen the report now?";
  // The result with one session that failed on its own.
  const auto notSaved = [](SaveResult r) {
    // Added to a result that otherwise counts as done, because one bad session does not stop the
    // others. The box is then shown in addition to the file or folder.
    r.Failures = {
        {.Name = "c.xrz", .Message = "The MyChron sent an empty file for c.xrz.", .Advice = "Send the report."}};
    return r;
  };
  // Each case fills either `save` or `check`; `yes` is the answer to the question whether to open
  // the report. A folder is worded by its last two parts, so /dl/MyChron reads "dl > MyChron", and
  // the last file in the list is the one revealed, even when the save failed after it.
  struct Case {
    const char* what;
    std::optional<SaveResult> save;
    std::optional<CheckResult> check;
    bool yes;
    std::vector<std::string> calls;
  } cases[] = {
      {"saved two",
       SaveResult{SaveKind::Done, "/dl/MyChron", {"/dl/MyChron/a.xrz", "/dl/MyChron/b.xrz"}, 1, "", ""},
       {},
       false,
       {"Reveal /dl/MyChron/b.xrz"}},
      {"nothing new", SaveResult{SaveKind::Done, "/dl/MyChron", {}, 3, "", ""}, {}, false, {"Open /dl/MyChron"}},
      {"saved two, one not",
       notSaved(SaveResult{SaveKind::Done, "/dl/MyChron", {"/dl/MyChron/a.xrz", "/dl/MyChron/b.xrz"}, 1, "", ""}),
       {},
       false,
       {"Reveal /dl/MyChron/b.xrz",
        "Tell Not every session was saved|c.xrz was not saved: The MyChron sent an empty file for c.xrz. Send the "
        "report.\n\nSaved 2 new sessions to dl > MyChron. They are in /dl/MyChron."}},
      {"nothing new, one not",
       notSaved(SaveResult{SaveKind::Done, "/dl/MyChron", {}, 3, "", ""}),
       {},
       false,
       {"Open /dl/MyChron",
        "Tell Not every session was saved|c.xrz was not saved: The MyChron sent an empty file for c.xrz. Send the "
        "report."}},
      {"save busy",
       SaveResult{SaveKind::Busy, "/dl/MyChron", {}, 0, "", ""},
       {},
       false,
       {"Tell The MyChron is busy|It is sending a session to " + kSite + ". Try again when that finishes."}},
      {"save failed after two",
       SaveResult{SaveKind::Failed,
                  "/dl/MyChron",
                  {"/dl/MyChron/a.xrz", "/dl/MyChron/b.xrz"},
                  0,
                  "The MyChron stopped answering.",
                  ""},
       {},
       false,
       {"Reveal /dl/MyChron/b.xrz",
        "Tell Saving stopped|The MyChron stopped answering.\n\nSaved 2 new sessions to dl > MyChron. They are in "
        "/dl/MyChron."}},
      {"save failed on the logger, with its advice",
       SaveResult{SaveKind::Failed, "/dl/MyChron", {}, 0, "Nothing answered.", "Check the Wi-Fi."},
       {},
       false,
       {"Tell Saving stopped|Nothing answered.\n\nCheck the Wi-Fi."}},
      {"save failed at once",
       SaveResult{SaveKind::Failed, "/dl/MyChron", {}, 0, "The folder is read-only.", ""},
       {},
       false,
       {"Tell Saving stopped|The folder is read-only."}},
      {"check busy",
       {},
       CheckResult{CheckKind::Busy, "", false, "", ""},
       false,
       {"Tell The MyChron is busy|It is sending a session. Try the check again when that finishes."}},
      {"check could not run",
       {},
       CheckResult{CheckKind::Failed, "", false, "", "No room for the report."},
       false,
       {"Tell The check could not run|No room for the report."}},
      {"check passed, opened",
       {},
       CheckResult{CheckKind::Ran, "/home/anna/Downloads/MyChron/r.txt", true, "everything Ombrel Link needs works.",
                   ""},
       true,
       {"Ask The connection works|everything Ombrel Link needs works." + report,
        "Open /home/anna/Downloads/MyChron/r.txt"}},
      {"check stopped, not opened",
       {},
       CheckResult{CheckKind::Ran, "/home/anna/Downloads/MyChron/r.txt", false, "no handshake reply.", ""},
       false,
       {"Ask The check stopped part way|no handshake reply." + report}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDesktop::Answers a;
    a.ask = c.yes;
    FakeDesktop desktop(a);
    // The empty one of the two is skipped, so a case calls one function, on a desktop of its own.
    if (c.save) tray::showSave(desktop, *c.save);
    if (c.check) tray::showCheck(desktop, *c.check);
    EXPECT_EQ(desktop.Calls(), c.calls);
  }
}

// The automatic save as the racer meets it: the menu entry, the choice kept
// in the settings file, and a notification when a save has saved something.
class TrayAutoSave : public TrayJobs {
 protected:
  // The base SetUp must run first, since it makes dir_. Keeping the settings inside that folder
  // gives each test its own choice, off to begin with.
  void SetUp() override {
    TrayJobs::SetUp();
    answers_.configDir = (dir_ / "config").string();
  }
  // Writes the choice as an earlier run would have left it, so it has to come before startWith();
  // a running application is ticked through its menu instead.
  void tick(bool on) { ASSERT_TRUE(desktop::WriteSettings(answers_.configDir, {.SaveAutomatically = on})); }
  std::vector<std::string> notified() const { return desktop_->Calls("Notify "); }
};

TEST_F(TrayAutoSave, TickedTheSessionsLandWithoutAClickAndOneNotificationSaysSo) {
  // Written before the start, so finding the logger is enough to begin the save and the test
  // clicks nothing.
  tick(true);
  const sim::SessionFile a = session("a_0001.xrz", 3000, 1), b = session("a_0002.xrz", 5000, 2);
  startWith({a, b});
  EXPECT_TRUE(row("Save New Sessions Automatically").checked);
  ASSERT_TRUE(desktop_->WaitFor("Notify ", 30s));
  EXPECT_THAT(notified(),
              ElementsAre("Notify Sessions saved|Saved 2 new sessions to " + app::FolderWords(folder()) + "."));
  // The whole content is compared, not just the name or the size.
  EXPECT_EQ(readFile(dir_ / "MyChron" / "a_0001.xrz"), std::string(a.data.begin(), a.data.end()));
  EXPECT_EQ(readFile(dir_ / "MyChron" / "a_0002.xrz"), std::string(b.data.begin(), b.data.end()));
  // No box, no window: only the notification, whose click shows the last file.
  EXPECT_THAT(desktop_->Calls("Tell "), IsEmpty());
  EXPECT_THAT(desktop_->Calls("Reveal "), IsEmpty());
  ASSERT_TRUE(desktop_->ClickNotification());
  ASSERT_TRUE(desktop_->WaitFor("Reveal "));
  // The click reveals the last file of the save, the same one a save from the menu shows by
  // itself.
  EXPECT_THAT(desktop_->Calls("Reveal "), ElementsAre("Reveal " + util::JoinPath(folder(), "a_0002.xrz")));
}

// A save or check started from the menu tells its end in a notification
// only when the menu is closed by then: an open menu shows it already.
TEST_F(TrayAutoSave, MenuJobsThatEndWhileTheMenuIsClosedAreNotified) {
  startWith({session("a_0001.xrz", 3000, 1)});
  tray_->SetMenuOpen(true);
  clickAndWait("Save New Sessions to Downloads", "Reveal ");
  // Lets the controller finish what is queued, so that a notification coming late would be
  // recorded before the list is checked.
  ui_->controller().Flush();
  EXPECT_THAT(notified(), IsEmpty());
  tray_->SetMenuOpen(false);
  // The same job again, now with nothing to save: it opens the folder, and as the menu is closed a
  // notification tells it too.
  clickAndWait("Save New Sessions to Downloads", "Open ");
  ASSERT_TRUE(desktop_->WaitFor("Notify "));
  EXPECT_THAT(notified(), ElementsAre("Notify Sessions saved|Nothing new: every session is already in " +
                                      app::FolderWords(folder()) + "."));
  ASSERT_TRUE(desktop_->ClickNotification());
  // The job has opened the folder once; the click on the notification opens it a second time,
  // hence 2.
  EXPECT_TRUE(eventually([&] { return desktop_->Calls("Open ").size() == 2; }));
}

TEST_F(TrayAutoSave, AStoppedSaveIsNotNotified) {
  tick(true);
  sim::SessionFile a = session("a_0001.xrz", 200000, 1);
  sim::Options o;
  // Cuts the file into about 200 pieces. With 20 ms before each, the download lasts some 4
  // seconds, long enough to be stopped in the middle. The max keeps the size from being 0 for data
  // under 200 bytes.
  o.pieceSize = std::max<std::size_t>(a.data.size() / 200, 1);
  o.faults.pieceDelay = 20ms;
  startWith({a}, std::move(o));
  ASSERT_TRUE(eventually([&] { return row("Stop Download").hidden == false; }, 10s));
  ASSERT_TRUE(tray_->Click("Stop Download"));
  // Waits for the text of the stopped save, so the check below comes after the job has ended and
  // not while it is still winding down.
  ASSERT_TRUE(eventually(
      [&] { return shownText().find("Save stopped: Stopped from the Ombrel Link menu.") != std::string::npos; }, 30s));
  ui_->controller().Flush();
  EXPECT_THAT(notified(), IsEmpty());
}

TEST_F(TrayAutoSave, NothingNewNoNotification) {
  tick(true);
  const sim::SessionFile a = session("a_0001.xrz", 3000, 1);
  fs::create_directories(dir_ / "MyChron");
  // The same name and the same bytes as on the logger, in place before the start, so the save
  // finds the session already there.
  writeFile(dir_ / "MyChron" / "a_0001.xrz", std::string(a.data.begin(), a.data.end()));
  startWith({a});
  // The save ran: the menu's last line tells it, and nothing else does.
  ASSERT_TRUE(eventually([&] { return shownText().find("Nothing new") != std::string::npos; }, 30s));
  ui_->controller().Flush();
  EXPECT_THAT(notified(), IsEmpty());
  // A save from the menu opens the folder when nothing is new; an automatic one must not, as
  // nobody asked for a window.
  EXPECT_THAT(desktop_->Calls("Open "), IsEmpty());
}

// A session that could not be saved is told, with a title that says not
// everything was saved; the others are saved all the same.
TEST_F(TrayAutoSave, ASessionThatWasNotSavedIsNotified) {
  tick(true);
  const sim::SessionFile a = session("a_0001.xrz", 3000, 1);
  sim::SessionFile b = session("a_0002.xrz", 3000, 2);
  // The listed size has to be taken before the data is cleared. The logger then announces a full
  // session and sends an empty one, which is the failure wanted here.
  b.listedSize = b.data.size();
  b.data.clear();  // sent empty
  startWith({a, b});
  ASSERT_TRUE(desktop_->WaitFor("Notify ", 30s));
  // One notification for both outcomes: the count of saved sessions first, then the failed one by
  // name with its reason.
  EXPECT_THAT(notified(),
              ElementsAre("Notify Not every session was saved|Saved 1 new session to " + app::FolderWords(folder()) +
                          ". a_0002.xrz was not saved: The MyChron sent an empty file for a_0002.xrz."));
  EXPECT_EQ(readFile(dir_ / "MyChron" / "a_0001.xrz"), std::string(a.data.begin(), a.data.end()));
  EXPECT_THAT(desktop_->Calls("Tell "), IsEmpty()) << "no box for an automatic save";
}

TEST_F(TrayAutoSave, TheChoiceIsKeptAcrossARestartAndUntickedNothingHappens) {
  startWith({session("a_0001.xrz", 3000, 1)});
  const Row entry = row("Save New Sessions Automatically");
  EXPECT_TRUE(entry.checkable);
  EXPECT_FALSE(entry.checked);
  // The folder as this desktop names it: here the test's own.
  EXPECT_EQ(entry.hover,
            "Saves every new session to " + app::FolderWords(folder()) + " each time the MyChron is found.");
  // Lets everything the finding has set off run to its end; a save that should not happen would
  // have reached the simulator by then.
  ui_->controller().Flush();
  EXPECT_EQ(sim_->Seen().connections, 0);  // unticked: the logger is left alone
  EXPECT_FALSE(fs::exists(dir_ / "MyChron"));

  ASSERT_TRUE(tray_->Click("Save New Sessions Automatically"));
  ASSERT_TRUE(eventually([&] { return row("Save New Sessions Automatically").checked; }));
  // The tick and the file are two steps, so the file is waited for on its own before the restart
  // relies on it.
  ASSERT_TRUE(eventually([&] { return desktop::ReadSettings(answers_.configDir).SaveAutomatically; }));
  // Ticked while the logger is found: this finding's sessions are saved.
  ASSERT_TRUE(desktop_->WaitFor("Notify ", 30s));
  EXPECT_TRUE(fs::exists(dir_ / "MyChron" / "a_0001.xrz"));

  end();
  // A new application with the same configDir. Its look is not answered, so the tick seen here
  // comes from the settings file and not from a finding.
  start();
  EXPECT_TRUE(row("Save New Sessions Automatically").checked);
  EXPECT_TRUE(ui_->controller().AutoSave());
}

TEST_F(TrayAutoSave, AnUnreadableSettingsFileCountsAsOff) {
  // Something exists at the path but cannot be read as a file, which differs from no file at all:
  // the choice falls back to off, and the log says why.
  fs::create_directories(fs::path(answers_.configDir) / "settings");  // a folder where the file should be
  logCapture log;
  startWith({session("a_0001.xrz", 3000, 1)});
  EXPECT_FALSE(row("Save New Sessions Automatically").checked);
  EXPECT_FALSE(ui_->controller().AutoSave());
  EXPECT_TRUE(log.has("could not be read")) << log.text();
}

}  // namespace
}  // namespace ombrel::test

namespace ombrel::test {
namespace {

constexpr const char* kAutoJoin = "Join the MyChron's Wi-Fi Automatically";

// Whether the menu has a row with this title that is shown.
bool shownRow(const FakeTray& tray, const std::string& title) {
  // Unlike row(), this takes a missing row as an ordinary answer, so it can be polled with
  // eventually() while the entry is still to come, without failing the test.
  for (const FakeTray::Row& r : tray.Menu()) {
    if (r.title == title && !r.hidden) return true;
  }
  return false;
}

TEST_F(TrayApp, JoinsTheLoggersWifiAskingThePasswordOnceAndAgainAfterARefusalThenOffersTheWayBack) {
  FakeWifi& wifi = withWifi(wifiView("PitWifi", {wifiNetwork("PitWifi", 90), wifiNetwork("AiM-MYC5-1234", 82, true)}));
  // One refusal is scripted, for the first join; the second, with the other password, goes
  // through.
  wifi.ScriptJoins({std::unexpected(
      desktop::WifiFailure{desktop::WifiTrouble::WrongPassword, "The network refused the password."})});
  // Handed out in this order, one for each question.
  answers_.passwords = {"first", "second"};
  start();
  answer(offNetworkSighting());
  ASSERT_TRUE(eventually([&] { return shownRow(*tray_, "Join AiM-MYC5-1234"); }));
  EXPECT_FALSE(row("Join AiM-MYC5-1234").greyed);
  EXPECT_TRUE(shownRow(*tray_, kAutoJoin));
  EXPECT_FALSE(row(kAutoJoin).checked);
  EXPECT_FALSE(shownRow(*tray_, "Back to PitWifi"));
  EXPECT_TRUE(eventually([&] {
    return shownText().find("AiM-MYC5-1234 is in range: choose Join AiM-MYC5-1234 to download.") != std::string::npos;
  })) << shownText();
  // The network is in range and the menu offers it, but with the automatic join unticked nothing
  // may be joined before a click.
  EXPECT_THAT(wifi.Calls("Join"), IsEmpty());

  ASSERT_TRUE(tray_->Click("Join AiM-MYC5-1234"));
  // The way back appears once the join has worked, so by now both questions and both attempts are
  // over and can be compared in full.
  ASSERT_TRUE(eventually([&] { return shownRow(*tray_, "Back to PitWifi"); }));
  // The second question has a title that says what went wrong, so the user does not take it for
  // the first one shown twice.
  EXPECT_THAT(desktop_->Calls("AskPassword"),
              ElementsAre("AskPassword Join AiM-MYC5-1234|AiM-MYC5-1234",
                          "AskPassword Wrong password for AiM-MYC5-1234|AiM-MYC5-1234"));
  EXPECT_EQ(wifi.Passwords(), (std::vector<std::optional<std::string>>{"first", "second"}));
  EXPECT_FALSE(row("Back to PitWifi").greyed);
  EXPECT_FALSE(shownRow(*tray_, "Join AiM-MYC5-1234"));

  ASSERT_TRUE(tray_->Click("Back to PitWifi"));
  // The call names the network being left, not the one being returned to.
  ASSERT_TRUE(wifi.WaitFor("Back AiM-MYC5-1234"));
  ASSERT_TRUE(eventually([&] { return !shownRow(*tray_, "Back to PitWifi"); }));
  // Nothing of the password was logged or told.
  for (const std::string& call : desktop_->Calls()) EXPECT_EQ(call.find("second"), std::string::npos) << call;
}

// answers_.passwords stays empty, so the question comes back without a password, as when the user
// closes it.
TEST_F(TrayApp, AJoinCancelledAtThePasswordSaysSoInTheMenu) {
  FakeWifi& wifi = withWifi(wifiView("PitWifi", {wifiNetwork("AiM-MYC5-1234", 82, true)}));
  start();
  answer(offNetworkSighting());
  ASSERT_TRUE(eventually([&] { return shownRow(*tray_, "Join AiM-MYC5-1234"); }));
  ASSERT_TRUE(tray_->Click("Join AiM-MYC5-1234"));
  ASSERT_TRUE(eventually([&] { return shownText().find("Could not join") != std::string::npos; })) << shownText();
  EXPECT_NE(shownText().find("Could not join AiM-MYC5-1234. No password was given."), std::string::npos);
  // Giving no password ends the attempt before the Wi-Fi is touched, and the question is not put
  // again.
  EXPECT_THAT(wifi.Calls("Join"), IsEmpty());
  EXPECT_THAT(desktop_->Calls("AskPassword"), ElementsAre("AskPassword Join AiM-MYC5-1234|AiM-MYC5-1234"));
}

TEST_F(TrayApp, WithoutWifiControlNoWifiEntryShowsAndTheTextsAreAsEver) {
  FakeWifi& wifi =
      withWifi(std::unexpected(desktop::WifiFailure{desktop::WifiTrouble::NoService, "No Wi-Fi control here."}));
  start();
  answer(offNetworkSighting());
  // The Wi-Fi must have been looked at first; otherwise the entries could be hidden just because
  // no answer had come yet.
  ASSERT_TRUE(wifi.WaitFor("Look"));
  ASSERT_TRUE(eventually([&] { return lines().front() == "Waiting for a MyChron"; }));
  const std::vector<Row> menu = tray_->Menu();
  // Starts below the text lines, as these hold the word "Join" themselves in the advice checked at
  // the end. A row that is missing altogether is as good as a hidden one here.
  for (std::size_t i = tray::kMaxLines; i < menu.size(); ++i) {
    const Row& r = menu[i];
    if (r.title.find("Join") != std::string::npos || r.title.find("Back") != std::string::npos) {
      EXPECT_TRUE(r.hidden) << r.title;
    }
  }
  EXPECT_THAT(lines(), ElementsAre("Waiting for a MyChron", "Join the MyChron's Wi-Fi (AiM-MYC5- and its serial",
                                   "number) to download."));
}

TEST_F(TrayApp, TheAutomaticJoinIsKeptInTheSettingsFile) {
  (void)withWifi(wifiView("PitWifi", {}));
  // The base fixture sets no folder for settings, so this test gives one, inside its own folder.
  answers_.configDir = (dir_ / "config").string();
  start();
  answer(offNetworkSighting());
  // The entry shows although the list of networks is empty: the choice can be made before the
  // logger is in range.
  ASSERT_TRUE(eventually([&] { return shownRow(*tray_, kAutoJoin); }));
  ASSERT_TRUE(tray_->Click(kAutoJoin));
  ASSERT_TRUE(eventually([&] { return row(kAutoJoin).checked; }));
  EXPECT_TRUE(ui_->controller().AutoJoin());
  ASSERT_TRUE(eventually([&] { return desktop::ReadSettings(answers_.configDir).JoinWifiAutomatically; }));
  // The two automatic choices share the file, and ticking one must not tick the other.
  EXPECT_FALSE(desktop::ReadSettings(answers_.configDir).SaveAutomatically);
  end();

  // The next start finds it ticked.
  start();
  // wifi_ and configDir are still set from above, so this start differs from the first in the
  // settings file alone.
  ASSERT_TRUE(eventually([&] { return ui_->controller().AutoJoin(); }));
}

}  // namespace
}  // namespace ombrel::test
