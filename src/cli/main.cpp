// The program's entry: attach to the parent's console when given arguments,
// parse the command line, set the guidance words for the mode, and hand over
// to exactly one of the headless mode, the tray app or a command.
#include <cstdio>
#include <cstdlib>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/help.h"
#include "cli/options.h"
#include "link/config.h"
#include "link/wording.h"

namespace {

using ombrel::link::kPlatformKey;
using ombrel::link::SetWording;

int run(const ombrel::cli::options& o) {
  namespace cli = ombrel::cli;
  if (o.headless) {
    SetWording(kPlatformKey, true);
    int code = cli::RunHeadless(o);  // positional words are ignored in this mode
    // The controller's threads, and any job or download they run, end with
    // the process: nothing is torn down under them.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  if (o.positional.empty()) {
    SetWording(kPlatformKey, true);
    return cli::RunTray(o);
  }
  SetWording(kPlatformKey, false);
  const std::string& word = o.positional.front();
  if (word == "list") return cli::RunList(o);
  if (word == "get") return cli::RunGet(o);
  if (word == "serve") return cli::RunServe(o);
  if (word == "diagnose") return cli::RunDiagnose(o);
  if (word == "tray") {
    SetWording(kPlatformKey, true);
    return cli::RunTray(o);
  }
  return cli::fail(2, "Unknown command %s.\n\n%s", word.c_str(), cli::usageText().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  namespace cli = ombrel::cli;
  cli::prepareStandardStreams();
  std::vector<std::string> all = cli::processArguments(argc, argv);
  if (all.size() > 1) cli::attachParentConsole();
  std::vector<std::string> args;
  if (all.size() > 1) args.assign(all.begin() + 1, all.end());
  auto parsed = cli::parse(args, ombrel::link::ProcessEnv);
  if (!parsed) return cli::finish(parsed.error());
  return run(*parsed);
}
