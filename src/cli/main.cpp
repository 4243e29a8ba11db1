// The program's entry: attach to the parent's console when given arguments,
// parse the command line, build the surroundings (the real clock, this
// computer's addresses and the guidance words of the form it runs in), and
// hand over to exactly one of the headless mode, the tray app or a command.
#include <cstdio>
#include <cstdlib>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/help.h"
#include "cli/options.h"
#include "util/clock.h"
#include "link/config.h"
#include "link/surroundings.h"
#include "link/wording.h"

namespace {

namespace link = ombrel::link;
namespace util = ombrel::util;

// The surroundings of the tray-application form (`app`) or the command line's.
link::Surroundings surroundings(bool app) {
  return link::NewSurroundings(util::RealClock(), link::WordsFor(link::kPlatformKey, app));
}

int run(const ombrel::cli::options& o) {
  namespace cli = ombrel::cli;
  if (o.headless) {
    int code = cli::RunHeadless(o, surroundings(true));  // positional words are ignored in this mode
    // The controller's threads, and any job or download they run, end with
    // the process: nothing is torn down under them.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  if (o.positional.empty()) return cli::RunTray(o, surroundings(true));
  const std::string& word = o.positional.front();
  if (word == "list") return cli::RunList(o, surroundings(false));
  if (word == "get") return cli::RunGet(o, surroundings(false));
  if (word == "serve") return cli::RunServe(o, surroundings(false));
  if (word == "diagnose") return cli::RunDiagnose(o, surroundings(false));
  if (word == "wifi") return cli::RunWifi(o, surroundings(false));
  if (word == "tray") return cli::RunTray(o, surroundings(true));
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
