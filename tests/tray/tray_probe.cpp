// tray-probe: the platform tray with the tray application's menu, driven
// through standard input, for tests that play the notification area.
//
// At start it builds the menu as the tray application does (eight text
// lines, Try Again, a separator, Open ..., Save New Sessions to Downloads,
// Stop Download, Check the Connection…, a separator, Start at Login, Open
// Log, About Ombrel Link, a separator, Quit Ombrel Link) with the idle bolt
// and the tooltip "Ombrel Link", and prints "ready"; given --with-auto-save,
// the check-mark entry "Save New Sessions Automatically" too, after the
// save entry (for pictures; the tests' ids leave it out). Commands, one a line,
// each answered by "ok" once handed to the tray from the reading thread:
//
//   title ID TEXT    enable ID    disable ID    show ID    hide ID
//   check ID on|off  icon KIND    tooltip TEXT ("\n" for a line feed)
//   add TITLE        separator    quit
//   notify SUMMARY|BODY  (a desktop notification; "shown" when clicked)
//
// It prints "click ID" for every click, "log LINE" for the tray's own log
// lines and "exit" from the exit callback; a click on Quit quits, as in the
// tray application, and so does the end of standard input. The exit status
// is 0 once the loop has ended.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "icon/kind.h"
#include "util/product.h"
#include "util/text.h"
#include "tray/backend.h"

namespace {

using ombrel::tray::TrayEntry;

std::mutex outputMu;

void say(const std::string& line) {
  std::lock_guard lock(outputMu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Lines of standard input, until it ends.
bool readLine(std::string& line) {
  line.clear();
  char c = 0;
  for (;;) {
    ssize_t n = ::read(0, &c, 1);
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The whole menu of the tray application, "Save New Sessions Automatically"
  // included, for pictures of it; the tests' menu leaves that entry out.
  const bool withAutoSave = argc > 1 && std::string_view(argv[1]) == "--with-auto-save";
  auto desktop = ombrel::desktop::SystemDesktop(ombrel::desktop::SystemPlaces(argv[0]));
  auto tray = ombrel::tray::NewPlatformTray([](const std::string& line) { say("log " + line); });

  std::mutex entriesMu;
  std::vector<TrayEntry*> entries;  // guarded by entriesMu
  int quitId = -1;                  // guarded by entriesMu
  const auto add = [&](const std::string& title, const std::string& hover, bool hidden = false, bool disabled = false) {
    TrayEntry& e = tray->AddEntry(tray->EscapeMenu(title), hover);
    if (hidden) e.Hide();
    if (disabled) e.Disable();
    std::lock_guard lock(entriesMu);
    entries.push_back(&e);
    return e.Id();
  };
  const auto entry = [&](std::string_view id) -> TrayEntry* {
    auto n = ombrel::util::ParseDecimal(id);
    std::lock_guard lock(entriesMu);
    if (!n || *n < 0 || *n >= static_cast<std::int64_t>(entries.size())) return nullptr;
    return entries[static_cast<std::size_t>(*n)];
  };

  const auto ready = [&] {
    tray->SetIcon(std::make_shared<const std::vector<std::uint8_t>>(tray->TrayIcon(ombrel::icon::Kind::Idle)));
    tray->SetTooltip("Ombrel Link");
    for (int i = 0; i < 8; ++i) add("", "", i > 0, true);
    add("Try Again", "", true);
    tray->AddSeparator();
    add("Open " + std::string(ombrel::util::SiteHost), "");
    add("Save New Sessions to Downloads",
        "Saves every session on the MyChron that is not already in Downloads > MyChron.");
    if (withAutoSave) {
      TrayEntry& automatic =
          tray->AddCheckEntry(tray->EscapeMenu("Save New Sessions Automatically"),
                              "Saves every new session to Downloads > MyChron each time the MyChron is found.", true);
      std::lock_guard lock(entriesMu);
      entries.push_back(&automatic);
    }
    add("Stop Download", "", true);
    add("Check the Connection…",
        "Walks through each step of reaching the MyChron and saves a report in Downloads > MyChron.");
    tray->AddSeparator();
    {
      TrayEntry& login = tray->AddCheckEntry(tray->EscapeMenu("Start at Login"), "", true);
      std::lock_guard lock(entriesMu);
      entries.push_back(&login);
    }
    add("Open Log", "");
    add("About Ombrel Link", "");
    tray->AddSeparator();
    int quit = add("Quit Ombrel Link", "");
    {
      std::lock_guard lock(entriesMu);
      quitId = quit;
    }
    say("ready");
  };
  const auto clicked = [&](int id) {
    say("click " + std::to_string(id));
    std::lock_guard lock(entriesMu);
    if (id == quitId) tray->Quit();
  };

  std::thread commands([&] {
    std::string line;
    while (readLine(line)) {
      std::string_view rest = line;
      std::size_t space = rest.find(' ');
      std::string_view word = rest.substr(0, space);
      rest = space == std::string_view::npos ? "" : rest.substr(space + 1);
      std::size_t next = rest.find(' ');
      std::string_view arg = rest.substr(0, next);
      std::string_view text = next == std::string_view::npos ? "" : rest.substr(next + 1);
      TrayEntry* e = entry(arg);
      if (word == "title" && e) {
        e->SetTitle(tray->EscapeMenu(unescaped(text)));
      } else if (word == "enable" && e) {
        e->Enable();
      } else if (word == "disable" && e) {
        e->Disable();
      } else if (word == "show" && e) {
        e->Show();
      } else if (word == "hide" && e) {
        e->Hide();
      } else if (word == "check" && e) {
        e->SetChecked(text == "on");
      } else if (word == "icon") {
        auto kind = ombrel::util::ParseDecimal(arg);
        tray->SetIcon(std::make_shared<const std::vector<std::uint8_t>>(
            tray->TrayIcon(static_cast<ombrel::icon::Kind>(kind.value_or(0)))));
      } else if (word == "tooltip") {
        tray->SetTooltip(unescaped(rest));
      } else if (word == "add") {
        add(std::string(rest), "");
      } else if (word == "separator") {
        tray->AddSeparator();
      } else if (word == "notify") {
        // "notify SUMMARY|BODY": a desktop notification with Show, whose
        // click prints "shown".
        std::size_t bar = rest.find('|');
        std::string summary(rest.substr(0, bar));
        std::string body(bar == std::string_view::npos ? "" : rest.substr(bar + 1));
        if (auto sent = desktop->NotifyShow(summary, unescaped(body), [] { say("shown"); }); !sent) {
          say("log " + sent.error().Message);
        }
      } else if (word == "quit") {
        tray->Quit();
      } else {
        say("unknown command " + line);
        continue;
      }
      say("ok");
    }
    tray->Quit();  // the driver is gone
  });
  commands.detach();  // blocked on standard input until the end

  std::optional<ombrel::util::Failure> failed = tray->Run(ready, clicked, [] { say("exit"); });
  if (failed) say("error " + failed->Message);
  // The reading thread still waits on standard input, with the tray and the
  // entries in reach: end here, before anything is destroyed under it.
  std::fflush(nullptr);
  std::_Exit(failed ? 1 : 0);
}
