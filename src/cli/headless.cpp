// The headless mode: the tray application's controller without a tray,
// writing its state as text lines on standard output and, when asked,
// saving new sessions once the logger is found. It runs until Ctrl-C or a
// termination request.
#include "cli/headless.h"

#include "app/controller.h"
#include "cli/command_helpers.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "link/text.h"

namespace ombrel::cli {

std::string stateText(const app::State& s) {
  std::string text(s.Tag());
  if (std::optional<int> percent = s.Percent()) text += link::Sprintf(" %d%%", *percent);
  if (s.Retry) {
    text += link::Sprintf(" reconnecting %lld of %lld", static_cast<long long>(s.Retry->Attempt),
                          static_cast<long long>(s.Retry->Of));
  }
  if (s.Stopping) text += " stopping";
  return text;
}

std::string saveLine(const app::SaveResult& r) {
  const auto files = static_cast<long long>(r.Files.size());
  switch (r.Kind) {
    case app::SaveKind::SaveDone:
      return link::Sprintf("save: saved %lld, skipped %lld", files, static_cast<long long>(r.Skipped));
    case app::SaveKind::SaveBusy:
      return "save: busy";
    case app::SaveKind::SaveFailed:
      break;
  }
  return link::Sprintf("save: failed after %lld: %s", files, r.Message.c_str());
}

std::string noteLine(const std::shared_ptr<const link::Outcome>& last) {
  return "note: " + (last ? last->Text : std::string());
}

namespace {

// One write per line, flushed: the ready line and the state lines come from
// two threads.
void writeLine(std::FILE* out, const std::string& text) {
  std::string whole = text + '\n';
  std::fwrite(whole.data(), 1, whole.size(), out);
  std::fflush(out);
}

}  // namespace

headlessPrinter::headlessPrinter(std::FILE* out, std::function<void()> startSave)
    : headlessPrinter([out](const std::string& text) { writeLine(out, text); }, std::move(startSave)) {}

headlessPrinter::headlessPrinter(std::function<void(const std::string&)> sink, std::function<void()> startSave)
    : sink_(std::move(sink)), startSave_(std::move(startSave)) {}

void headlessPrinter::line(const std::string& text) { sink_(text); }

void headlessPrinter::OnState(const app::State& s) {
  std::string text = stateText(s);
  if (text != printed_) {
    printed_ = text;
    line("state: " + text + ": " + s.Headline());
  }
  if (s.Found() && startSave_ && !saveStarted_) {
    saveStarted_ = true;
    startSave_();
  }
}

void headlessPrinter::OnSaved(const app::SaveResult& r, const std::shared_ptr<const link::Outcome>& last) {
  line(saveLine(r));
  line(noteLine(last));
}

namespace {

// What the headless mode runs on. Never destroyed: the controller's threads
// (and a job or a download in progress) run until the process ends, and
// ending the process ends them.
struct headlessRun {
  std::shared_ptr<app::Controller> controller;
  std::unique_ptr<headlessPrinter> printer;
};

}  // namespace

int RunHeadless(const options& o) {
  auto* run = new headlessRun{app::NewController(static_cast<int>(o.port), o.config), nullptr};
  app::Controller& c = *run->controller;
  std::function<void()> startSave;
  if (!o.saveNewTo.empty()) {
    link::SessionFolder folder{expandHome(o.saveNewTo)};
    startSave = [run, folder] {
      run->controller->SaveNewSessions(folder, [run](const app::SaveResult& r) {
        run->printer->OnSaved(r, run->controller->Server->Snapshot().Last);
      });
    };
  }
  run->printer = std::make_unique<headlessPrinter>(stdout, std::move(startSave));
  c.OnState = [run](const app::State& s) { run->printer->OnState(s); };
  catchQuit();  // a Ctrl-C right after the ready line ends the run with 0 too
  c.Start();
  if (c.BridgeRunning()) {
    writeLine(stdout, link::Sprintf("ready: http://127.0.0.1:%lld", static_cast<long long>(o.port)));
  }
  waitForQuit();
  return 0;
}

}  // namespace ombrel::cli
