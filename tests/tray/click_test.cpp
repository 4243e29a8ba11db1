// What the user's clicks mean on each platform: the D-Bus menu's events,
// the Windows icon's reports, and which menu id a Windows menu command
// stands for.
#include "tray/click.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ombrel::tray {
namespace {

TEST(Click, WhatADBusMenuEventAsksFor) {
  using a = menuEventAction;
  const struct {
    std::int32_t id;
    const char* kind;
    a want;
  } cases[] = {
      {3, "clicked", a::Click},     {0, "clicked", a::Click},  // menuState says the menu itself cannot be clicked
      {0, "opened", a::MenuOpened}, {0, "closed", a::MenuClosed},
      {3, "opened", a::None},       {3, "closed", a::None},  // an item's own submenu: none here
      {3, "hovered", a::None},      {0, "", a::None},
      {3, "Clicked", a::None},  // the protocol's kinds are lower case
  };
  for (const auto& c : cases) EXPECT_EQ(dbusMenuEvent(c.id, c.kind), c.want) << c.id << " " << c.kind;
}

TEST(Click, WhatTheIconsReportAsksFor) {
  using a = iconEventAction;
  const struct {
    unsigned event;
    bool menuOpen;
    a want;
  } cases[] = {
      {kIconContextMenu, false, a::OpenMenu},
      {kIconSelect, false, a::OpenMenu},
      {kIconContextMenu, true, a::None},
      {kIconSelect, true, a::None},  // never a menu inside the menu
      {kIconBalloonClick, false, a::BalloonClicked},
      {kIconBalloonClick, true, a::BalloonClicked},
      {kIconBalloonTimeout, false, a::BalloonGone},
      {0x0201, false, a::None},  // WM_LBUTTONDOWN: raw buttons open nothing
      {0x0205, false, a::None},  // WM_RBUTTONUP
      {0x0401, false, a::None},  // NIN_KEYSELECT
      {0x0403, false, a::None},  // NIN_BALLOONHIDE: hidden, but it may still be clicked in the action centre
      {0x0200, false, a::None},  // WM_MOUSEMOVE
  };
  for (const auto& c : cases) EXPECT_EQ(notifyIconEvent(c.event, c.menuOpen), c.want) << std::hex << c.event;
}

TEST(Click, AWindowsCommandNamesTheRowOfItsEntry) {
  auto row = [](int entry) {
    menuRow r;
    r.entry = entry;
    return r;
  };
  commandMap map(100);
  EXPECT_EQ(map.menuId(100), std::nullopt) << "before any rows";
  // Menu ids count separators; entry Ids do not.
  map.update({row(0), row(-1), row(1), row(2)});
  EXPECT_EQ(map.command(2), 102u);
  const struct {
    unsigned command;
    std::optional<std::int32_t> want;
  } cases[] = {{100, 1}, {101, 3}, {102, 4}, {103, std::nullopt}, {99, std::nullopt}, {0, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(map.menuId(c.command), c.want) << c.command;
  // Rows added later are known from the next update.
  map.update({row(0), row(-1), row(1), row(2), row(-1), row(3)});
  EXPECT_EQ(map.menuId(103), 6);
  EXPECT_EQ(map.menuId(100), 1);
}

}  // namespace
}  // namespace ombrel::tray
