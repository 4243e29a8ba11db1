/*
 * Keeps a menu in memory as rows, which the entries handed to the application change by index. Run
 * builds the menu through `ready`, publishes the click callback, sleeps until Quit and then calls
 * `exit`. Clicks and menu openings come from the test's thread, which copies the callback under
 * the mutex and calls it after letting go, so that callbacks may use the tray freely. One
 * condition variable serves both Run's wait for Quit and the test's wait for readiness.
 */
#include "support/fake_tray.h"

#include <utility>

namespace ombrel::test {

// A handle on one row. It holds the row's index and not its address, because rows_ may move its
// elements as it grows; rows are never removed, so the index stays right.
class FakeTray::entry final : public tray::TrayEntry {
 public:
  entry(FakeTray& tray, std::size_t row, int id) : tray_(tray), row_(row), id_(id) {}
  int Id() const override { return id_; }
  void SetTitle(const std::string& title) override {
    change([&](Row& r) { r.title = title; });
  }
  void Enable() override {
    change([](Row& r) { r.greyed = false; });
  }
  void Disable() override {
    change([](Row& r) { r.greyed = true; });
  }
  void Show() override {
    change([](Row& r) { r.hidden = false; });
  }
  void Hide() override {
    change([](Row& r) { r.hidden = true; });
  }
  void SetChecked(bool checked) override {
    change([&](Row& r) { r.checked = checked; });
  }

 private:
  // Every entry change passes through here and counts as one platform call, even when it sets the
  // value the row already had.
  template <class F>
  void change(F f) {
    std::lock_guard lock(tray_.mu_);
    f(tray_.rows_[row_]);
    ++tray_.calls_;
  }

  FakeTray& tray_;
  std::size_t row_;
  int id_;
};

FakeTray::FakeTray() = default;
FakeTray::~FakeTray() = default;

std::optional<util::Failure> FakeTray::Run(std::function<void()> ready, std::function<void(int)> clicked,
                                           std::function<void()> exit) {
  // Called without the lock, since building the menu goes through AddEntry, which takes it.
  ready();
  std::unique_lock lock(mu_);
  ready_ = true;
  // If Quit came while `ready` ran, no click callback is stored and the wait below returns at
  // once.
  if (!quit_) clicked_ = std::move(clicked);
  cv_.notify_all();
  cv_.wait(lock, [&] { return quit_; });
  lock.unlock();
  exit();
  lock.lock();
  ended_ = true;
  cv_.notify_all();
  return std::nullopt;
}

void FakeTray::Quit() {
  // Declared before the lock, so it is destroyed after the unlock: whatever the callback captured
  // is released without mu_ held.
  std::function<void(int)> gone;
  std::lock_guard lock(mu_);
  quit_ = true;
  gone = std::move(clicked_);
  // A moved-from function has no specified state; Click relies on an empty one to drop clicks
  // after Quit.
  clicked_ = nullptr;
  cv_.notify_all();
}

void FakeTray::SetIcon(tray::IconBytes icon) {
  std::lock_guard lock(mu_);
  icon_ = icon ? std::string(icon->begin(), icon->end()) : std::string();
  ++calls_;
}

void FakeTray::SetTooltip(const std::string& text) {
  std::lock_guard lock(mu_);
  tooltip_ = text;
  ++calls_;
}

tray::TrayEntry& FakeTray::AddEntry(const std::string& title, const std::string& hover) {
  std::lock_guard lock(mu_);
  // Ids count entries, while row indexes count separators too: entry, separator, entry gives ids 0
  // and 1 at rows 0 and 2.
  const int id = static_cast<int>(entries_.size());
  rows_.push_back(Row{.id = id, .title = title, .hover = hover});
  // Each entry is allocated on its own, so the reference returned stays valid when entries_ grows.
  entries_.push_back(std::make_unique<entry>(*this, rows_.size() - 1, id));
  return *entries_.back();
}

tray::TrayEntry& FakeTray::AddCheckEntry(const std::string& title, const std::string& hover, bool checked) {
  // Called before locking, because AddEntry locks mu_ itself.
  tray::TrayEntry& e = AddEntry(title, hover);
  std::lock_guard lock(mu_);
  rows_.back().checkable = true;
  rows_.back().checked = checked;
  return e;
}

void FakeTray::AddSeparator() {
  std::lock_guard lock(mu_);
  rows_.push_back(Row{});
}

std::vector<FakeTray::Row> FakeTray::Menu() const {
  std::lock_guard lock(mu_);
  return rows_;
}

std::string FakeTray::Icon() const {
  std::lock_guard lock(mu_);
  return icon_;
}

std::string FakeTray::Tooltip() const {
  std::lock_guard lock(mu_);
  return tooltip_;
}

int FakeTray::PlatformCalls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

bool FakeTray::WaitReady(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return ready_; });
}

bool FakeTray::Click(const std::string& title) {
  std::function<void(int)> clicked;
  int id = -1;
  {
    std::lock_guard lock(mu_);
    for (const Row& r : rows_) {
      // The id test skips separators, whose title is empty. Titles compare in the escaped form the
      // row holds, and the first of several equal ones wins.
      if (r.id >= 0 && r.title == title) {
        id = r.id;
        break;
      }
    }
    if (id < 0) return false;
    clicked = clicked_;
  }
  if (clicked) clicked(id);
  return true;
}

bool FakeTray::Shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

bool FakeTray::MenuOpen() const {
  std::lock_guard lock(mu_);
  return menuOpen_;
}

void FakeTray::SetMenuOpen(bool open) {
  std::lock_guard lock(mu_);
  menuOpen_ = open;
}

void FakeTray::SetShown(bool shown) {
  std::lock_guard lock(mu_);
  shown_ = shown;
}

bool FakeTray::Ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

}  // namespace ombrel::test

namespace ombrel::test {

void FakeTray::OnMenuOpening(std::function<void()> opening) {
  std::lock_guard lock(mu_);
  opening_ = std::move(opening);
}

std::string FakeTray::EscapeMenu(std::string_view title) const { return tray::doubleMark(title, '&'); }

std::vector<std::uint8_t> FakeTray::TrayIcon(icon::Kind kind) const {
  const std::string text = "icon " + std::to_string(static_cast<int>(kind));
  return {text.begin(), text.end()};
}

void FakeTray::OpenMenu() {
  std::function<void()> opening;
  {
    std::lock_guard lock(mu_);
    opening = opening_;
  }
  if (opening) opening();
}

}  // namespace ombrel::test
