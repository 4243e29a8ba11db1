// A stand-in for the platform's tray, for tests of the tray application: it
// keeps the icon, the tooltip and every menu row as the user would see them,
// counts every call that would reach the platform, lets a test click an
// entry, and ends its loop on Quit. Its Run calls `ready` on the calling
// thread, then waits for Quit, then calls `exit`; a click is handed to
// Run's `clicked` on the clicking thread, from ready's end until Quit. Its
// menu titles are escaped as on Windows ("&" doubled), and its icons are the
// bytes of the text "icon" and the kind's number ("icon 2").
//
// Thread safety: every member may be called from any thread; one mutex
// guards everything, and no callback is called with it held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tray/backend.h"

namespace ombrel::test {

class FakeTray final : public tray::TrayBackend {
 public:
  // One row of the menu; a separator has id -1 and nothing else.
  struct Row {
    int id = -1;
    std::string title;  // as the platform got it, escaped
    std::string hover;
    bool hidden = false;
    bool greyed = false;
    bool checkable = false;
    bool checked = false;
    bool operator==(const Row&) const = default;
    // For test failures: "7 Title [hidden greyed checked]".
    friend void PrintTo(const Row& r, std::ostream* os) {
      *os << r.id << " \"" << r.title << "\"" << (r.hidden ? " hidden" : "") << (r.greyed ? " greyed" : "")
          << (r.checkable ? (r.checked ? " checked" : " unchecked") : "") << (r.hover.empty() ? "" : " +hover");
    }
  };

  FakeTray();
  ~FakeTray() override;

  std::optional<util::Failure> Run(std::function<void()> ready, std::function<void(int)> clicked,
                                   std::function<void()> exit) override;
  void Quit() override;
  void SetIcon(tray::IconBytes icon) override;
  void SetTooltip(const std::string& text) override;
  tray::TrayEntry& AddEntry(const std::string& title, const std::string& hover) override;
  tray::TrayEntry& AddCheckEntry(const std::string& title, const std::string& hover, bool checked) override;
  void AddSeparator() override;
  bool Shown() const override;
  bool MenuOpen() const override;
  void OnMenuOpening(std::function<void()> opening) override;
  std::string EscapeMenu(std::string_view title) const override;
  std::vector<std::uint8_t> TrayIcon(icon::Kind kind) const override;

  // Opens the menu as the user does: the opening callback runs, on the
  // calling thread.
  void OpenMenu();

  // Whether a notification area shows the icon (Shown); true until changed.
  void SetShown(bool shown);
  // Whether the menu is open (MenuOpen); false until changed.
  void SetMenuOpen(bool open);

  // What is on display.
  std::vector<Row> Menu() const;
  std::string Icon() const;  // the icon's bytes as text; empty before the first
  std::string Tooltip() const;
  // How many calls have reached the platform (icon, tooltip and entry changes).
  int PlatformCalls() const;

  // Waits until the menu is built (ready has returned).
  bool WaitReady(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Clicks the entry with this (unescaped-equal) title; false when none has
  // it. Returns once the click was handed on (or dropped: before ready's end
  // or after Quit).
  bool Click(const std::string& title);
  // True once Run's loop has ended.
  bool Ended() const;

 private:
  class entry;
  friend class entry;
  void changed();

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Row> rows_;
  std::vector<std::unique_ptr<entry>> entries_;
  std::function<void(int)> clicked_;
  std::function<void()> opening_;
  std::string icon_, tooltip_;
  int calls_ = 0;
  bool ready_ = false, quit_ = false, ended_ = false, shown_ = true, menuOpen_ = false;
};

}  // namespace ombrel::test
