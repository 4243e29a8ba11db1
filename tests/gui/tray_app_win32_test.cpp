// The tray program itself ("Ombrel Link.exe tray") under Wine, on the test
// run's own X display, in front of the logger simulator: its icon in Wine's
// system tray, its menu read back from the program's own process for the
// states it reaches (the logger found, a save downloading, the bridge's port
// taken), a save into the Downloads folder of the Wine prefix with the last
// file shown in Explorer, Quit (also while the site waits for the logger),
// a second copy, and the logger's Wi-Fi joined, by itself and from the menu,
// through the stand-in wlanapi.dll (or Wine's own, which has no adapter).
//
// The program runs with folders of the test's own for its settings and log
// (APPDATA, LOCALAPPDATA), the greeting marked as shown, and a stand-in for
// explorer.exe (WINDIR) that records what it was asked to show. Its session
// folder is the prefix's Downloads\MyChron, emptied before and after.
#include <windows.h>
#include <shellapi.h>  // NIN_BALLOONUSERCLICK

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stop_token>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "bridge/loopback.h"
#include "gui/app_tray.h"
#include "gui/menu_entries.h"
#include "gui/screen.h"
#include "gui/tray_screen.h"
#include "tray/win32_window.h"
#include "icon/bolt.h"
#include "link/folder.h"
#include "link/net.h"
#include "util/product.h"
#include "util/utf16.h"
#include "mychron-sim/simulator.h"
#include "support/env.h"
#include "support/files.h"
#include "support/logger.h"
#include "support/process.h"
#include "support/timing.h"
#include "support/wlan_scenario.h"
#include "tray/model.h"
#include "support/icon_kind.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSite(util::SiteHost);
const std::string kFoundDetail = "On " + kSite + ", choose Download from MyChron (WiFi), or save new sessions here.";
const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// The entries below the text lines, as the menu shows them with the logger
// found and idle, start at login off.
Lines foundActions() {
  return {"-----",
          "Open " + kSite,
          "Save New Sessions to Downloads",
          "Save New Sessions Automatically",
          "Check the Connection\u2026",
          "-----",
          "Start at Login",
          "Open Log",
          "About Ombrel Link",
          "-----",
          "Quit Ombrel Link"};
}

Lines grey(const std::vector<std::string>& lines) {
  Lines out;
  for (const std::string& l : lines) out.push_back("(grey) " + l);
  return out;
}

Lines joined(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class TrayProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GetEnv("DISPLAY")) {
      GTEST_SKIP() << "no X display for Wine: the Windows test run starts Xvfb (xvfb_up), which is not installed "
                      "(Debian: apt-get install xvfb)";
    }
    home_ = scratch("tray-program");
    fs::create_directories(home_ / "appdata" / "Ombrel Link");
    fs::create_directories(home_ / "localappdata");
    // The greeting was shown on an earlier run.
    writeFile(home_ / "appdata" / "Ombrel Link" / "welcome-shown", "1\n");
    downloads_ = pathOf(link::StandardFolder());
    std::error_code ec;
    fs::remove_all(downloads_, ec);
    ASSERT_FALSE(ec) << "could not empty " << downloads_.string() << ": " << ec.message();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Ombrel Link");  // start at login off; absent is as good
  }

  void TearDown() override {
    // What the programs wrote down tells why a check failed.
    if (HasFailure()) {
      std::printf("--- the programs' log:\n%s--- end of the log\n",
                  readFile(home_ / "localappdata" / "Ombrel Link" / "Ombrel Link.log").c_str());
    }
    tray_.detach();
    for (auto& p : programs_) {
      if (p && !p->WaitFor(0ms)) quitOrKill(*p);
    }
    // A program that was killed may leave its icon behind until Wine's tray
    // notices; the next test wants the tray empty.
    EXPECT_TRUE(eventually([] { return !FindWindowW(L"OmbrelLinkTray", nullptr); }, 10s));
    std::error_code ec;
    fs::remove_all(downloads_, ec);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Ombrel Link");
    if (sim_) sim_->Stop();
  }

  // Quits a program still running from its menu, and kills it when that
  // does not end it.
  void quitOrKill(RunningProgram& p) {
    appTray t;
    if (std::optional<std::string> unreachable = t.attach(2s); !unreachable) {
      t.choose(t.shown(), "Quit Ombrel Link");
      if (p.WaitFor(10s)) return;
    }
    p.Kill();
    p.Wait();
  }

  void startSimulator(sim::Options o) {
    sim_ = test::startSimulator(std::move(o));
    ASSERT_TRUE(sim_);
  }

  EnvList env() const {
    EnvList vars = linkEnv(sim_.get(), 2000ms, 2, 2000ms);
    if (keepalivePort_ != 0) {
      for (auto& [name, value] : vars) {
        if (name == "DURUZAV_IRIV_KEEPALIVE_PORT") value = std::to_string(keepalivePort_);
      }
    }
    vars.insert(vars.end(), more_.begin(), more_.end());
    vars.insert(vars.end(), {{"APPDATA", (home_ / "appdata").string()},
                             {"LOCALAPPDATA", (home_ / "localappdata").string()},
                             {"WINDIR", fs::path(OMBREL_EXPLORER_STAND_IN).parent_path().string()},
                             {"OMBREL_EXPLORER_RECORD", (home_ / "explorer.txt").string()}});
    return vars;
  }

  // Starts one more copy of the tray program on the bridge port `port`.
  RunningProgram& launch(std::uint16_t port) {
    const std::uint16_t device = devicePort_ != 0 ? devicePort_ : sim_ ? sim_->TcpPort() : 9;
    programs_.push_back(StartProgram(
        exe_, {"tray", "--device", "127.0.0.1:" + std::to_string(device), "--port", std::to_string(port)}, env()));
    EXPECT_TRUE(programs_.back()->Started()) << programs_.back()->Err();
    return *programs_.back();
  }

  // Starts the program on `port` and waits for its icon and its first
  // word on the logger or the bridge; the menu's lines then.
  Lines start(std::uint16_t port) {
    program_ = &launch(port);
    if (std::optional<std::string> failed = tray_.attach(30s)) {
      ADD_FAILURE() << *failed << "\n" << program_->Err();
      return {};
    }
    EXPECT_TRUE(trayToCorner());
    Lines now;
    EXPECT_TRUE(eventually(
        [&] {
          now = brief(tray_.shown());
          return !now.empty() && now[0] != "(grey) " && now[0] != "(grey) Starting\u2026";
        },
        30s))
        << ::testing::PrintToString(now);
    return now;
  }

  // Starts the program on a free port with the logger there, and waits for
  // the menu to show it found. A port taken meanwhile is given up for
  // another.
  Lines startFound() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = freePort();
      Lines now = start(port_);
      if (!now.empty() && now[0].starts_with("(grey) Could not start the link")) {
        tray_.detach();
        quitOrKill(*program_);
        continue;
      }
      EXPECT_TRUE(eventually(
          [&] {
            now = brief(tray_.shown());
            return !now.empty() && now[0] == "(grey) MyChron found at 127.0.0.1";
          },
          30s))
          << ::testing::PrintToString(now);
      return now;
    }
    ADD_FAILURE() << "no free port";
    return {};
  }

  // The menu once `pred` holds for it (the last one read when it never does
  // within `limit`).
  template <class Pred>
  Lines menuOnce(Pred pred, std::chrono::milliseconds limit = 30s) {
    Lines now;
    EXPECT_TRUE(eventually([&] { return pred(now = brief(tray_.shown())); }, limit)) << ::testing::PrintToString(now);
    return now;
  }

  // The session files in Downloads\MyChron, by name.
  std::vector<std::string> saved() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloads_, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string explorerCalls() const { return readFile(home_ / "explorer.txt"); }

  bool iconShows(icon::Kind kind, const std::string& name) {
    const int size = GetSystemMetrics(SM_CXSMICON);
    boltSeen seen = waitForBolt(kind, name, true, kind == icon::Kind::Found ? size * size / 5 : -1);
    EXPECT_TRUE(seen.shown) << "the bolt of kind " << kind << " is not where the icon sits: " << seen.last.difference
                            << ", " << seen.last.violet << " violet pixels";
    return seen.shown;
  }

  // Opens the menu, moves down it to `title` with the arrow key and keeps a
  // picture of the tray, the menu and the entry's hover text as `png`.
  void pictureOfMenu(const std::string& title, const std::string& png, bool hoverText = true) {
    ASSERT_TRUE(tray_.open());
    HWND popup = openMenuWindow();
    auto highlighted = [&] {
      for (const shownEntry& e : tray_.read().value_or(std::vector<shownEntry>{})) {
        if (e.highlighted) return e.title;
      }
      return std::string("(none)");
    };
    bool there = false;
    for (int press = 0; press < 20 && !(there = highlighted() == title); ++press) {
      const std::string now = highlighted();
      PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
      eventually([&] { return highlighted() != now; }, 2s);
    }
    EXPECT_TRUE(there) << title << " never highlighted";
    if (hoverText) {
      EXPECT_TRUE(eventually([&] { return hoverTipOf(tray_.thread()) != nullptr; })) << "no hover text";
    }
    std::optional<std::string> pictured = saveMenuPicture(popup, hoverText ? hoverTipOf(tray_.thread()) : nullptr, png);
    EXPECT_FALSE(pictured) << *pictured;
    EXPECT_TRUE(tray_.close());
  }

  fs::path home_;
  fs::path downloads_;
  std::string exe_ = OMBREL_LINK_GUI_EXE;
  EnvList more_;  // more of the program's environment
  // The logger's ports, when it is not there yet (the simulator comes later).
  std::uint16_t devicePort_ = 0;
  std::uint16_t keepalivePort_ = 0;
  std::unique_ptr<sim::Simulator> sim_;
  std::vector<std::unique_ptr<RunningProgram>> programs_;
  RunningProgram* program_ = nullptr;  // the one started last by start
  appTray tray_;
  std::uint16_t port_ = 0;
};

TEST_F(TrayProgram, FoundLoggerThenSaveNewSessionsSavesIntoDownloadsAndShowsTheLast) {
  sim::Options o;
  o.sessions = {madeSession("a_0001.xrz", 3000, 1), madeSession("a_0002.xrz", 5000, 2),
                madeSession("a_0003.xrz", 4000, 3)};
  startSimulator(o);
  Lines found = startFound();
  EXPECT_EQ(found, joined(grey(joined({"MyChron found at 127.0.0.1"}, tray::Wrap(kFoundDetail, 52))), foundActions()));
  iconShows(icon::Kind::Found, "tray-program-found.png");
  pictureOfMenu("Save New Sessions to Downloads", "tray-menu-program.png");

  std::vector<shownEntry> entries = tray_.shown();
  ASSERT_TRUE(tray_.choose(entries, "Save New Sessions to Downloads"));
  const std::vector<std::string> names = {"a_0001.xrz", "a_0002.xrz", "a_0003.xrz"};
  EXPECT_TRUE(eventually([&] { return saved() == names; }, 60s)) << ::testing::PrintToString(saved());
  for (const sim::SessionFile& f : o.sessions) {
    EXPECT_EQ(readFile(downloads_ / f.name), std::string(f.data.begin(), f.data.end())) << f.name;
  }
  // The last file saved, selected in its folder.
  const std::string last = util::JoinPath(link::StandardFolder(), "a_0003.xrz");
  EXPECT_TRUE(eventually([&] { return !explorerCalls().empty(); }, 30s)) << "Explorer was never started";
  EXPECT_EQ(explorerCalls(), "explorer.exe /select,\"" + last + "\"\n");

  // The outcome as the menu's last line, under the found logger's lines.
  Lines after = menuOnce([](const Lines& l) { return l.size() > 3 && l[3].find("Saved") != std::string::npos; });
  ASSERT_GT(after.size(), 3u);
  EXPECT_TRUE(
      std::regex_match(after[3], std::regex(R"(\(grey\) \d\d:\d\d: Saved 3 new sessions to Downloads > MyChron\.)")))
      << after[3];
  after.erase(after.begin() + 3);
  EXPECT_EQ(after, found);
  EXPECT_EQ(messageBoxTitles(), Lines{}) << "a save that worked shows no box";
}

// Save New Sessions Automatically ticked (in the settings file): the found
// logger's sessions land without a click, the balloon beside the bolt says
// so in the words of the menu's last line, and its click shows the last one.
TEST_F(TrayProgram, SavedAutomaticallyAndToldInABalloon) {
  writeFile(home_ / "appdata" / "Ombrel Link" / "settings", "save-new-sessions-automatically=on\n");
  sim::Options o;
  o.sessions = {madeSession("a_0001.xrz", 3000, 1), madeSession("a_0002.xrz", 5000, 2)};
  startSimulator(o);
  (void)startFound();
  const std::vector<std::string> names = {"a_0001.xrz", "a_0002.xrz"};
  EXPECT_TRUE(eventually([&] { return saved() == names; }, 60s)) << ::testing::PrintToString(saved());
  for (const sim::SessionFile& f : o.sessions) {
    EXPECT_EQ(readFile(downloads_ / f.name), std::string(f.data.begin(), f.data.end())) << f.name;
  }
  const std::string text = "Saved 2 new sessions to Downloads > MyChron.";
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& b : balloons()) {
          if (b.second == text) return true;
        }
        return false;
      },
      30s))
      << "no balloon says " << text;
  EXPECT_EQ(explorerCalls(), "") << "nothing opens by itself";
  HWND window = FindWindowW(L"OmbrelLinkTray", nullptr);
  ASSERT_TRUE(window);
  PostMessageW(window, tray::kWin32IconMessage, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, tray::kWin32IconNumber));
  const std::string last = util::JoinPath(link::StandardFolder(), "a_0002.xrz");
  EXPECT_TRUE(eventually([&] { return !explorerCalls().empty(); }, 30s)) << "Explorer was never started";
  EXPECT_EQ(explorerCalls(), "explorer.exe /select,\"" + last + "\"\n");
  EXPECT_EQ(messageBoxTitles(), Lines{}) << "an automatic save shows no box";
  Lines menu = menuOnce([](const Lines& l) { return !l.empty(); });
  EXPECT_NE(std::find(menu.begin(), menu.end(), "[x] Save New Sessions Automatically"), menu.end())
      << ::testing::PrintToString(menu);
}

TEST_F(TrayProgram, SaveDownloadingShowsProgressAndStopLeavesNoFileBehind) {
  // Slow Wi-Fi: the one session takes about half a minute to come through.
  sim::SessionFile f = madeSession("a_0001.xrz", 400000, 7);
  sim::Options o;
  o.sessions = {f};
  o.pieceSize = std::max<std::size_t>(f.data.size() / 1000, 1);
  o.faults.pieceDelay = 30ms;
  startSimulator(o);
  startFound();
  ASSERT_TRUE(tray_.choose(tray_.shown(), "Save New Sessions to Downloads"));

  Lines downloading =
      menuOnce([](const Lines& l) { return !l.empty() && l[0].starts_with("(grey) Downloading a_0001.xrz: "); });
  ASSERT_GE(downloading.size(), 2u);
  EXPECT_TRUE(std::regex_match(downloading[0], std::regex(R"(\(grey\) Downloading a_0001\.xrz: \d+%)")))
      << downloading[0];
  EXPECT_TRUE(std::regex_match(downloading[1], std::regex(R"(\(grey\) [0-9.]+ [kKM]?B of [0-9.]+ [kKM]?B)")))
      << downloading[1];
  downloading.erase(downloading.begin(), downloading.begin() + 2);
  EXPECT_EQ(downloading,
            (Lines{"-----", "Open " + kSite, "(grey) Save New Sessions to Downloads", "Save New Sessions Automatically",
                   "Stop Download", "(grey) Check the Connection\u2026", "-----", "Start at Login", "Open Log",
                   "About Ombrel Link", "-----", "Quit Ombrel Link"}));
  iconShows(icon::Kind::Working, "tray-program-working.png");

  // Stopped from the menu: the box says so, nothing is left in the folder
  // under any name, and the menu is back to the found logger.
  ASSERT_TRUE(tray_.choose(tray_.shown(), "Stop Download"));
  EXPECT_TRUE(eventually([] { return messageBoxText("Saving stopped").has_value(); }, 30s))
      << ::testing::PrintToString(messageBoxTitles());
  EXPECT_EQ(messageBoxText("Saving stopped"), "Stopped from the Ombrel Link menu.");
  EXPECT_TRUE(closeMessageBox("Saving stopped"));
  EXPECT_EQ(saved(), std::vector<std::string>{});
  Lines after = menuOnce([](const Lines& l) { return l.size() > 3 && l[0] == "(grey) MyChron found at 127.0.0.1"; });
  ASSERT_GT(after.size(), 3u);
  EXPECT_TRUE(
      std::regex_match(after[3], std::regex(R"(\(grey\) \d\d:\d\d: Save stopped: Stopped from the Ombrel Link)")))
      << after[3];
  EXPECT_EQ(explorerCalls(), "") << "nothing was saved, so nothing is shown";
}

TEST_F(TrayProgram, TakenPortShowsTheFailedBridgeAndTryAgainStartsIt) {
  startSimulator({});
  // Start at login is on (for this very program, so it is left as it is).
  const std::wstring command = L"\"" + util::Widen(NativePath(OMBREL_LINK_GUI_EXE)) + L"\"";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Ombrel Link", REG_SZ, command.c_str(),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  auto holder = net::Socket::ListenTCP(net::kLoopback, 0, 1);
  ASSERT_TRUE(holder);
  const std::uint16_t port = holder->LocalPort();

  Lines failed = start(port);
  ASSERT_GE(failed.size(), 3u) << ::testing::PrintToString(failed);
  EXPECT_EQ(failed[0], "(grey) Could not start the link for " + kSite);
  // The reason, wrapped below the headline, names the port.
  std::string why;
  std::size_t i = 1;
  for (; i < failed.size() && failed[i].starts_with("(grey) "); ++i) why += failed[i].substr(7) + " ";
  EXPECT_NE(why.find(std::to_string(port)), std::string::npos) << why;
  EXPECT_EQ(Lines(failed.begin() + static_cast<std::ptrdiff_t>(i), failed.end()),
            (Lines{"Try Again", "-----", "Open " + kSite, "(grey) Save New Sessions to Downloads",
                   "Save New Sessions Automatically", "(grey) Check the Connection\u2026", "-----",
                   "[x] Start at Login", "Open Log", "About Ombrel Link", "-----", "Quit Ombrel Link"}));
  iconShows(icon::Kind::Failed, "tray-program-failed.png");

  // The port is free again: Try Again starts the bridge, and the logger is found.
  holder->Close();
  ASSERT_TRUE(tray_.choose(tray_.shown(), "Try Again"));
  Lines found = menuOnce([](const Lines& l) { return !l.empty() && l[0] == "(grey) MyChron found at 127.0.0.1"; });
  Lines want = foundActions();
  want[6] = "[x] Start at Login";
  EXPECT_EQ(found, joined(grey(joined({"MyChron found at 127.0.0.1"}, tray::Wrap(kFoundDetail, 52))), want));
  EXPECT_EQ(parse(roundTrip(port, "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n")).code,
            200);
}

TEST_F(TrayProgram, QuitEndsTheProgramWithinASecondAlsoWhileTheSiteWaitsForTheLogger) {
  sim::SessionFile f = madeSession("a_0001.xrz", 400000, 9);
  sim::Options o;
  o.sessions = {f};
  o.pieceSize = 1024;
  startSimulator(o);

  // Idle, the logger found.
  startFound();
  std::vector<shownEntry> entries = tray_.shown();
  auto asked = SteadyClock::now();
  ASSERT_TRUE(tray_.choose(entries, "Quit Ombrel Link"));
  std::optional<int> code = program_->WaitFor(10s);
  double took = msSince(asked);
  EXPECT_EQ(code, 0);
  EXPECT_LT(took, 1000) << "ms from the click to the end";
  std::printf("quit, idle: %.0f ms\n", took);
  EXPECT_TRUE(eventually([] { return !trayIconRect().has_value(); })) << "the icon stayed in the tray";
  tray_.detach();

  // A site's download crawls through the bridge, and a second request of
  // the site waits for the logger behind it.
  sim::Faults slow;
  slow.pieceDelay = 200ms;
  sim_->SetFaults(slow);
  startFound();
  const std::string head =
      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nOrigin: https://" + kSite + "\r\n\r\n";
  net::Socket download = dial(port_);
  ASSERT_TRUE(download.IsOpen());
  ASSERT_TRUE(download.SendAll(bytes("GET /sessions/a_0001.xrz" + head), 2s));
  ASSERT_TRUE(eventually([&] { return sim_->Seen().pieces > 0; }, 30s)) << "the download never started";
  net::Socket list = dial(port_);
  ASSERT_TRUE(list.IsOpen());
  ASSERT_TRUE(list.SendAll(bytes("GET /sessions" + head), 2s));
  menuOnce([](const Lines& l) { return !l.empty() && l[0].starts_with("(grey) Downloading a_0001.xrz"); });
  entries = tray_.shown();
  EXPECT_EQ(readUntilEnd(list, 0ms).bytes, "") << "the second request did not wait";
  asked = SteadyClock::now();
  ASSERT_TRUE(tray_.choose(entries, "Quit Ombrel Link"));
  code = program_->WaitFor(10s);
  took = msSince(asked);
  EXPECT_EQ(code, 0);
  EXPECT_LT(took, 1000) << "ms from the click to the end";
  std::printf("quit, the site waiting: %.0f ms\n", took);
  // Quit stops the download first, so the bridge may still tell the site
  // that it was stopped before the program ends; mostly the program ends
  // first and the site gets nothing. The list request, still waiting, gets
  // nothing or a whole answer of the bridge. Whether the site also sees the
  // connections end is the system's part, not the program's: Wine's server
  // now and then keeps the socket of an ended process open for as long as it
  // runs (on a busy machine 1 or 2 exits in 100, also for a bare server of a
  // few lines), so that is told, not checked.
  const arrived got = readUntilEnd(download, 10s);
  EXPECT_TRUE(got.bytes.empty() ||
              (got.bytes.starts_with("HTTP/1.1 502 ") &&
               got.bytes.ends_with(R"("error":"cancelled","message":"Stopped from the Ombrel Link menu."})")))
      << got.bytes;
  const arrived waited = readUntilEnd(list, 10s);
  EXPECT_TRUE(waited.bytes.empty() || waited.bytes.starts_with("HTTP/1.1 ")) << waited.bytes;
  using told = std::pair<const char*, const arrived*>;
  for (auto [name, a] : {told{"download", &got}, told{"list", &waited}}) {
    std::printf("the %s request %s, and its connection %s\n", name, a->bytes.empty() ? "got nothing" : "was answered",
                a->ended ? "ended" : "is still open 10 s later (Wine)");
  }
}

TEST_F(TrayProgram, SecondCopySaysTheFirstIsRunningAndLeavesIt) {
  startSimulator({});
  Lines first = start(freePort());
  ASSERT_FALSE(first.empty());

  RunningProgram& second = launch(freePort());
  const std::string title = "Ombrel Link is already running";
  ASSERT_TRUE(eventually([&] { return messageBoxText(title).has_value(); }, 30s))
      << ::testing::PrintToString(messageBoxTitles()) << second.Err();
  EXPECT_EQ(messageBoxText(title),
            "It is in the notification area by the clock, as a purple bolt. If you can't see it, click the ^ arrow by "
            "the clock; you can drag the bolt onto the taskbar to keep it in view.");
  EXPECT_TRUE(closeMessageBox(title));
  EXPECT_EQ(second.WaitFor(10s), 0) << second.Err();

  EXPECT_EQ(program_->WaitFor(0ms), std::nullopt) << "the first copy ended";
  EXPECT_EQ(brief(tray_.shown()), first) << "the first copy's menu changed";
  EXPECT_TRUE(trayIconRect().has_value()) << "the second copy left an icon, or took the first one's away";
}

// --- The logger's Wi-Fi, through the stand-in wlanapi.dll.

const std::string kLogger = "AiM-MYC5-1234";
const std::string kAutoJoin = "Join the MyChron's Wi-Fi Automatically";

// Every balloon that shows while it lives, in order: a text is counted each
// time it appears where it was not shown at the look before.
class balloonWatch {
 public:
  balloonWatch()
      : looker_([this](std::stop_token stop) {
          std::vector<std::string> before;
          while (!stop.stop_requested()) {
            std::vector<std::string> now;
            for (const auto& b : balloons()) {
              if (!b.second.empty()) now.push_back(b.second);
            }
            {
              std::lock_guard lock(mu_);
              for (const std::string& t : now) {
                if (std::find(before.begin(), before.end(), t) == before.end()) shown_.push_back(t);
              }
            }
            before = std::move(now);
            std::this_thread::sleep_for(50ms);
          }
        }) {}

  std::vector<std::string> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> shown_;  // guarded by mu_
  std::jthread looker_;
};

// The tray program on the stand-in's Wi-Fi: this PC on PitWifi, with the
// logger's network in range (or coming into range). The logger answers only
// while the PC is on its network, as at the track: the simulator starts on
// ports kept for it (refusing until then) once the stand-in was asked to
// join, and stops once it was asked back.
class TrayProgramWifi : public TrayProgram {
 protected:
  void SetUp() override {
    TrayProgram::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    adapter_ = LoopbackAdapter();
    ASSERT_FALSE(adapter_.empty()) << "no adapter holds 127.0.0.1";
    devicePort_ = ports_.Tcp();
    keepalivePort_ = ports_.Udp();
    ASSERT_TRUE(devicePort_ != 0 && keepalivePort_ != 0) << "no ports for the logger";
  }

  // The stand-in's scenario: the adapter on PitWifi, and `networks` more.
  void scenario(const std::string& name, const std::vector<std::string>& networks) {
    std::vector<std::string> lines = {"adapter|" + adapter_ + "|Stand-in Wi-Fi", "on|PitWifi|PitWifi",
                                      "network|PitWifi|64|secured"};
    lines.insert(lines.end(), networks.begin(), networks.end());
    wlan_.emplace(name, lines);
    more_ = {wlan_->Variable(), {"DURUZAV_IRIV_WIFI_FOR_LOCAL", "1"}, {"DURUZAV_IRIV_WIFI_JOIN_MS", "20000"}};
  }

  // Waits for the stand-in to have been asked `prefix` (the first call that
  // starts with it).
  bool asked(const std::string& prefix) {
    return eventually([&] { return !wlan_->Calls(prefix).empty(); }, 60s);
  }

  void loggerComes(sim::Options o) {
    ports_.Release();
    o.tcpPort = devicePort_;
    o.keepalivePort = keepalivePort_;
    startSimulator(std::move(o));
  }
  void loggerGoes() {
    if (sim_) sim_->Stop();
  }

  static bool has(const Lines& menu, const std::string& line) {
    return std::find(menu.begin(), menu.end(), line) != menu.end();
  }

  std::string adapter_;
  keptPorts ports_;
  std::optional<wlanScenario> wlan_;
};

// Both automatic entries ticked: the PC waits on PitWifi with no MyChron in
// range; the logger's network comes into range, and the program joins it
// with a temporary profile, finds the logger, saves its new sessions, goes
// back to PitWifi and says so in one balloon for the whole round.
TEST_F(TrayProgramWifi, AutomaticRoundJoinsSavesGoesBackAndTellsItOnce) {
  writeFile(home_ / "appdata" / "Ombrel Link" / "settings",
            "save-new-sessions-automatically=on\njoin-wifi-automatically=on\n");
  const fs::path inRange = home_ / "logger-in-range";
  scenario("tray-auto", {"network|" + kLogger + "|82|open|when:" + inRange.string()});
  balloonWatch watch;
  port_ = freePort();
  (void)start(port_);
  Lines waiting = menuOnce([](const Lines& l) { return has(l, "[x] " + kAutoJoin); });
  EXPECT_FALSE(has(waiting, "Join " + kLogger)) << ::testing::PrintToString(waiting);
  EXPECT_TRUE(wlan_->Calls("connect").empty()) << "joined with no MyChron in range";

  writeFile(inRange, "");
  ASSERT_TRUE(asked("connect temporary")) << "never joined " << kLogger << "\n" << wlan_->Record();
  sim::Options o;
  o.sessions = {madeSession("a_0001.xrz", 3000, 1), madeSession("a_0002.xrz", 5000, 2)};
  ASSERT_NO_FATAL_FAILURE(loggerComes(o));
  const std::vector<std::string> names = {"a_0001.xrz", "a_0002.xrz"};
  EXPECT_TRUE(eventually([&] { return saved() == names; }, 60s)) << ::testing::PrintToString(saved());
  for (const sim::SessionFile& f : o.sessions) {
    EXPECT_EQ(readFile(downloads_ / f.name), std::string(f.data.begin(), f.data.end())) << f.name;
  }
  ASSERT_TRUE(asked("connect profile")) << "never went back\n" << wlan_->Record();
  loggerGoes();
  EXPECT_EQ(wlan_->Calls("connect profile"), Lines{"connect profile PitWifi"});

  // Joined once, with a profile of its own that Windows does not keep or
  // join by itself, and nothing saved for it.
  const Lines joins = wlan_->Calls("connect temporary");
  ASSERT_EQ(joins.size(), 1u) << wlan_->Record();
  EXPECT_NE(joins[0].find("connect temporary ssid=" + kLogger + " key=none"), std::string::npos) << joins[0];
  EXPECT_NE(joins[0].find("<connectionMode>manual</connectionMode>"), std::string::npos) << joins[0];

  const std::string told = "Saved 2 new sessions from " + kLogger + "; back on PitWifi.";
  EXPECT_TRUE(eventually([&] { return !watch.shown().empty(); }, 30s)) << "no balloon";
  // Back on PitWifi with the logger in range, and no more to say: the menu
  // offers the join again, the round's sentence as its last line.
  Lines after = menuOnce([](const Lines& l) { return has(l, "Join " + kLogger); });
  std::string said;
  for (const std::string& l : after) said += (l.starts_with("(grey) ") ? l.substr(7) : l) + " ";
  EXPECT_NE(said.find("Saved 2 new sessions from " + kLogger + "; back on"), std::string::npos)
      << ::testing::PrintToString(after);
  EXPECT_EQ(watch.shown(), Lines{told});
  EXPECT_EQ(wlan_->Calls("connect temporary").size(), 1u) << "joined again by itself";
  EXPECT_EQ(messageBoxTitles(), Lines{}) << "the round shows no box";
}

// The automatic join off: while the logger's network is in range the menu
// says so and offers to join it; Join joins, and Back to PitWifi goes back.
TEST_F(TrayProgramWifi, JoinAndBackFromTheMenu) {
  scenario("tray-menu", {"network|" + kLogger + "|82|open"});
  port_ = freePort();
  (void)start(port_);
  Lines offered = menuOnce([](const Lines& l) { return has(l, "Join " + kLogger); });
  Lines actions = foundActions();
  actions[2] = "(grey) Save New Sessions to Downloads";  // no logger to save from
  actions.insert(actions.begin() + 5, {"-----", "Join " + kLogger, kAutoJoin});
  EXPECT_EQ(offered,
            joined(grey(joined({"Waiting for a MyChron"},
                               tray::Wrap(kLogger + " is in range: choose Join " + kLogger + " to download.", 52))),
                   actions));
  pictureOfMenu("Join " + kLogger, "tray-menu-wifi-windows.png", false);

  ASSERT_TRUE(tray_.choose(tray_.shown(), "Join " + kLogger));
  ASSERT_TRUE(asked("connect temporary")) << wlan_->Record();
  ASSERT_NO_FATAL_FAILURE(loggerComes({}));
  Lines on = menuOnce([](const Lines& l) {
    return has(l, "Back to PitWifi") && !l.empty() && l[0] == "(grey) MyChron found at 127.0.0.1";
  });
  Lines found = foundActions();
  found.insert(found.begin() + 5, {"-----", "Back to PitWifi", kAutoJoin});
  EXPECT_EQ(on, joined(grey(joined({"MyChron found at 127.0.0.1"}, tray::Wrap(kFoundDetail, 52))), found));

  ASSERT_TRUE(tray_.choose(tray_.shown(), "Back to PitWifi"));
  ASSERT_TRUE(asked("connect profile")) << wlan_->Record();
  loggerGoes();
  EXPECT_EQ(wlan_->Calls("connect profile"), Lines{"connect profile PitWifi"});
  (void)menuOnce([](const Lines& l) { return has(l, "Join " + kLogger) && !has(l, "Back to PitWifi"); });
  EXPECT_EQ(wlan_->Calls("connect temporary").size(), 1u) << wlan_->Record();
  EXPECT_EQ(messageBoxTitles(), Lines{});
}

// Wine's own wlanapi.dll, which reports no adapter, for a copy of the
// program of its own (Wine takes a DLL's load order per program name): the
// menu offers nothing of the Wi-Fi, and the rest of it works.
TEST_F(TrayProgram, WinesOwnWlanapiOffersNoWifiAndTheRestWorks) {
  const fs::path dir = scratch("tray-wine-wlanapi");
  const std::string program = "ombrel-link-wine-wlanapi.exe";
  std::error_code ec;
  fs::copy_file(OMBREL_LINK_GUI_EXE, dir / program, ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::wstring app = L"Software\\Wine\\AppDefaults\\" + util::Widen(program);
  struct keyGone {
    std::wstring key;
    ~keyGone() { RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }
  } gone{app};
  const std::wstring builtin = L"builtin";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, (app + L"\\DllOverrides").c_str(), L"wlanapi", REG_SZ, builtin.c_str(),
                            static_cast<DWORD>((builtin.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  exe_ = (dir / program).string();
  // Were the stand-in loaded after all, it would offer this network.
  wlanScenario s("tray-wine", {"adapter|" + LoopbackAdapter() + "|Stand-in Wi-Fi", "network|" + kLogger + "|82|open"});
  more_ = {s.Variable(), {"DURUZAV_IRIV_WIFI_FOR_LOCAL", "1"}};
  sim::Options o;
  o.sessions = {madeSession("a_0001.xrz", 3000, 1)};
  startSimulator(o);

  Lines found = startFound();
  EXPECT_EQ(found, joined(grey(joined({"MyChron found at 127.0.0.1"}, tray::Wrap(kFoundDetail, 52))), foundActions()));
  ASSERT_TRUE(tray_.choose(tray_.shown(), "Save New Sessions to Downloads"));
  EXPECT_TRUE(eventually([&] { return saved() == std::vector<std::string>{"a_0001.xrz"}; }, 60s))
      << ::testing::PrintToString(saved());
  ASSERT_TRUE(tray_.choose(tray_.shown(), "About Ombrel Link"));
  EXPECT_TRUE(eventually([] { return messageBoxText("About Ombrel Link").has_value(); }, 30s));
  EXPECT_TRUE(closeMessageBox("About Ombrel Link"));
  EXPECT_EQ(brief(tray_.shown()).size(), found.size() + 1) << "the save's line below the others";
  EXPECT_EQ(s.Record(), "") << "the stand-in was loaded";
  ASSERT_TRUE(tray_.choose(tray_.shown(), "Quit Ombrel Link"));
  EXPECT_EQ(program_->WaitFor(10s), 0);
}

}  // namespace
}  // namespace ombrel::test
