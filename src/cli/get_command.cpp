// The `get` command: saves the chosen sessions, or all of them, into the
// session folder, skipping those already saved (also when only their bytes
// tell), with a progress line on a console and a summary at the end. A
// session that fails on its own is told and counted, and the others are
// still saved.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_helpers.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "util/console_text.h"
#include "link/folder.h"
#include "util/log.h"
#include "link/mychron.h"
#include "util/text.h"

namespace ombrel::cli {

namespace {

using ombrel::link::SessionInfo;

void printLine(const std::string& line) { ombrel::util::WriteText(stdout, line + "\n"); }

std::string asciiLower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

}  // namespace

int RunGet(const options& o, const link::Surroundings& around) {
  std::vector<std::string> names;
  if (o.positional.size() > 1) names.assign(o.positional.begin() + 1, o.positional.end());
  if (names.empty()) {
    return fail(2, "Which session? For example: ombrel-link get a_0012.xrz, or ombrel-link get all");
  }

  ombrel::link::SessionFolder dest{folder(o)};
  if (std::error_code ec = dest.Create()) {
    return fail(1, "Could not create %s: %s", dest.Path.c_str(), ec.message().c_str());
  }

  // One client serves the list and every download; its destructor finishes it.
  ombrel::link::MyChron client(o.config, around);
  auto listed = client.ListSessions();
  if (!listed) return reportFailure(listed.error(), around.Words);
  std::vector<SessionInfo> ordered = bySequence(*listed);

  // Every name is resolved before the first download.
  std::vector<SessionInfo> chosen;
  if (names.size() == 1 && asciiLower(names[0]) == "all") {
    chosen = ordered;
  } else {
    for (std::string name : names) {
      if (name.find('.') == std::string::npos) name += ".xrz";
      auto it =
          std::find_if(ordered.begin(), ordered.end(), [&](const SessionInfo& s) { return equalFold(s.Name, name); });
      if (it == ordered.end()) {
        return fail(1, "The MyChron has no session called %s. `ombrel-link list` shows what it has.", name.c_str());
      }
      chosen.push_back(*it);
    }
  }
  if (chosen.empty()) {
    printLine(kNoSessions);
    return 0;
  }

  const bool showProgress = isTerminal(stderr);
  std::int64_t saved = 0, skipped = 0;
  // Sessions that failed on their own; the others are still fetched. A
  // failure of the link itself ends the command at once.
  std::vector<notSaved> failed;
  auto skip = [&](const SessionInfo& s) {
    printLine(ombrel::util::Sprintf("%s: already in %s, skipped", s.Name.c_str(), dest.Path.c_str()));
    ++skipped;
  };
  for (const SessionInfo& s : chosen) {
    if (dest.Existing(s)) {
      skip(s);
      continue;
    }
    std::int64_t lastPercent = -1;
    auto progress = [&](std::int64_t received, std::int64_t total) {
      if (!showProgress || total <= 0) return;
      std::int64_t percent = received * 100 / total;
      if (percent == lastPercent) return;
      lastPercent = percent;
      ombrel::util::ShowProgressLine(stderr, progressText(s.Name, percent, total));
    };
    auto bytes = client.Download(s, progress);
    ombrel::util::EndProgressLine();
    if (!bytes) {
      // What happened and what to do, as for any failure; then the next one.
      int status = reportFailure(bytes.error(), around.Words);
      if (!bytes.error().OfOneFile()) return status;
      failed.push_back({s.Name, bytes.error().Message});
      continue;
    }

    if (!ombrel::link::LooksLikeZlib(*bytes) && asciiLower(s.Name).ends_with(".xrz")) {
      ombrel::util::Warnf("get",
                          "%s does not start like a compressed AiM session (%s). Saved anyway; run "
                          "`ombrel-link diagnose` and send the report.",
                          s.Name.c_str(), ombrel::util::Hex(*bytes, 4).c_str());
    }
    auto stored = dest.Save(*bytes, s.Name);
    if (!stored) {
      std::string message =
          ombrel::util::Sprintf("Could not save %s: %s", s.Name.c_str(), stored.error().message().c_str());
      (void)reportFailure(message);
      failed.push_back({s.Name, message});
      continue;
    }
    if (stored->AlreadySaved) {
      skip(s);
      continue;
    }
    printLine(ombrel::util::Sprintf("%s: saved %s to %s", s.Name.c_str(),
                                    ombrel::util::HumanBytes(static_cast<std::int64_t>(bytes->size())).c_str(),
                                    stored->Path.c_str()));
    ++saved;
  }
  ombrel::util::WriteText(stdout, summaryText(saved, skipped, failed));
  return failed.empty() ? 0 : 1;
}

}  // namespace ombrel::cli
