// The tray command: the tray application on this desktop's services and the
// platform's notification area.
#include <cstdio>
#include <cstdlib>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/headless.h"
#include "app/wifi.h"
#include "desktop/desktop.h"
#include "desktop/wifi.h"
#include "util/log.h"
#include "tray/app.h"
#include "tray/backend.h"

namespace ombrel::cli {

int RunTray(const options& o, const link::Surroundings& around) {
  // Started from Explorer, the console edition has a console of its own:
  // only the bolt is to stay.
  releaseOwnConsole();
  // Made once and never destroyed: the application's threads may still use
  // them while the process ends.
  auto* desktop = desktop::SystemDesktop(desktop::SystemPlaces("ombrel-link")).release();
  auto* backend = tray::NewPlatformTray(tray::TrayLog()).release();
  // While no notification area shows the bolt, the state is told in the
  // log, in the headless mode's lines (the controller's loop is their only
  // caller).
  auto* stateLines = new headlessPrinter([](const std::string& line) { util::Infof("app", "%s", line.c_str()); }, {},
                                         around.Clock, o.config.SaveRetry);
  tray::RunOptions run;
  // Never destroyed either: the controller's Wi-Fi thread may use it to the end.
  if (app::WifiApplies(o.config)) run.Controller.Wifi = desktop::NewSystemWifi().release();
  run.WhileHidden = [stateLines](const app::State& s) { stateLines->OnState(s); };
  // Ctrl-C and a termination request (the session ending) quit as the menu's
  // Quit does; without a bolt they are the only way to end it.
  onQuit([backend] {
    util::Infof("app", "asked to quit from outside (Ctrl-C, or the session ending)");
    backend->Quit();
  });
  int code = tray::Run(around, static_cast<int>(o.port), o.config, *desktop, *backend, std::move(run));
  // A job, a download or an open box still running is cut off here.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ombrel::cli
