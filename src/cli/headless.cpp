// The headless mode: the tray application's controller without a tray,
// writing its state as text lines on standard output and, when asked,
// saving new sessions once the logger is found. It runs until Ctrl-C or a
// termination request.
#include "cli/headless.h"

#include <atomic>
#include <chrono>

#include "app/controller.h"
#include "app/wifi.h"
#include "desktop/wifi.h"
#include "cli/command_helpers.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "util/console_text.h"
#include "util/text.h"

namespace ombrel::cli {

std::string stateText(const app::State& s) {
  std::string text(s.Tag());
  if (std::optional<int> percent = s.Percent()) text += util::Sprintf(" %d%%", *percent);
  if (s.Retry) {
    text += util::Sprintf(" reconnecting %lld of %lld", static_cast<long long>(s.Retry->Attempt),
                          static_cast<long long>(s.Retry->Of));
  }
  if (s.Stopping) text += " stopping";
  return text;
}

std::string saveLine(const app::SaveResult& r) {
  const auto files = static_cast<long long>(r.Files.size());
  switch (r.Kind) {
    case app::SaveKind::Done: {
      std::string line = util::Sprintf("save: saved %lld, skipped %lld", files, static_cast<long long>(r.Skipped));
      if (r.Failures.empty()) return line;
      line += util::Sprintf(", failed %lld:", static_cast<long long>(r.Failures.size()));
      for (const app::SessionFailure& f : r.Failures) line += " " + f.Name + ": " + f.Message;
      return line;
    }
    case app::SaveKind::Busy:
      return "save: busy";
    case app::SaveKind::Failed:
      break;
  }
  return util::Sprintf("save: failed after %lld: %s", files, r.Message.c_str());
}

std::string noteLine(const std::shared_ptr<const logger::Outcome>& last) {
  return "note: " + (last ? last->Text : std::string());
}

namespace {

// One write per line, flushed: the ready line and the state lines come from
// two threads.
void writeLine(std::FILE* out, const std::string& text) { util::WriteText(out, text + '\n'); }

}  // namespace

headlessPrinter::headlessPrinter(std::FILE* out, std::function<void()> startSave, util::Clock& clock,
                                 link::Duration saveRetry)
    : headlessPrinter([out](const std::string& text) { writeLine(out, text); }, std::move(startSave), clock,
                      saveRetry) {}

headlessPrinter::headlessPrinter(std::function<void(const std::string&)> sink, std::function<void()> startSave,
                                 util::Clock& clock, link::Duration saveRetry)
    : sink_(std::move(sink)), startSave_(std::move(startSave)), clock_(clock), saveRetry_(saveRetry) {}

void headlessPrinter::line(const std::string& text) { sink_(text); }

void headlessPrinter::OnState(const app::State& s) {
  std::string text = stateText(s);
  if (text != printed_) {
    printed_ = text;
    line("state: " + text + ": " + s.Headline());
  }
  found_ = s.Found();
  if (!found_ && !s.Busy()) lostSince_ = true;
  maybeStartSave();
}

void headlessPrinter::OnTick() { maybeStartSave(); }

void headlessPrinter::maybeStartSave() {
  if (!startSave_ || !found_ || save_ != saving::Idle) return;
  // The first save at once; one that did not go through once the logger was
  // found again, or after the back-off while it stayed found.
  if (failedAt_ && !lostSince_ && clock_.Now() - *failedAt_ < saveRetry_) return;
  save_ = saving::Running;
  startSave_();
}

void headlessPrinter::OnSaved(const app::SaveResult& r, const std::shared_ptr<const logger::Outcome>& last) {
  line(saveLine(r));
  line(noteLine(last));
  if (r.Kind == app::SaveKind::Done) {
    save_ = saving::Done;
    return;
  }
  save_ = saving::Idle;
  failedAt_ = clock_.Now();
  lostSince_ = false;
}

void headlessPrinter::OnWifi(const std::string& text) { line("wifi: " + text); }

void JoinWifiInLines(app::Controller& c, headlessPrinter& printer, bool saveEachJoin) {
  c.OnWifi = [&printer](const std::string& text) { printer.OnWifi(text); };
  if (saveEachJoin) {
    c.OnAutoSaved = [&printer, &c](const app::SaveResult& r) { printer.OnSaved(r, c.Logger->Snapshot().Last); };
    c.SetAutoSave(true);
  }
  c.SetAutoJoin(true);
}

namespace {

// A port that another program holds is tried again this often, as Try Again
// does in the tray.
constexpr auto kPortRetry = std::chrono::seconds(10);

// What the headless mode runs on. Never destroyed: the controller's threads
// (and a job or a download in progress) run until the process ends, and
// ending the process ends them.
struct headlessRun {
  std::shared_ptr<app::Controller> controller;
  std::unique_ptr<headlessPrinter> printer;
  std::atomic<bool> ready{false};  // the ready line has been printed
  std::string readyLine;

  // Prints the ready line once, when the bridge listens; from the main
  // thread after the start, or from the loop once a retried port is bound.
  void tellReady() {
    if (controller->BridgeRunning() && !ready.exchange(true)) writeLine(stdout, readyLine);
  }
};

}  // namespace

int RunHeadless(const options& o, const link::Surroundings& around) {
  auto* run = new headlessRun;
  app::ControllerOptions co{.Port = static_cast<int>(o.port), .Config = o.config, .BridgeRetry = kPortRetry};
  // With --join-wifi the logger's Wi-Fi is joined as the tray's ticked entry
  // joins it, and new sessions are saved each time it is (the tray's
  // automatic save), so that the computer goes back once they are.
  const bool joining = o.joinWifi && app::WifiApplies(o.config);
  const bool saveEachJoin = joining && !o.saveNewTo.empty();
  if (joining) {
    // Never destroyed: the controller's Wi-Fi thread uses it to the end.
    co.Wifi = desktop::NewSystemWifi().release();
    co.AutoSaveFolder = expandHome(o.saveNewTo);
    co.AutoSaveRetry = o.config.SaveRetry;
  }
  run->controller = app::NewController(around, std::move(co));
  run->readyLine = util::Sprintf("ready: http://127.0.0.1:%lld", static_cast<long long>(o.port));
  app::Controller& c = *run->controller;
  std::function<void()> startSave;
  if (!o.saveNewTo.empty() && !saveEachJoin) {
    link::SessionFolder folder{expandHome(o.saveNewTo)};
    startSave = [run, folder] {
      run->controller->SaveNewSessions(folder, [run](const app::SaveResult& r) {
        run->printer->OnSaved(r, run->controller->Logger->Snapshot().Last);
      });
    };
  }
  run->printer = std::make_unique<headlessPrinter>(stdout, std::move(startSave), around.Clock, o.config.SaveRetry);
  c.OnState = [run](const app::State& s) {
    run->printer->OnState(s);
    run->tellReady();  // after the state line that shows the bridge listening
  };
  // Only a save that may have to be tried again needs the loop's rounds;
  // without one, looks that find what the last one found wake no one.
  if (!o.saveNewTo.empty() && !saveEachJoin) c.OnTick = [run] { run->printer->OnTick(); };
  if (o.joinWifi && !joining) {
    run->printer->OnWifi("the MyChron at " + o.config.DeviceHost + " is reached without Wi-Fi; nothing to join");
  }
  if (joining) JoinWifiInLines(c, *run->printer, saveEachJoin);
  catchQuit();  // a Ctrl-C right after the ready line ends the run with 0 too
  c.Start();
  run->tellReady();
  waitForQuit();
  return 0;
}

}  // namespace ombrel::cli
