// What the user's clicks mean, as each platform reports them. Both end in
// menuState::click with a menu id, which hands the entry on when it can be
// clicked.
//
// Linux: the D-Bus menu's Event (and EventGroup) names an item and a kind:
// "clicked" is a click; "opened" and "closed" of the menu itself (id 0) tell
// that the menu opened or closed; the other kinds ("hovered", and the
// opening and closing of an item) ask for nothing.
//
// Windows: the notification area reports on the icon in the
// NOTIFYICON_VERSION_4 form, where a choice of the icon (NIN_SELECT, a left
// click or the space bar) and the context menu (WM_CONTEXTMENU: a right
// click, Shift+F10, the menu key) open the menu, never raw button messages,
// which would open it a second time inside the first. A chosen menu item
// comes back as its command, the first command plus the entry's Id.
//
// Thread safety: pure functions and a value type; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tray/menu_state.h"

namespace ombrel::tray {

enum class menuEventAction { Click, MenuOpened, MenuClosed, None };
// What the D-Bus menu's event of `kind` on menu id `id` asks for.
menuEventAction dbusMenuEvent(std::int32_t id, std::string_view kind);

// The events of the icon's reports that mean something here, with the
// values Windows gives them (its headers' WM_CONTEXTMENU, NIN_SELECT,
// NIN_BALLOONTIMEOUT and NIN_BALLOONUSERCLICK; the backend checks that
// they agree).
inline constexpr unsigned kIconContextMenu = 0x007B;
inline constexpr unsigned kIconSelect = 0x0400;
inline constexpr unsigned kIconBalloonTimeout = 0x0404;
inline constexpr unsigned kIconBalloonClick = 0x0405;

enum class iconEventAction {
  OpenMenu,
  BalloonClicked,  // the balloon shown last was clicked: its click runs
  BalloonGone,     // it went by itself: its click is let go
  None,
};
// What the icon's report of `event` asks for, while the menu is open
// (`menuOpen`) or not: a second choice while the menu is open opens nothing.
iconEventAction notifyIconEvent(unsigned event, bool menuOpen);

// Which menu id each Windows menu command stands for.
class commandMap {
 public:
  explicit commandMap(unsigned firstCommand) : first_(firstCommand) {}
  // The rows the menu was last made from.
  void update(const std::vector<menuRow>& rows);
  // The command of the entry with Id `entry`.
  unsigned command(int entry) const { return first_ + static_cast<unsigned>(entry); }
  // The menu id of `command`; nullopt when it is no entry's.
  std::optional<std::int32_t> menuId(unsigned command) const;

 private:
  unsigned first_;
  std::vector<std::int32_t> menuIds_;  // by entry Id; 0 for none
};

}  // namespace ombrel::tray
