// What the tray backends hand the platform besides their calls: menu titles
// with the platform's accelerator mark doubled, and the icons in its form.
#include "tray/backend.h"

#include <gtest/gtest.h>

#include "icon/bolt.h"
#include "support/fake_tray.h"
#include "support/icon_kind.h"

namespace ombrel::tray {
namespace {

#ifdef _WIN32
// A constant, not an #ifdef around each expectation, so the expectations for both platforms
// compile on every build and only the choice between them differs.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(TrayBackend, MenuMarksAreDoubled) {
  const struct {
    const char* title;
    char mark;
    const char* want;
  } cases[] = {
      {"Save New Sessions to Downloads", '&', "Save New Sessions to Downloads"},
      {"Sessions & Laps", '&', "Sessions && Laps"},
      {"&&", '&', "&&&&"},
      {"a_0012 & a_0013", '_', "a__0012 & a__0013"},
      {"", '_', ""},
  };
  // Each mark is doubled by itself: "&&" holds two and comes out as four, not as an already
  // escaped pair. A character that is not the given mark stays, so with '_' the "&" between the
  // two names is left single.
  for (const auto& c : cases) EXPECT_EQ(doubleMark(c.title, c.mark), c.want) << c.title;
}

TEST(TrayBackend, MenuTitlesShowTheirMarks) {
  auto b = NewPlatformTray([](const std::string&) {});
  if (kWindows) {
    EXPECT_EQ(b->EscapeMenu("Sessions & Laps"), "Sessions && Laps");
    EXPECT_EQ(b->EscapeMenu("a_0012"), "a_0012");
  } else {
    // Off Windows the underscore is the mark, so the same two titles swap roles: "&" passes
    // through and "_" is doubled.
    EXPECT_EQ(b->EscapeMenu("Sessions & Laps"), "Sessions & Laps");
    EXPECT_EQ(b->EscapeMenu("a_0012"), "a__0012");
  }
  EXPECT_EQ(b->EscapeMenu("Quit Ombrel Link"), "Quit Ombrel Link");
  // The fake doubles "&" on every platform, so this stands outside the branch.
  EXPECT_EQ(test::FakeTray().EscapeMenu("A & B"), "A && B");
}

TEST(TrayBackend, TrayIconsInThePlatformsForm) {
  auto b = NewPlatformTray([](const std::string&) {});
  for (icon::Kind kind : {icon::Kind::Idle, icon::Kind::Found, icon::Kind::Working, icon::Kind::Failed}) {
    EXPECT_EQ(b->TrayIcon(kind), kWindows ? icon::TrayICO(kind) : icon::TrayARGB(kind)) << "kind " << kind;
  }
}

}  // namespace
}  // namespace ombrel::tray
