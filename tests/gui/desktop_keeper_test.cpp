// Run by tests/gui/wine-up.sh, before any test, as the process that holds
// Wine's desktop for the whole test run (see there why); it ends with the
// wineserver at the end of the run, or after two hours.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/env.h"
#include "support/files.h"
#include "support/process.h"

namespace ombrel::test {
namespace {

TEST(DesktopKeeper, HoldsWinesDesktop) {
  std::optional<std::string> ready = GetEnv("OMBREL_DESKTOP_KEEPER");
  if (!ready) GTEST_SKIP() << "only runs as the desktop keeper of the Windows test run (wine_up)";
  // Makes Wine start its desktop process, from here.
  ASSERT_TRUE(GetDesktopWindow());
  writeFile(NativePath(*ready), "1\n");
  Sleep(2 * 60 * 60 * 1000);
  std::_Exit(0);
}

}  // namespace
}  // namespace ombrel::test
