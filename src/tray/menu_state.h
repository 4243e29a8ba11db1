// What a tray backend shows, kept apart from the platform that shows it: the
// menu rows with their ids, the icon's pictures, the tooltip, what changed
// since the platform was last told, and where clicks go. Both backends
// keep their menus here; the pictures are the Linux form, and the Windows
// backend keeps its ICO bytes itself.
//
// Menu ids, as the D-Bus menu names its items: 0 is the menu itself, and the
// n-th row added (entries and separators alike, from 0) is n + 1. Ids never
// change and are never reused: rows are only ever added.
//
// Thread safety: every member may be called from any thread. One mutex
// guards everything; it is held only to copy or change a few fields, never
// while the wake function or anything outside runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/mutex.h"
#include "tray/backend.h"

namespace ombrel::tray {

// One picture of the icon: width × height pixels, each ARGB32 in network
// byte order.
struct pixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
};

using pixmaps = std::shared_ptr<const std::vector<pixmap>>;

// The pictures of icon bytes in their Linux form (tray/backend.h); nullopt
// when the bytes do not hold whole pictures of 1 to 1024 pixels a side.
std::optional<std::vector<pixmap>> readPixmaps(const std::vector<std::uint8_t>& bytes);

// One row of the menu as shown.
struct menuRow {
  int entry = -1;  // the entry's Id; -1 for a separator
  bool checkable = false;
  std::string label;  // as handed over: escaped for the menu
  std::string hover;
  bool enabled = true;
  bool visible = true;
  bool checked = false;
};

// Shows each separator only where it parts two groups of shown entries, and
// hides the others: one at the top or the bottom, or next to another once
// the hidden entries are left out (the Wi-Fi group with all its entries
// hidden, where the computer has no Wi-Fi control). Entries are left as
// they are. Returns the indices of the separators it changed.
std::vector<std::size_t> placeSeparators(std::vector<menuRow>& rows);

// What changed since the last take.
struct menuChanges {
  bool layout = false;  // rows were added
  std::uint32_t revision = 0;
  std::vector<std::pair<std::int32_t, menuRow>> rows;  // changed rows by menu id, in id order
  bool icon = false;
  bool tooltip = false;
};

class menuState {
 public:
  // `wake` is called (without the lock) after every change, so that the
  // bus's thread comes to take it.
  explicit menuState(std::function<void()> wake);
  menuState(const menuState&) = delete;
  menuState& operator=(const menuState&) = delete;
  ~menuState();

  // Changes, as TrayBackend offers them. An entry lives as long as this.
  TrayEntry& add(const std::string& title, const std::string& hover, bool checkable, bool checked);
  void addSeparator();
  void setIcon(std::vector<pixmap> pictures);
  void setTooltip(const std::string& text);

  // What shows now.
  // The layout's revision and its rows (row i has menu id i + 1), from one
  // moment.
  std::pair<std::uint32_t, std::vector<menuRow>> layout() const;
  std::vector<menuRow> rows() const;
  std::optional<menuRow> row(std::int32_t id) const;
  pixmaps icon() const;
  std::string tooltip() const;

  // What changed since the last take; clears it.
  menuChanges take();

  // Where clicks go from now on, until close: TrayBackend::Run's `clicked`.
  void deliverTo(std::function<void(int)> clicked);
  enum class clickResult { Delivered, Unknown, Unusable };
  // A click on the row with menu id `id`: its entry's Id handed to the
  // `clicked` of deliverTo (on the calling thread, without the lock) when
  // the row is an entry that is shown and enabled; unusable for a separator,
  // the menu itself or an entry hidden or greyed now; unknown when no row
  // has that id. A click that nobody takes any more counts as delivered.
  clickResult click(std::int32_t id);
  // No click is handed out from now on.
  void close();

 private:
  class entry;
  // Changes row `index` under the lock, marks it when `change` says it
  // changed anything, then wakes.
  void change(std::size_t index, const std::function<bool(menuRow&)>& change) EXCLUDES(mu_);

  const std::function<void()> wake_;
  mutable util::Mutex mu_;
  std::vector<menuRow> rows_ GUARDED_BY(mu_);
  std::vector<bool> dirty_ GUARDED_BY(mu_);                      // one per row
  std::vector<std::unique_ptr<entry>> entries_ GUARDED_BY(mu_);  // the list; each entry is constant
  std::uint32_t revision_ GUARDED_BY(mu_) = 1;
  bool layoutChanged_ GUARDED_BY(mu_) = false;
  pixmaps icon_ GUARDED_BY(mu_);
  bool iconChanged_ GUARDED_BY(mu_) = false;
  std::string tooltip_ GUARDED_BY(mu_);
  bool tooltipChanged_ GUARDED_BY(mu_) = false;
  std::function<void(int)> clicked_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// What both platform backends take from TrayBackend alike: the menu, the
// tooltip and the clicks, kept in a menuState that the platform shows.
class menuStateTray : public TrayBackend {
 public:
  void SetTooltip(const std::string& text) override { state_.setTooltip(text); }
  TrayEntry& AddEntry(const std::string& title, const std::string& hover) override {
    return state_.add(title, hover, false, false);
  }
  TrayEntry& AddCheckEntry(const std::string& title, const std::string& hover, bool checked) override {
    return state_.add(title, hover, true, checked);
  }
  void AddSeparator() override { state_.addSeparator(); }
  void OnMenuOpening(std::function<void()> opening) override { opening_ = std::move(opening); }

 protected:
  // `wake` as for menuState: it may be called as soon as an entry is added.
  explicit menuStateTray(std::function<void()> wake) : state_(std::move(wake)) {}

  // Called by the platform code when the menu is about to open.
  void menuOpening() const {
    if (opening_) opening_();
  }

  menuState state_;

 private:
  std::function<void()> opening_;  // set before Run, then only read
};

}  // namespace ombrel::tray
