// The diagnose command: runs the connection diagnosis with every line echoed
// to standard output as it is produced, saves the report into the output
// folder and says where it went. The exit status tells pass (0) or a stop at
// a step (1). A report that could not be saved into the default folder does
// not change it; one asked for with -o that could not be saved ends with 1,
// so that a script that asked for the file hears it is not there.
#include <chrono>
#include <cstdio>

#include "cli/command_helpers.h"
#include "cli/commands.h"
#include "diagnose/diagnose.h"
#include "util/console_text.h"
#include "util/text.h"

namespace ombrel::cli {

int RunDiagnose(const options& o, const link::Surroundings& around) {
  diagnose::Diagnose d = diagnose::NewDiagnose(o.config, around);
  d.Echo = true;
  diagnose::CheckReport report = d.Run();

  diagnose::SavedReport saved = report.Save(folder(o), util::LocalTimeOf(std::chrono::system_clock::now()));
  if (!saved.ok()) {
    util::WriteText(stdout, util::Sprintf("\nCould not save the report (%s); copy the text above instead.\n",
                                          saved.Message.c_str()));
    if (!o.outputDir.empty()) {
      return fail(1, "The report was not saved in %s. Give -o a folder you can write to, or copy the report above.",
                  folder(o).c_str());
    }
  } else {
    util::WriteText(stdout, util::Sprintf("\nReport saved to %s. Send that file back if anything above says FAIL.\n",
                                          saved.Path.c_str()));
  }
  return report.Passed ? 0 : 1;
}

}  // namespace ombrel::cli
