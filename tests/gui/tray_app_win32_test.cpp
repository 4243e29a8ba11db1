// The tray program itself ("Ombrel Link.exe tray") under Wine, on the test
// run's own X display, in front of the logger simulator: its icon in Wine's
// system tray, its menu read back from the program's own process for the
// states it reaches (the logger found, a save downloading, the bridge's port
// taken), a save into the Downloads folder of the Wine prefix with the last
// file shown in Explorer, Quit (also while the site waits for the logger),
// and a second copy.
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
#include <optional>
#include <regex>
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
    vars.insert(vars.end(), {{"APPDATA", (home_ / "appdata").string()},
                             {"LOCALAPPDATA", (home_ / "localappdata").string()},
                             {"WINDIR", fs::path(OMBREL_EXPLORER_STAND_IN).parent_path().string()},
                             {"OMBREL_EXPLORER_RECORD", (home_ / "explorer.txt").string()}});
    return vars;
  }

  // Starts one more copy of the tray program on the bridge port `port`.
  RunningProgram& launch(std::uint16_t port) {
    programs_.push_back(StartProgram(
        OMBREL_LINK_GUI_EXE,
        {"tray", "--device", "127.0.0.1:" + std::to_string(sim_ ? sim_->TcpPort() : 9), "--port", std::to_string(port)},
        env()));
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
  void pictureOfMenu(const std::string& title, const std::string& png) {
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
    EXPECT_TRUE(eventually([&] { return hoverTipOf(tray_.thread()) != nullptr; })) << "no hover text";
    std::optional<std::string> pictured = saveMenuPicture(popup, hoverTipOf(tray_.thread()), png);
    EXPECT_FALSE(pictured) << *pictured;
    EXPECT_TRUE(tray_.close());
  }

  fs::path home_;
  fs::path downloads_;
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

}  // namespace
}  // namespace ombrel::test
