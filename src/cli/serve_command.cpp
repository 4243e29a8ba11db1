// The `serve` command: runs only the bridge, in the foreground of a console,
// until the process is ended (Ctrl-C or closing the console; no handler of
// our own, no clean-up).
#include <cstdio>
#include <string>

#include "bridge/access.h"
#include "bridge/bridge.h"
#include "logger/logger_access.h"
#include "cli/commands.h"
#include "util/console_text.h"
#include "util/text.h"
#include "link/wording.h"

namespace ombrel::cli {
namespace {

// The text printed once the bridge listens.
std::string serveBanner(const link::Words& words, std::int64_t port) {
  return util::Sprintf("Ombrel Link is running on %s only (http://127.0.0.1:%lld).\n", words.Machine.c_str(),
                       static_cast<long long>(port)) +
         util::Sprintf("Keep this window open. In %s, with %s already open, join the MyChron's Wi-Fi,\n",
                       words.Browser.c_str(), std::string(util::SiteHost).c_str()) +
         "then choose Download from MyChron (WiFi). Press Ctrl-C here to stop.\n";
}

}  // namespace

int RunServe(const options& o, const link::Surroundings& around) {
  // The logger is the bridge's alone here.
  auto logger = logger::NewLoggerAccess(around, {.Config = o.config});
  auto server = bridge::NewBridgeServer(around, logger, {.Port = static_cast<int>(o.port)});  // Kind stays "cli"
  // The running text only once the port is ours: a port taken by another
  // program shows the failure alone.
  auto listening = [&] { util::WriteText(stdout, serveBanner(around.Words, o.port)); };
  if (auto err = server->Run(listening)) return fail(1, "%s", err->Message.c_str());
  return 0;
}

}  // namespace ombrel::cli
