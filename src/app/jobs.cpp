// The controller's background jobs: saving the sessions that are not yet in
// the folder, and the connection check. Each runs on the job worker with the
// logger borrowed from the bridge, records its outcome on the bridge and hands
// its result back on the loop, which then looks for the logger at once.
#include <chrono>
#include <optional>
#include <utility>

#include "app/controller.h"
#include "diagnose/diagnose.h"
#include "link/local_time.h"
#include "link/log.h"
#include "link/product.h"
#include "link/text.h"

namespace ombrel::app {

void Controller::SaveNewSessions(link::SessionFolder folder, std::function<void(const SaveResult&)> done) {
  queueJob([this, folder = std::move(folder), done = std::move(done)] {
    SaveResult result = saveJob(folder);
    finishJob([done, result = std::move(result)] {
      if (done) done(result);
    });
  });
}

void Controller::CheckConnection(link::SessionFolder folder, std::function<void(const CheckResult&)> done) {
  queueJob([this, folder = std::move(folder), done = std::move(done)] {
    CheckResult result = checkJob(folder);
    finishJob([done, result = std::move(result)] {
      if (done) done(result);
    });
  });
}

SaveResult Controller::saveJob(const link::SessionFolder& folder) {
  SaveResult result;
  result.Folder = folder.Path;
  std::int64_t skipped = 0;
  std::optional<std::string> failure;

  if (std::error_code ec = folder.Create()) {
    failure = link::Sprintf("Could not create %s: %s.", folder.Path.c_str(), ec.message().c_str());
  } else {
    link::LoggerResult got = Server->WithLogger(kJobLoggerWait, [&](link::MyChron& m) -> std::optional<link::OpError> {
      auto listed = m.ListSessions();
      if (!listed) return link::OpError(listed.error());
      for (const link::SessionInfo& s : link::bySequence(*listed)) {
        if (folder.Existing(s)) {
          ++skipped;
          continue;
        }
        auto bytes = Server->Download(m, s);
        if (!bytes) return link::OpError(bytes.error());
        auto path = folder.Save(*bytes, s.Name);
        if (!path) {
          return link::OpError(link::Sprintf("Could not save %s: %s.", s.Name.c_str(), path.error().message().c_str()));
        }
        result.Files.push_back(*path);
        link::Infof("app", "saved %s (%s) to %s", s.Name.c_str(),
                    link::HumanBytes(static_cast<std::int64_t>(bytes->size())).c_str(), folder.Path.c_str());
      }
      return std::nullopt;
    });
    if (!got.Obtained) {
      result.Kind = SaveKind::SaveBusy;
      Server->Note(
          "The MyChron was busy with a download for " + std::string(link::SiteHost) + ". Try again when it finishes.",
          true);
      return result;
    }
    if (got.Err) {
      failure = got.Err->Text();
      // A stop the user asked for needs no advice.
      const link::DeviceError* d = got.Err->Device();
      if (d && d->Kind != link::KindCancelled) result.Advice = d->Advice(words_);
    }
  }

  const auto saved = static_cast<std::int64_t>(result.Files.size());
  if (failure) {
    result.Kind = SaveKind::SaveFailed;
    result.Message = *failure;
    std::string text = "Save stopped: " + *failure;
    if (saved > 0) {
      text += ' ';
      text += SavedSentence(saved, 0, FolderWords(folder.Path));
    }
    Server->Note(std::move(text), true);
    link::Warnf("app", "save new sessions: %s", failure->c_str());
    return result;
  }
  result.Kind = SaveKind::SaveDone;
  result.Skipped = skipped;
  Server->Note(SavedSentence(saved, skipped, FolderWords(folder.Path)), false);
  return result;
}

CheckResult Controller::checkJob(const link::SessionFolder& folder) {
  CheckResult result;
  std::optional<link::Diagnose> check;
  // The check opens connections of its own; holding the logger only keeps
  // the bridge from using it meanwhile.
  link::LoggerResult got = Server->WithLogger(kJobLoggerWait, [&](link::MyChron& m) -> std::optional<link::OpError> {
    link::Diagnose d = link::NewDiagnose(Server->Options().Config);
    d.Echo = false;
    d.StopFlag = m.StopFlag();            // the menu's Stop reaches the check through the borrowed client
    d.OnHeard = [&m] { m.Heard(); };      // and what the check hears keeps the held logger found
    d.Interfaces = Server->Interfaces();  // the bridge's addresses, read at most every 2 s
    (void)d.Run();                        // a failed step is a report line, not an error
    check = std::move(d);
    return std::nullopt;
  });
  if (!got.Obtained || !check) {
    result.Kind = CheckKind::CheckBusy;
    return result;
  }
  link::SavedReport report = check->SaveReport(folder.Path, link::LocalTimeOf(std::chrono::system_clock::now()));
  if (!report.ok()) {
    result.Kind = CheckKind::CheckFailed;
    result.Message = report.Message;
    return result;
  }
  result.Kind = CheckKind::CheckRan;
  result.Path = report.Path;
  result.Verdict = check->Verdict();
  result.Stopped = check->Stopped();
  result.Passed = !result.Stopped && result.Verdict.find(kCheckPassedText) != std::string::npos;
  if (result.Passed) {
    Server->Note("Connection check passed.", false);
  } else {
    std::string_view verdict = result.Verdict;
    if (verdict.starts_with("Result: ")) verdict.remove_prefix(8);
    Server->Note("Connection check: " + std::string(verdict), true);
  }
  return result;
}

}  // namespace ombrel::app
