// The diagnose command: runs the connection diagnosis with every line echoed
// to standard output as it is produced, saves the report into the output
// folder and says where it went. The exit status tells pass (0) or a stop at
// a step (1); a report that could not be saved does not change it.
#include <chrono>
#include <cstdio>

#include "app/wifi.h"
#include "cli/command_helpers.h"
#include "cli/commands.h"
#include "desktop/wifi.h"
#include "diagnose/diagnose.h"
#include "util/console_text.h"
#include "util/text.h"

namespace ombrel::cli {

int RunDiagnose(const options& o, const link::Surroundings& around) {
  diagnose::Diagnose d = diagnose::NewDiagnose(o.config, around);
  d.Echo = true;
  // Step 1 says what the Wi-Fi sees, where the system lets the program see
  // it; asked only when step 1 fails.
  if (app::WifiApplies(o.config)) {
    d.Wifi = [] { return app::SeenOf(app::SightOf(desktop::NewSystemWifi()->Look())); };
  }
  diagnose::CheckReport report = d.Run();

  diagnose::SavedReport saved = report.Save(folder(o), util::LocalTimeOf(std::chrono::system_clock::now()));
  if (!saved.ok()) {
    util::WriteText(stdout, util::Sprintf("\nCould not save the report (%s); copy the text above instead.\n",
                                          saved.Message.c_str()));
  } else {
    util::WriteText(stdout, util::Sprintf("\nReport saved to %s. Send that file back if anything above says FAIL.\n",
                                          saved.Path.c_str()));
  }
  return report.Passed ? 0 : 1;
}

}  // namespace ombrel::cli
