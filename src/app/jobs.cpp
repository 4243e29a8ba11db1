// The controller's background jobs: saving the sessions that are not yet in
// the folder, and the connection check. Each runs on the job worker with the
// logger borrowed from the bridge, records its outcome on the bridge and hands
// its result back on the loop, which then looks for the logger at once.
#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "app/controller.h"
#include "diagnose/diagnose.h"
#include "util/local_time.h"
#include "util/log.h"
#include "util/product.h"
#include "util/text.h"

namespace ombrel::app {

void Controller::SaveNewSessions(link::SessionFolder folder, std::function<void(const SaveResult&)> done) {
  queueJob([this, folder = std::move(folder), done = std::move(done)] {
    SaveResult result = saveJob(folder, saveRequest{});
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

void Controller::SetAutoSave(bool on) {
  autoSaveOn_.store(on);
  (void)post([this, on] {
    autoSave_.enable(on);
    if (!on) autoCarried_.clear();
  });
}

void Controller::considerAutoSave() {
  // The published State may lag the bridge by a refresh: the bridge's own
  // busy flag is asked too, so that a site that has just taken the logger
  // is not met by a save.
  // A site request waiting for the logger (the save has just let go of it
  // for one) counts as busy too: the site takes the logger first.
  const bool busy = state_.Busy() || (state_.Found() && (Logger->Snapshot().Busy || Logger->Waiting() > 0));
  if (!autoSave_.due(state_.Found() && !busy, busy, around_.Clock.Now())) return;
  saveRequest request{.yieldToSite = true, .carried = autoCarried_};
  queueJob([this, request = std::move(request)] {
    SaveResult result = saveJob(link::SessionFolder{autoFolder_}, request);
    finishJob([this, result = std::move(result)] {
      autoSaveEnd how = autoSaveEnd::Saved;
      if (result.Kind == SaveKind::Done && result.Yielded) {
        how = autoSaveEnd::Yielded;
      } else if (result.Kind == SaveKind::Busy) {
        // The site held the logger all along: the save goes on once it is idle.
        how = autoSaveEnd::Yielded;
      } else if (result.Kind == SaveKind::Failed) {
        how = result.Stopped ? autoSaveEnd::Stopped : autoSaveEnd::Retry;
      }
      autoSave_.ended(how, around_.Clock.Now());
      if (how == autoSaveEnd::Yielded) {
        autoCarried_ = result.Files;
        return;
      }
      autoCarried_.clear();
      if (OnAutoSaved) OnAutoSaved(result);
    });
  });
}

SaveResult Controller::saveJob(const link::SessionFolder& folder, const saveRequest& request) {
  SaveResult result;
  result.Folder = folder.Path;
  result.Files = request.carried;
  std::int64_t skipped = 0;
  std::optional<std::string> failure;

  if (std::error_code ec = folder.Create()) {
    failure = util::Sprintf("Could not create %s: %s.", folder.Path.c_str(), ec.message().c_str());
  } else {
    logger::LoggerResult got =
        Logger->WithLogger(kJobLoggerWait, [&](link::MyChron& m) -> std::optional<logger::OpError> {
          if (request.yieldToSite && Logger->Waiting() > 0) {
            result.Yielded = true;  // the site asked in the meantime: it goes first
            return std::nullopt;
          }
          auto listed = m.ListSessions();
          if (!listed) return logger::OpError(listed.error());
          for (const link::SessionInfo& s : link::bySequence(*listed)) {
            if (folder.Existing(s)) {
              ++skipped;
              continue;
            }
            // The site first: a request of its own waits for the logger, so it
            // gets it now, after the file before this one.
            if (request.yieldToSite && Logger->Waiting() > 0) {
              util::Infof("app", "the site asks for the MyChron; the save lets go of it and goes on afterwards");
              result.Yielded = true;
              return std::nullopt;
            }
            auto bytes = Logger->Download(m, s);
            if (!bytes) return logger::OpError(bytes.error());
            auto path = folder.Save(*bytes, s.Name);
            if (!path) {
              return logger::OpError(
                  util::Sprintf("Could not save %s: %s.", s.Name.c_str(), path.error().message().c_str()));
            }
            result.Files.push_back(*path);
            util::Infof("app", "saved %s (%s) to %s", s.Name.c_str(),
                        util::HumanBytes(static_cast<std::int64_t>(bytes->size())).c_str(), folder.Path.c_str());
          }
          return std::nullopt;
        });
    if (!got.Obtained) {
      result.Kind = SaveKind::Busy;
      // A save that gives way to the site says nothing of it: it goes on
      // once the site is done.
      if (request.yieldToSite) return result;
      result.Note =
          "The MyChron was busy with a download for " + std::string(util::SiteHost) + ". Try again when it finishes.";
      Logger->Note(result.Note, true);
      return result;
    }
    if (got.Err) {
      failure = got.Err->Text();
      // A stop the user asked for needs no advice.
      const link::DeviceError* d = got.Err->Device();
      result.Stopped = d != nullptr && d->Kind == link::DeviceErrorKind::Cancelled;
      if (d && !result.Stopped) result.Advice = d->Advice(around_.Words);
    }
  }

  const auto saved = static_cast<std::int64_t>(result.Files.size());
  if (failure) {
    result.Kind = SaveKind::Failed;
    result.Message = *failure;
    std::string text = "Save stopped: " + *failure;
    if (saved > 0) {
      text += ' ';
      text += SavedSentence(saved, 0, FolderWords(folder.Path));
    }
    result.Note = text;
    Logger->Note(std::move(text), true);
    util::Warnf("app", "save new sessions: %s", failure->c_str());
    return result;
  }
  result.Kind = SaveKind::Done;
  result.Skipped = skipped;
  if (result.Yielded) return result;  // the part that ends the save tells how it went
  // The files of earlier parts were skipped by this one: they count as saved.
  result.Skipped = std::max<std::int64_t>(0, skipped - static_cast<std::int64_t>(request.carried.size()));
  result.Note = SavedSentence(saved, result.Skipped, FolderWords(folder.Path));
  Logger->Note(result.Note, false);
  return result;
}

CheckResult Controller::checkJob(const link::SessionFolder& folder) {
  CheckResult result;
  std::optional<diagnose::CheckReport> check;
  // The check opens connections of its own; holding the logger only keeps
  // the bridge from using it meanwhile.
  logger::LoggerResult got =
      Logger->WithLogger(kJobLoggerWait, [&](link::MyChron& m) -> std::optional<logger::OpError> {
        diagnose::Diagnose d = diagnose::NewDiagnose(Logger->Options().Config, around_);  // the bridge's addresses too
        d.Echo = false;
        d.StopFlag = m.StopFlag();        // the menu's Stop reaches the check through the borrowed client
        d.OnHeard = [&m] { m.Heard(); };  // and what the check hears keeps the held logger found
        check = d.Run();                  // a failed step is a report line, not an error
        return std::nullopt;
      });
  if (!got.Obtained || !check) {
    result.Kind = CheckKind::Busy;
    return result;
  }
  diagnose::SavedReport report = check->Save(folder.Path, util::LocalTimeOf(std::chrono::system_clock::now()));
  if (!report.ok()) {
    result.Kind = CheckKind::Failed;
    result.Message = report.Message;
    return result;
  }
  result.Kind = CheckKind::Ran;
  result.Path = report.Path;
  result.Verdict = check->Verdict;
  result.Stopped = check->StopAsked;
  result.Passed = check->Passed;
  result.Note = result.Passed ? "Connection check passed." : "Connection check: " + result.Verdict;
  Logger->Note(result.Note, !result.Passed);
  return result;
}

}  // namespace ombrel::app
