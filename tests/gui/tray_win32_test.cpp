// The Windows notification-area backend for real, under Wine on the test
// run's own X display: the icon in Wine's system tray, the menu as the tray
// application builds it, read back from the open popup menu with
// GetMenuItemInfoW, clicks, hover texts, quitting and changes from many
// threads. The menu is opened as the notification area would (its callback
// message, or a real mouse click on the icon) and closed with EndMenu.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>  // NIN_SELECT

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/state.h"
#include "desktop/desktop.h"
#include "gui/menu_entries.h"
#include "gui/screen.h"
#include "gui/tray_screen.h"
#include "icon/bolt.h"
#include "util/utf16.h"
#include "support/env.h"
#include "support/timing.h"
#include "tray/backend.h"
#include "tray/model.h"
#include "tray/win32_window.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;
using tray::TrayEntry;
using util::Narrow;

const std::string kSaveHover = "Saves every session on the MyChron that is not already in Downloads > MyChron.";
const std::string kCheckHover =
    "Walks through each step of reaching the MyChron and saves a report in Downloads > MyChron.";

// The Windows tray's icon of a kind, drawn once.
tray::IconBytes trayIcon(icon::Kind kind) {
  static std::mutex mu;
  static std::map<int, tray::IconBytes> made;
  std::lock_guard lock(mu);
  auto& bytes = made[static_cast<int>(kind)];
  if (!bytes) bytes = std::make_shared<const std::vector<std::uint8_t>>(icon::TrayICO(kind));
  return bytes;
}

// The entries of the menu that the tray application builds, in its order.
struct appMenu {
  std::vector<TrayEntry*> text;  // 8 lines
  TrayEntry* tryAgain = nullptr;
  TrayEntry* site = nullptr;
  TrayEntry* save = nullptr;
  TrayEntry* stop = nullptr;
  TrayEntry* check = nullptr;
  TrayEntry* login = nullptr;
  TrayEntry* log = nullptr;
  TrayEntry* about = nullptr;
  TrayEntry* quit = nullptr;
};

// A backend running on a thread of its own with the application's menu,
// built in the ready callback as the application does.
class TrayOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GetEnv("DISPLAY")) {
      GTEST_SKIP() << "no X display for Wine: the Windows test run starts Xvfb (xvfb_up), which is not installed "
                      "(Debian: apt-get install xvfb)";
    }
    start();
  }

  void TearDown() override { stop(); }

  void start() {
    backend_ = tray::NewPlatformTray([this](const std::string& line) {
      std::lock_guard lock(mu_);
      logged_.push_back(line);
    });
    std::future<void> isReady = ready_.get_future();
    runner_ = std::thread([this] {
      std::optional<util::Failure> failed = backend_->Run(
          [this] {
            trayThread_ = GetCurrentThreadId();
            build();
            ready_.set_value();
          },
          [this](int id) {
            std::lock_guard lock(mu_);
            clicks_.push_back(id);
            clicked_.notify_all();
          },
          [this] { ++exits_; });
      if (failed) {
        ADD_FAILURE() << failed->Message;
        ready_.set_value();
      }
      runEnded_ = std::chrono::steady_clock::now();
    });
    ASSERT_EQ(isReady.wait_for(20s), std::future_status::ready) << "the ready callback never came";
    window_ = FindWindowW(tray::kWin32WindowClass, nullptr);
    ASSERT_TRUE(window_) << "no window of class OmbrelLinkTray";
    ASSERT_TRUE(eventually([] { return trayIconRect().has_value(); }, 10s)) << "the icon never showed in Wine's tray";
    EXPECT_TRUE(trayToCorner());
  }

  void stop() {
    if (!backend_) return;
    if (openMenuWindow()) EndMenu();
    backend_->Quit();
    if (runner_.joinable()) runner_.join();
    backend_.reset();
  }

  void build() {
    backend_->SetIcon(trayIcon(icon::Kind::Found));
    backend_->SetTooltip("Ombrel Link");
    for (int i = 0; i < 8; ++i) {
      TrayEntry& e = backend_->AddEntry("", "");
      e.Disable();
      if (i > 0) e.Hide();
      menu_.text.push_back(&e);
    }
    menu_.tryAgain = &backend_->AddEntry("Try Again", "");
    menu_.tryAgain->Hide();
    backend_->AddSeparator();
    menu_.site = &backend_->AddEntry("Open " OMBREL_SITE_HOST, "");
    menu_.save = &backend_->AddEntry("Save New Sessions to Downloads", kSaveHover);
    menu_.stop = &backend_->AddEntry("Stop Download", "");
    menu_.stop->Hide();
    menu_.check = &backend_->AddEntry("Check the Connection\u2026", kCheckHover);
    backend_->AddSeparator();
    menu_.login = &backend_->AddCheckEntry("Start at Login", "", true);
    menu_.log = &backend_->AddEntry("Open Log", "");
    menu_.about = &backend_->AddEntry("About Ombrel Link", "");
    backend_->AddSeparator();
    menu_.quit = &backend_->AddEntry("Quit Ombrel Link", "");
  }

  // Opens the menu as the notification area reports a choice on the icon:
  // WM_CONTEXTMENU for a right click, NIN_SELECT for a left one.
  HMENU open(UINT event) {
    // The notification area names the icon's place, where the menu opens.
    std::optional<RECT> icon = trayIconRect();
    POINT at = icon ? centre(*icon) : POINT{200, 200};
    PostMessageW(window_, tray::kWin32IconMessage, MAKEWPARAM(at.x, at.y), MAKELPARAM(event, tray::kWin32IconNumber));
    if (!eventually([] { return openMenuWindow() != nullptr; })) {
      ADD_FAILURE() << "the menu did not open";
      return nullptr;
    }
    return reinterpret_cast<HMENU>(SendMessageW(openMenuWindow(), MN_GETHMENU, 0, 0));
  }

  void close() {
    EndMenu();
    EXPECT_TRUE(eventually([] { return openMenuWindow() == nullptr; })) << "the menu did not close";
  }

  // The menu as Windows shows it, opened with `event` and closed again.
  Lines shown(UINT event) {
    HMENU menu = open(event);
    Lines out = menu ? brief(readMenu(menu)) : Lines{};
    close();
    return out;
  }

  Lines logged() {
    std::lock_guard lock(mu_);
    return logged_;
  }

  // The next click, or nothing when none comes within `limit`.
  std::optional<int> nextClick(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu_);
    if (!clicked_.wait_for(lock, limit, [this] { return !clicks_.empty(); })) return std::nullopt;
    int id = clicks_.front();
    clicks_.pop_front();
    return id;
  }

  std::unique_ptr<tray::TrayBackend> backend_;
  std::promise<void> ready_;
  std::thread runner_;
  HWND window_ = nullptr;
  DWORD trayThread_ = 0;
  appMenu menu_;
  std::atomic<int> exits_{0};
  std::chrono::steady_clock::time_point runEnded_;
  std::mutex mu_;
  std::condition_variable clicked_;
  Lines logged_;            // guarded by mu_
  std::deque<int> clicks_;  // guarded by mu_; delivered, not yet taken
};

TEST_F(TrayOnScreen, MenuHoldsTheEntriesInOrderAndHiddenOnesComeBackInTheirPlace) {
  // As ready leaves it: one empty text line, Try Again and Stop hidden.
  EXPECT_EQ(shown(WM_CONTEXTMENU),
            (Lines{"(grey) ", "-----", "Open " OMBREL_SITE_HOST, "Save New Sessions to Downloads",
                   "Check the Connection\u2026", "-----", "[x] Start at Login", "Open Log", "About Ombrel Link",
                   "-----", "Quit Ombrel Link"}));

  // Downloading: three lines, Stop shown, Save and Check greyed, the check
  // mark off and Open Log gone.
  menu_.text[0]->SetTitle("Downloading a_0003.xrz");
  menu_.text[1]->SetTitle("42% \u00b7 1.0 MB of 2.4 MB \u00b7 12 s left");
  menu_.text[1]->Show();
  menu_.text[2]->SetTitle("10:31 Saved 2 sessions && 1 already there");
  menu_.text[2]->Show();
  menu_.save->Disable();
  menu_.stop->Show();
  menu_.check->Disable();
  menu_.login->SetChecked(false);
  menu_.log->Hide();
  EXPECT_EQ(shown(NIN_SELECT),
            (Lines{"(grey) Downloading a_0003.xrz", "(grey) 42% \u00b7 1.0 MB of 2.4 MB \u00b7 12 s left",
                   "(grey) 10:31 Saved 2 sessions && 1 already there", "-----", "Open " OMBREL_SITE_HOST,
                   "(grey) Save New Sessions to Downloads", "Stop Download", "(grey) Check the Connection\u2026",
                   "-----", "Start at Login", "About Ombrel Link", "-----", "Quit Ombrel Link"}));

  // The bridge failed: Try Again shown under the one line, the rest back as
  // before, Open Log in its old place.
  menu_.text[0]->SetTitle("Could not start the link for " OMBREL_SITE_HOST);
  menu_.text[1]->Hide();
  menu_.text[2]->Hide();
  menu_.tryAgain->Show();
  menu_.stop->Hide();
  menu_.save->Enable();
  menu_.login->SetChecked(true);
  menu_.log->Show();
  EXPECT_EQ(shown(WM_CONTEXTMENU),
            (Lines{"(grey) Could not start the link for " OMBREL_SITE_HOST, "Try Again", "-----",
                   "Open " OMBREL_SITE_HOST, "Save New Sessions to Downloads", "(grey) Check the Connection\u2026",
                   "-----", "[x] Start at Login", "Open Log", "About Ombrel Link", "-----", "Quit Ombrel Link"}));
}

// A notification of the notification area's own: the balloon beside the
// bolt, with the outcome as its text; its click comes back.
TEST_F(TrayOnScreen, ABalloonTellsTheOutcomeAndItsClickComesBack) {
  const std::string text = "Saved 2 new sessions to Downloads > MyChron.";
  std::atomic<int> clicked{0};
  ASSERT_TRUE(backend_->Balloon("Sessions saved", text, [&] { ++clicked; }));
  HWND balloon = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& [window, shown] : balloons()) {
          if (shown == text) balloon = window;
        }
        return balloon != nullptr;
      },
      10s))
      << "no balloon shows the text; tooltips shown: " << ::testing::PrintToString([] {
           std::vector<std::string> texts;
           for (const auto& b : balloons()) texts.push_back(b.second);
           return texts;
         }());
  RECT r{};
  GetWindowRect(balloon, &r);
  if (auto shot = Screenshot(screenshotFolder() / "tray-balloon-full.png")) {
    const int left = std::max<int>(0, r.left - 40), top = std::max<int>(0, r.top - 40);
    SavePNG(Crop(*shot, left, top, r.right - left + 80, r.bottom - top + 80), screenshotFolder() / "tray-balloon.png");
  }
  // The user clicks it: the notification area tells the icon's window.
  PostMessageW(window_, tray::kWin32IconMessage, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, tray::kWin32IconNumber));
  EXPECT_TRUE(eventually([&] { return clicked.load() == 1; }));
  PostMessageW(window_, tray::kWin32IconMessage, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, tray::kWin32IconNumber));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(clicked.load(), 1) << "one click per balloon";
}

TEST_F(TrayOnScreen, ChangesShowInTheOpenMenu) {
  HMENU menu = open(WM_CONTEXTMENU);
  ASSERT_TRUE(menu);
  menu_.text[0]->SetTitle("Downloading a_0003.xrz");
  menu_.text[1]->SetTitle("7% \u00b7 0.2 MB of 2.4 MB");
  menu_.text[1]->Show();
  menu_.stop->Show();
  menu_.stop->SetTitle("Stopping\u2026");
  menu_.stop->Disable();
  EXPECT_TRUE(eventually([&] {
    Lines now = brief(readMenu(menu));
    return now.size() == 13 && now[0] == "(grey) Downloading a_0003.xrz" &&
           now[1] == "(grey) 7% \u00b7 0.2 MB of 2.4 MB" && now[5] == "(grey) Stopping\u2026";
  })) << ::testing::PrintToString(brief(readMenu(menu)));
  close();
}

TEST_F(TrayOnScreen, ClicksArriveInOrderWithTheEntrysId) {
  // Every entry's command is the first command plus its Id, Ids counting the
  // entries as they were added.
  HMENU menu = open(WM_CONTEXTMENU);
  ASSERT_TRUE(menu);
  std::map<std::string, UINT> commands;
  for (const shownEntry& e : readMenu(menu)) {
    if (!e.separator) commands[e.title] = e.command;
  }
  close();
  EXPECT_EQ(commands["Save New Sessions to Downloads"], tray::kWin32FirstCommand + menu_.save->Id());
  EXPECT_EQ(menu_.save->Id(), 10);
  EXPECT_EQ(menu_.quit->Id(), 16);

  // A choice that came in after its entry was greyed or hidden counts for
  // nothing.
  menu_.check->Disable();
  menu_.log->Hide();
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(commands["Check the Connection\u2026"], 0), 0);
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(commands["Open Log"], 0), 0);
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(commands["Save New Sessions to Downloads"], 0), 0);
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(commands["About Ombrel Link"], 0), 0);
  EXPECT_EQ(nextClick(), menu_.save->Id());
  EXPECT_EQ(nextClick(), menu_.about->Id());
  menu_.check->Enable();
  menu_.log->Show();

  // With the mouse: a left click on the icon opens the menu once; a click on
  // an entry closes it and arrives as that entry's click.
  std::optional<RECT> icon = trayIconRect();
  ASSERT_TRUE(icon);
  for (bool right : {false, true}) {
    mouseClick(centre(*icon), right);
    ASSERT_TRUE(eventually([] { return openMenuWindow() != nullptr; })) << "no menu after a click, right: " << right;
    HWND popup = openMenuWindow();
    HMENU shownMenu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    std::vector<shownEntry> entries = readMenu(shownMenu);
    int about = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].title == "About Ombrel Link") about = static_cast<int>(i);
    }
    ASSERT_GE(about, 0);
    RECT entry{};
    ASSERT_TRUE(GetMenuItemRect(nullptr, shownMenu, static_cast<UINT>(about), &entry));
    mouseClick(centre(entry), false);
    EXPECT_EQ(nextClick(), menu_.about->Id()) << "right: " << right;
    EXPECT_TRUE(eventually([] { return openMenuWindow() == nullptr; })) << "right: " << right;
    // A menu opened on the raw button messages as well would come back now.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(openMenuWindow(), nullptr) << "the menu opened a second time, right: " << right;
  }
}

TEST_F(TrayOnScreen, QuitEndsRunWithinASecondAlsoWithTheMenuOpen) {
  ASSERT_TRUE(open(NIN_SELECT));
  const auto asked = std::chrono::steady_clock::now();
  backend_->Quit();
  runner_.join();
  EXPECT_LT(runEnded_ - asked, 1s);
  EXPECT_EQ(exits_, 1);
  EXPECT_EQ(nextClick(0ms), std::nullopt) << "closing the menu chose nothing";
  EXPECT_EQ(openMenuWindow(), nullptr);
  EXPECT_TRUE(eventually([] { return !trayIconRect().has_value(); })) << "the icon stayed in the tray";
  // Changes after the end go nowhere and harm nothing.
  menu_.save->Disable();
  backend_->SetTooltip("gone");
  backend_.reset();
}

TEST(TrayBackend, QuitBeforeRunMakesRunReturnAtOnce) {
  auto backend = tray::NewPlatformTray(nullptr);
  backend->AddEntry("Quit Ombrel Link", "");
  backend->Quit();
  bool called = false;
  EXPECT_EQ(backend->Run([&] { called = true; }, [&](int) { called = true; }, [&] { called = true; }), std::nullopt);
  EXPECT_FALSE(called);
}

TEST_F(TrayOnScreen, TheBoltShowsInTheNotificationArea) {
  const int size = GetSystemMetrics(SM_CXSMICON);
  // Wine paints the icon a moment after it shows the icon's place.
  boltSeen found = waitForBolt(icon::Kind::Found, "tray-icon-found.png", false);
  EXPECT_TRUE(found.shown) << "the filled bolt at " << size
                           << " pixels is not where the icon sits: " << found.last.difference;
  EXPECT_GT(found.last.violet, size * size / 5);

  // Another kind replaces it: the outline bolt with the red dot of a failed
  // bridge. Wine paints a changed icon over the old one without clearing
  // it, so only the new icon's opaque pixels are certain.
  backend_->SetIcon(trayIcon(icon::Kind::Failed));
  EXPECT_TRUE(waitForBolt(icon::Kind::Failed, "tray-icon-failed.png", true).shown)
      << "the icon did not change to the failed bolt";

  // Explorer started again: the icon comes back.
  PostMessageW(window_, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(eventually([&] {
    Lines lines = logged();
    return std::find(lines.begin(), lines.end(), "the notification area started again; the icon is back") !=
           lines.end();
  })) << ::testing::PrintToString(logged());
  EXPECT_TRUE(waitForBolt(icon::Kind::Failed, "tray-icon-again.png", false).shown)
      << "the icon is gone after TaskbarCreated";
}

TEST_F(TrayOnScreen, HoverTextShowsBesideTheHighlightedEntry) {
  // The lines of a found logger after a save, as the application words them.
  app::State state;
  state.Phase = app::Phase::Found;
  state.Address = "10.0.0.1";
  state.Last = std::make_shared<const logger::Outcome>(
      logger::Outcome{app::SavedSentence(3, 9, "Downloads > MyChron"), false, std::chrono::system_clock::now()});
  const tray::MenuModel model = tray::BuildModel(true, true, state, "this PC");
  for (std::size_t i = 0; i < model.Lines.size() && i < menu_.text.size(); ++i) {
    menu_.text[i]->SetTitle(model.Lines[i]);
    menu_.text[i]->Show();
  }
  HMENU menu = open(WM_CONTEXTMENU);
  ASSERT_TRUE(menu);
  HWND popup = openMenuWindow();

  auto hoverTip = [&] { return hoverTipOf(trayThread_); };
  auto highlighted = [&] {
    for (const shownEntry& e : readMenu(menu)) {
      if (e.highlighted) return e.title;
    }
    return std::string("(none)");
  };
  // Down the menu with the arrow key, one entry at a time.
  auto highlight = [&](const std::string& title) {
    for (int press = 0; press < 40; ++press) {
      const std::string now = highlighted();
      if (now == title) return true;
      PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
      eventually([&] { return highlighted() != now; }, 2s);
    }
    return false;
  };
  auto tipText = [](HWND tip) {
    wchar_t text[512] = {};
    GetWindowTextW(tip, text, ARRAYSIZE(text));
    return Narrow(text);
  };

  ASSERT_TRUE(highlight("Save New Sessions to Downloads"));
  ASSERT_TRUE(eventually([&] { return hoverTip() != nullptr; })) << "no hover text";
  EXPECT_EQ(tipText(hoverTip()), kSaveHover);
  RECT tipRect{}, menuRect{};
  GetWindowRect(hoverTip(), &tipRect);
  GetWindowRect(popup, &menuRect);
  printf("tip %ld-%ld menu %ld-%ld\n", tipRect.left, tipRect.right, menuRect.left, menuRect.right);
  EXPECT_TRUE(tipRect.left >= menuRect.right - 2 || tipRect.right <= menuRect.left + 2)
      << "the hover text covers the menu";

  // The tray, the menu and the hover text, for people to look at.
  std::optional<std::string> pictured = saveMenuPicture(popup, hoverTip(), "tray-menu.png");
  ASSERT_FALSE(pictured) << *pictured;

  ASSERT_TRUE(highlight("Check the Connection\u2026"));
  EXPECT_TRUE(eventually([&] { return hoverTip() && tipText(hoverTip()) == kCheckHover; }));
  ASSERT_TRUE(highlight("Start at Login"));
  EXPECT_TRUE(eventually([&] { return hoverTip() == nullptr; })) << "an entry without hover text shows none";
  close();
  EXPECT_EQ(hoverTip(), nullptr);
}

TEST_F(TrayOnScreen, ChangesFromManyThreadsAllArrive) {
  // Each thread owns one text line; all of them also move the tooltip and
  // the shared entries about, while the menu opens and closes.
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      TrayEntry* line = menu_.text[t + 1];
      for (int i = 0; i < kRounds; ++i) {
        line->SetTitle("thread " + std::to_string(t) + " round " + std::to_string(i));
        if (i % 2)
          line->Show();
        else
          line->Hide();
        menu_.stop->SetChecked(i % 3 == 0);
        if (i % 5 == 0)
          menu_.save->Disable();
        else
          menu_.save->Enable();
        backend_->SetTooltip("Ombrel Link: round " + std::to_string(i));
        if (i % 50 == 0) backend_->SetIcon(trayIcon(i % 100 ? icon::Kind::Working : icon::Kind::Found));
      }
      line->SetTitle("thread " + std::to_string(t) + " done");
      line->Show();
    });
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(open(i % 2 ? NIN_SELECT : WM_CONTEXTMENU));
    close();
  }
  for (std::thread& t : threads) t.join();
  menu_.stop->Hide();
  menu_.save->Enable();
  Lines now = shown(WM_CONTEXTMENU);
  EXPECT_EQ(now, (Lines{"(grey) ", "(grey) thread 0 done", "(grey) thread 1 done", "(grey) thread 2 done",
                        "(grey) thread 3 done", "-----", "Open " OMBREL_SITE_HOST, "Save New Sessions to Downloads",
                        "Check the Connection\u2026", "-----", "[x] Start at Login", "Open Log", "About Ombrel Link",
                        "-----", "Quit Ombrel Link"}));
  EXPECT_EQ(logged(), Lines{}) << "nothing went wrong";
}

}  // namespace
}  // namespace ombrel::test
