// The `list` command: the sessions on the logger, in Sequence order, as a
// table for people or as indented JSON for scripts.
#include <cstdio>

#include "cli/command_helpers.h"
#include "cli/commands.h"
#include "util/console_text.h"
#include "link/mychron.h"

namespace ombrel::cli {

int RunList(const options& o, const link::Surroundings& around) {
  auto listed = [&] {
    ombrel::link::MyChron client(o.config, around);
    auto sessions = client.ListSessions();
    client.Finish();  // the list is all this command needs from the logger
    return sessions;
  }();
  if (!listed) return reportFailure(listed.error(), around.Words);
  std::vector<ombrel::link::SessionInfo> ordered = bySequence(*listed);
  ombrel::util::WriteText(stdout, o.json ? listJSON(ordered) : listTable(ordered));
  return 0;
}

}  // namespace ombrel::cli
