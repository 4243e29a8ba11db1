/*
 * Turns menu events and notification-icon events into tray actions, with None for the rest.
 * Separately, commandMap ties command numbers to menu ids. Its update fills the table that menuId
 * reads, so lookups find nothing until it has run.
 */
#include "tray/click.h"

namespace ombrel::tray {

menuEventAction dbusMenuEvent(std::int32_t id, std::string_view kind) {
  if (kind == "clicked") return menuEventAction::Click;
  // Only id 0, the menu root, reports opening and closing; submenus yield None.
  if (id == 0 && kind == "opened") return menuEventAction::MenuOpened;
  if (id == 0 && kind == "closed") return menuEventAction::MenuClosed;
  return menuEventAction::None;
}

iconEventAction notifyIconEvent(unsigned event, bool menuOpen) {
  switch (event) {
    case kIconContextMenu:
    case kIconSelect:
      return menuOpen ? iconEventAction::None : iconEventAction::OpenMenu;
    case kIconBalloonClick:
      return iconEventAction::BalloonClicked;
    case kIconBalloonTimeout:
      return iconEventAction::BalloonGone;
    default:
      return iconEventAction::None;
  }
}

void commandMap::update(const std::vector<menuRow>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].entry < 0) continue;
    const auto entry = static_cast<std::size_t>(rows[i].entry);
    if (menuIds_.size() <= entry) menuIds_.resize(entry + 1, 0);
    // Ids start at 1, leaving 0 for gaps: row index 2 with entry 5 stores 3 in slot 5.
    menuIds_[entry] = static_cast<std::int32_t>(i + 1);
  }
}

std::optional<std::int32_t> commandMap::menuId(unsigned command) const {
  // Must precede the subtraction, which would otherwise wrap around.
  if (command < first_) return std::nullopt;
  const std::size_t entry = command - first_;
  if (entry >= menuIds_.size() || menuIds_[entry] < 1) return std::nullopt;
  return menuIds_[entry];
}

}  // namespace ombrel::tray
