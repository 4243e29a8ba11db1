// The background jobs: saving the sessions that are not yet in the folder,
// and the connection check. Each runs with the logger borrowed from the
// logger access and records its outcome there.
#include "app/jobs.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "app/state.h"
#include "diagnose/diagnose.h"
#include "link/sessions.h"
#include "util/local_time.h"
#include "util/log.h"
#include "util/product.h"
#include "util/text.h"

namespace ombrel::app {

namespace {

bool failedBefore(const SaveRequest& request, const std::string& name) {
  return std::ranges::any_of(request.CarriedFailures, [&](const SessionFailure& f) { return f.Name == name; });
}

}  // namespace

SaveResult RunSave(logger::LoggerAccess& logger, const link::SessionFolder& folder, const SaveRequest& request,
                   const link::Words& words) {
  SaveResult result;
  result.Folder = folder.Path;
  result.Files = request.Carried;
  result.Failures = request.CarriedFailures;
  std::int64_t skipped = 0;
  std::optional<std::string> failure;

  // The session goes on the failures, and the job on with the next one.
  auto failedAlone = [&](const link::SessionInfo& s, std::string message, std::string advice) {
    util::Warnf("app", "%s was not saved: %s", s.Name.c_str(), message.c_str());
    result.Failures.push_back(
        SessionFailure{.Name = s.Name, .Message = std::move(message), .Advice = std::move(advice)});
  };

  if (std::error_code ec = folder.Create()) {
    failure = util::Sprintf("Could not create %s: %s.", folder.Path.c_str(), ec.message().c_str());
  } else {
    logger::LoggerResult got =
        logger.WithLogger(kJobLoggerWait, [&](link::MyChron& m) -> std::optional<logger::OpError> {
          if (request.YieldToSite && logger.Waiting() > 0) {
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
            // Tried once in this save already: its failure stands.
            if (failedBefore(request, s.Name)) continue;
            // The site first: a request of its own waits for the logger, so it
            // gets it now, after the file before this one.
            if (request.YieldToSite && logger.Waiting() > 0) {
              util::Infof("app", "the site asks for the MyChron; the save lets go of it and goes on afterwards");
              result.Yielded = true;
              return std::nullopt;
            }
            auto bytes = logger.Download(m, s);
            if (!bytes) {
              if (!bytes.error().OfOneFile()) return logger::OpError(bytes.error());
              failedAlone(s, bytes.error().Message, bytes.error().Advice(words));
              continue;
            }
            auto stored = folder.Save(*bytes, s.Name);
            if (!stored) {
              failedAlone(s, util::Sprintf("Could not save %s: %s.", s.Name.c_str(), stored.error().message().c_str()),
                          "");
              continue;
            }
            if (stored->AlreadySaved) {
              util::Infof("app", "%s is already in %s as %s", s.Name.c_str(), folder.Path.c_str(),
                          stored->Path.c_str());
              ++skipped;
              continue;
            }
            result.Files.push_back(stored->Path);
            util::Infof("app", "saved %s (%s) to %s", s.Name.c_str(),
                        util::HumanBytes(static_cast<std::int64_t>(bytes->size())).c_str(), folder.Path.c_str());
          }
          return std::nullopt;
        });
    if (!got.Obtained) {
      result.Kind = SaveKind::Busy;
      // A save that gives way to the site says nothing of it: it goes on
      // once the site is done.
      if (request.YieldToSite) return result;
      result.Note =
          "The MyChron was busy with a download for " + std::string(util::SiteHost) + ". Try again when it finishes.";
      logger.Note(result.Note, true);
      return result;
    }
    if (got.Err) {
      failure = got.Err->Text();
      // A stop the user asked for needs no advice.
      const link::DeviceError* d = got.Err->Device();
      result.Stopped = d != nullptr && d->Kind == link::DeviceErrorKind::Cancelled;
      if (d && !result.Stopped) result.Advice = d->Advice(words);
    }
  }

  const auto saved = static_cast<std::int64_t>(result.Files.size());
  if (failure) {
    result.Kind = SaveKind::Failed;
    result.Message = *failure;
    std::string text = "Save stopped: " + *failure;
    if (saved > 0 || !result.Failures.empty()) {
      text += ' ';
      text += SaveSummary(saved, 0, result.Failures, FolderWords(folder.Path));
    }
    result.Note = text;
    logger.Note(std::move(text), true);
    util::Warnf("app", "save new sessions: %s", failure->c_str());
    return result;
  }
  result.Kind = SaveKind::Done;
  result.Skipped = skipped;
  if (result.Yielded) return result;  // the part that ends the save tells how it went
  // The files of earlier parts were skipped by this one: they count as saved.
  result.Skipped = std::max<std::int64_t>(0, skipped - static_cast<std::int64_t>(request.Carried.size()));
  result.Note = SaveSummary(saved, result.Skipped, result.Failures, FolderWords(folder.Path));
  // A session that could not be saved makes the outcome a failure to see.
  logger.Note(result.Note, !result.Failures.empty());
  return result;
}

CheckResult RunCheck(logger::LoggerAccess& logger, const link::SessionFolder& folder,
                     const link::Surroundings& around) {
  CheckResult result;
  std::optional<diagnose::CheckReport> check;
  // The check opens connections of its own; holding the logger only keeps
  // the bridge from using it meanwhile.
  logger::LoggerResult got = logger.WithLogger(kJobLoggerWait, [&](link::MyChron& m) -> std::optional<logger::OpError> {
    diagnose::Diagnose d = diagnose::NewDiagnose(logger.Options().Config, around);  // the bridge's addresses too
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
  logger.Note(result.Note, !result.Passed);
  return result;
}

}  // namespace ombrel::app
