// The tray command: the tray application on this desktop's services and the
// platform's notification area.
#include <cstdio>
#include <cstdlib>

#include "cli/commands.h"
#include "desktop/desktop.h"
#include "tray/app.h"
#include "tray/backend.h"

namespace ombrel::cli {

int RunTray(const options& o) {
  // Made once and never destroyed: the application's threads may still use
  // them while the process ends.
  auto* desktop = desktop::SystemDesktop(desktop::SystemPlaces("ombrel-link")).release();
  auto* backend = tray::NewPlatformTray(tray::TrayLog()).release();
  int code = tray::Run(static_cast<int>(o.port), o.config, *desktop, *backend);
  // A job, a download or an open box still running is cut off here.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ombrel::cli
