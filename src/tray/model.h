// The tray menu as data: MenuModel says what every entry, the tooltip and the
// icon show for one State, and item wraps one platform menu entry so that the
// platform is called only when what the entry shows changes.
//
// Thread safety: BuildModel, Wrap and tooltip are pure and may run on any
// thread. An item is not locked: the tray's render applies a model under its
// own mutex, and only there.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "icon/kind.h"

namespace ombrel::tray {

inline constexpr std::size_t kWrapWidth = 52;      // characters per text line of the menu
inline constexpr std::size_t kMaxLines = 8;        // text lines at the top of the menu
inline constexpr std::size_t kTooltipLimit = 127;  // characters the tooltip may hold

struct MenuModel {
  std::vector<std::string> Lines;  // 1 to 8 text lines at the top of the menu
  std::string Tooltip;
  icon::Kind Icon = icon::Kind::Idle;
  bool TryAgain = false;     // show "Try Again"
  bool Save = false;         // enable "Save New Sessions to Downloads"
  bool Stop = false;         // show the stop entry
  std::string StopTitle;     // "Stop Download" or "Stopping…"
  bool StopEnabled = false;  // enable the stop entry
  bool Check = false;        // enable "Check the Connection…"
  bool Login = false;        // check mark on "Start at Login"
  // The Wi-Fi entries, where the program has Wi-Fi control:
  bool WifiEntries = false;  // show "Join the MyChron's Wi-Fi Automatically"
  bool Join = false;         // show the join entry
  std::string JoinTitle;     // "Join AiM-MYC5-1234", or "Joining AiM-MYC5-1234…" while it joins
  bool JoinEnabled = false;  // enable the join entry
  bool Back = false;         // show the way back, while the program's join stands
  std::string BackTitle;     // "Back to PitWifi"
  bool BackEnabled = false;  // enable it: never while the logger is held
};

// The menu for `state`, given whether the bridge runs and whether start at
// login shows as on, naming this computer with `machine` ("this PC").
MenuModel BuildModel(bool bridgeRunning, bool loginOn, const app::State& state, std::string_view machine);

// The words of `text` (split at any Unicode white space, line breaks
// included) joined by single spaces into lines of at most `width` code
// points. A longer word stands alone on its line, unbroken. No words, no lines.
std::vector<std::string> Wrap(std::string_view text, std::size_t width);

// "Ombrel Link: " and the headline, in Downloading also a line feed and the
// detail; past 127 code points cut to 126 and "…".
std::string tooltip(const app::State& state, std::string_view machine);

// One entry of the platform's menu, as the platform offers it. Each call
// shows at once in the visible menu. Titles arrive already escaped for the
// platform.
class MenuEntry {
 public:
  virtual ~MenuEntry() = default;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void Enable() = 0;
  virtual void Disable() = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void SetChecked(bool checked) = 0;
};

// Makes a title safe for the platform's menu (keyboard-accelerator marks
// doubled); the desktop services provide it. An empty one hands titles over
// as they are.
using EscapeFunc = std::function<std::string(std::string_view title)>;

// A platform menu entry with what it shows remembered. Made right after the
// entry is added, with the title it was added with: shown, enabled and
// unchecked, as a fresh platform entry is. Change the entry only through its
// item, or the item's memory no longer matches the menu.
class item {
 public:
  // `entry` is owned by the platform's menu and must outlive the item.
  item(MenuEntry& entry, std::string title, EscapeFunc escape);

  // Sets the title (compared unescaped, handed over escaped), the shown and
  // the enabled state, calling the platform only for what differs.
  void set(std::string_view title, bool shown, bool enabled);
  // Sets the check mark, calling the platform only when it differs.
  void check(bool checked);

  // The title as last set, before escaping.
  const std::string& title() const { return title_; }

 private:
  MenuEntry* m_;
  std::string title_;
  bool hidden_ = false;
  bool disabled_ = false;
  bool checked_ = false;
  EscapeFunc escape_;
};

}  // namespace ombrel::tray
