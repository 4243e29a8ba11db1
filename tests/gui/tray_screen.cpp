/*
 * Finds windows from the outside by class or title, takes screenshots and compares pixels, so that
 * tests judge what is really on the display. The icon's rectangle from the tray window decides
 * where a screenshot is cropped, and that crop is then scored against a drawn bolt. Nothing is
 * cached between calls: window handles and rectangles are looked up afresh, since windows come, go
 * and move while a test polls.
 */
#include "gui/tray_screen.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "gui/screen.h"
#include "icon/bolt.h"
#include "util/utf16.h"
#include "support/timing.h"

namespace ombrel::test {

// "#32768" is the window class Windows reserves for popup menus; a menu window that exists but is
// hidden counts as none.
HWND openMenuWindow() {
  HWND w = FindWindowW(L"#32768", nullptr);
  return w && IsWindowVisible(w) ? w : nullptr;
}

// Each icon is a visible child window of the tray, so the children are counted and measured. The
// callback captures nothing, as a plain function pointer must, and gets the vector through the
// LPARAM.
std::optional<RECT> trayIconRect() {
  HWND tray = FindWindowW(nullptr, L"Wine System Tray");
  if (!tray || !IsWindowVisible(tray)) return std::nullopt;
  std::vector<RECT> icons;
  EnumChildWindows(
      tray,
      [](HWND child, LPARAM found) -> BOOL {
        RECT r;
        if (IsWindowVisible(child) && GetWindowRect(child, &r) && r.right > r.left) {
          reinterpret_cast<std::vector<RECT>*>(found)->push_back(r);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&icons));
  if (icons.size() != 1) return std::nullopt;  // the tests hold the display alone: one icon, ours
  return icons.front();
}

bool trayToCorner() {
  HWND tray = FindWindowW(nullptr, L"Wine System Tray");
  RECT r{};
  if (!tray || !GetWindowRect(tray, &r)) return false;
  // The tray's top left when its far edges meet the screen's: a 200 by 100 tray on a 1024 by 768
  // screen goes to (824, 668).
  const POINT corner{GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left),
                     GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)};
  if (r.left == corner.x && r.top == corner.y) return true;
  SetWindowPos(tray, nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The move counts as done only once the icon itself reports a place inside the moved tray, so
  // later clicks and crops use the new position.
  return eventually([&] { return trayIconRect() && trayIconRect()->left > corner.x; });
}

HWND hoverTipOf(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(
      thread,
      [](HWND w, LPARAM out) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(w, name, ARRAYSIZE(name));
        // Enumeration goes on after a match, so with several visible tooltips the last one
        // enumerated wins.
        if (std::wstring_view(name) == TOOLTIPS_CLASSW && IsWindowVisible(w)) *reinterpret_cast<HWND*>(out) = w;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::optional<icon::Picture> iconPicture(const std::string& png) {
  std::optional<RECT> cell = trayIconRect();
  if (!cell) return std::nullopt;
  auto screen = Screenshot(screenshotFolder() / png);
  if (!screen) {
    ADD_FAILURE() << screen.error();
    return std::nullopt;
  }
  return Crop(*screen, cell->left, cell->top, cell->right - cell->left, cell->bottom - cell->top);
}

std::optional<std::string> saveMenuPicture(HWND popup, HWND tip, const std::string& png) {
  auto screen = Screenshot(screenshotFolder() / ("screen-" + png));
  if (!screen) return screen.error();
  RECT all{};
  GetWindowRect(popup, &all);
  // The crop grows to enclose whichever of these windows exist; a null handle is skipped.
  for (HWND w : {FindWindowW(nullptr, L"Wine System Tray"), tip}) {
    RECT r{};
    if (w && GetWindowRect(w, &r)) UnionRect(&all, &all, &r);
  }
  const int margin = 8;
  SavePNG(Crop(*screen, all.left - margin, all.top - margin, all.right - all.left + 2 * margin,
               all.bottom - all.top + 2 * margin),
          screenshotFolder() / png);
  return std::nullopt;
}

void mouseClick(POINT at, bool right) {
  SetCursorPos(at.x, at.y);
  // Zeroed movement fields and no move flag make both events act where SetCursorPos left the
  // pointer.
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  SendInput(2, in, sizeof(INPUT));
}

match compare(const icon::Picture& cell, const icon::Picture& bolt, bool opaqueOnly) {
  // The corner pixel stands for the whole background, so the cell must not be empty and the bolt
  // must not cover that corner.
  const icon::Rgba bg = cell.At(0, 0);
  match best;
  for (int y = 0; y < cell.Height(); ++y) {
    for (int x = 0; x < cell.Width(); ++x) {
      icon::Rgba p = cell.At(x, y);
      if (p.B >= p.G + 40 && p.R >= p.G + 10) ++best.violet;
    }
  }
  // Tries each offset at which the bolt fits whole. A bolt larger than the cell is never compared,
  // and the difference stays at 1e9.
  for (int oy = 0; oy + bolt.Height() <= cell.Height(); ++oy) {
    for (int ox = 0; ox + bolt.Width() <= cell.Width(); ++ox) {
      double sum = 0;
      int compared = 0;
      for (int y = 0; y < bolt.Height(); ++y) {
        for (int x = 0; x < bolt.Width(); ++x) {
          const icon::Rgba s = bolt.At(x, y);
          if (opaqueOnly && s.A < 255) continue;
          const icon::Rgba d = cell.At(ox + x, oy + y);
          // Blends the bolt's channel over the background by its alpha: 200 at alpha 128 over 100
          // gives about 150.2.
          auto over = [&](std::uint8_t sc, std::uint8_t bc) { return (sc * s.A + bc * (255 - s.A)) / 255.0; };
          sum += std::abs(over(s.R, bg.R) - d.R) + std::abs(over(s.G, bg.G) - d.G) + std::abs(over(s.B, bg.B) - d.B);
          ++compared;
        }
      }
      // Three channels per pixel make this a mean on the 0 to 255 scale; the check avoids dividing
      // by zero when no pixel was opaque.
      if (compared > 0) best.difference = std::min(best.difference, sum / (3.0 * compared));
    }
  }
  return best;
}

boltSeen waitForBolt(icon::Kind kind, const std::string& png, bool opaqueOnly, int moreVioletThan) {
  const int size = GetSystemMetrics(SM_CXSMICON);
  const icon::Picture bolt = icon::Tray(kind, size);
  boltSeen seen;
  seen.shown = eventually(
      [&] {
        std::optional<icon::Picture> cell = iconPicture(png);
        // A poll without a cell leaves the previous comparison in place, so a failing test can
        // still report the last one made.
        if (cell) seen.last = compare(*cell, bolt, opaqueOnly);
        return cell && seen.last.difference < 3 && seen.last.violet > moreVioletThan;
      },
      std::chrono::seconds(10));
  return seen;
}

std::vector<std::pair<HWND, std::string>> balloons() {
  std::vector<std::pair<HWND, std::string>> out;
  EnumWindows(
      [](HWND window, LPARAM found) -> BOOL {
        wchar_t name[64] = {};
        if (!IsWindowVisible(window) || !GetClassNameW(window, name, ARRAYSIZE(name)) ||
            std::wstring_view(name) != TOOLTIPS_CLASSW) {
          return TRUE;
        }
        wchar_t text[512] = {};
        DWORD_PTR got = 0;
        // Asks the window itself for its text, which also works across processes, and gives up on
        // a hung one; the window is then still listed, with empty text.
        SendMessageTimeoutW(window, WM_GETTEXT, ARRAYSIZE(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                            &got);
        reinterpret_cast<std::vector<std::pair<HWND, std::string>>*>(found)->emplace_back(window, util::Narrow(text));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

}  // namespace ombrel::test
