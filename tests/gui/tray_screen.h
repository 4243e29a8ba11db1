// Wine's notification area and popup menus as the GUI tests see them from
// outside: the open menu's window, the icon's place in Wine's system tray,
// mouse clicks, and how well a cell of a screenshot shows a bolt.
//
// Thread safety: the functions keep no state; the tests that use them hold
// the display alone (one at a time).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "icon/kind.h"
#include "icon/picture.h"

namespace ombrel::test {

// The open popup menu's window, if one is open (of any process).
HWND openMenuWindow();

// The rectangle of the one icon in Wine's system tray (the window Wine shows
// for the notification area when the desktop has no tray of its own);
// nullopt when the tray is not shown or holds no icon or more than one.
std::optional<RECT> trayIconRect();

// Moves Wine's system tray from the top left, where Wine puts it, to the
// bottom right by the clock, as people expect it; false when the icon does
// not follow.
bool trayToCorner();

void mouseClick(POINT at, bool right);

inline POINT centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The visible hover text (a tooltip window) of a menu run by `thread`, of
// any process; nullptr when none shows.
HWND hoverTipOf(DWORD thread);

// The visible tooltip windows of any process, balloons among them, with
// their texts.
std::vector<std::pair<HWND, std::string>> balloons();

// The icon's cell in a screenshot kept as `png` in the screenshot folder;
// nullopt when the icon is not shown or the screenshot failed (a test
// failure then).
std::optional<icon::Picture> iconPicture(const std::string& png);

// Keeps a picture of the open menu `popup`, Wine's tray and the hover text
// `tip` (may be nullptr) as `png` in the screenshot folder, for people to
// look at; the whole screen goes beside it as "screen-" and `png`. An error
// text when the screenshot failed.
std::optional<std::string> saveMenuPicture(HWND popup, HWND tip, const std::string& png);

// How well the icon's cell on the screen shows `bolt` over the tray's
// background, at the best place in the cell: the mean absolute difference
// per channel of the pixels compared (every pixel, or only the opaque ones),
// and the count of violet pixels in the cell.
struct match {
  double difference = 1e9;
  int violet = 0;
};

match compare(const icon::Picture& cell, const icon::Picture& bolt, bool opaqueOnly);

// Waits up to 10 s for the icon's cell, kept as `png`, to show the bolt of
// `kind` at the size Windows asks for (SM_CXSMICON): a difference under 3
// and more than `moreVioletThan` violet pixels. Whether it came, and the last
// comparison.
struct boltSeen {
  bool shown = false;
  match last;
};
boltSeen waitForBolt(icon::Kind kind, const std::string& png, bool opaqueOnly, int moreVioletThan = -1);

}  // namespace ombrel::test
