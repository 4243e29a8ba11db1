// The `wifi` commands: the MyChron networks in range, joining one (asking
// for its password when it has one), and going back to the network this
// computer was on. What a join made is kept in a small file beside the log,
// so that a `wifi back` in a later run knows where to go back to; it holds
// names and NetworkManager's paths, never a password.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/command_helpers.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/help.h"
#include "cli/wifi_text.h"
#include "desktop/desktop.h"
#include "desktop/wifi.h"
#include "desktop/wifi_record.h"
#include "util/console_text.h"
#include "util/text.h"

namespace ombrel::cli {

namespace {

using namespace std::chrono_literals;
using desktop::WifiFailure;
using desktop::WifiJoined;
using desktop::WifiNetwork;
using desktop::WifiTrouble;
using desktop::WifiView;
using util::Sprintf;

// A MyChron network not in the system's list yet is looked for this long
// after a fresh scan.
constexpr auto kScanWait = 6s;
constexpr auto kScanLook = 500ms;

void say(const std::string& line) { util::WriteText(stdout, line + "\n"); }

int usageMistake(const std::string& line) {
  return fail(2, "%s\n\n%s", line.c_str(), commandUsageText(topic::Wifi).c_str());
}

// A failure of the Wi-Fi: without control (no service, no adapter) also how
// to join the logger's network by hand.
int wifiFailed(const WifiFailure& f, const link::Words& words) {
  std::string text = f.Message;
  if (f.Kind == WifiTrouble::NoService || f.Kind == WifiTrouble::NoAdapter) {
    for (const std::string& line : words.JoinWiFi) text += "\n" + line;
  }
  return reportFailure(text);
}

// The view, and again after a fresh scan while the network wanted is not in
// it: a network that came up a moment ago is not listed until the next scan.
std::expected<WifiView, WifiFailure> lookFor(desktop::Wifi& wifi, const std::optional<std::string>& name) {
  auto view = wifi.Look();
  if (!view || wifiTarget(*view, name)) return view;
  if (auto scan = wifi.RequestScan(); !scan) return view;
  const auto until = std::chrono::steady_clock::now() + kScanWait;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kScanLook);
    view = wifi.Look();
    if (!view || wifiTarget(*view, name)) return view;
  }
  return view;
}

// Asks for the password of `network`: in the desktop's box when there is a
// display, else on this terminal with what is typed hidden.
std::optional<std::string> askPassword(desktop::Desktop& desk, const desktop::Places& places,
                                       const std::string& network, bool again) {
  const std::string title = again ? "Wrong password - Ombrel Link" : "Ombrel Link";
  if (places.display) return desk.AskPassword(title, network);
  std::string prompt = again ? Sprintf("That password was not accepted. The password of %s: ", network.c_str())
                             : Sprintf("The password of %s: ", network.c_str());
  return readHiddenLine(prompt);
}

int list(desktop::Wifi& wifi, const link::Words& words) {
  auto view = wifi.Look();
  if (!view) return wifiFailed(view.error(), words);
  util::WriteText(stdout, wifiListText(*view));
  return 0;
}

int join(desktop::Wifi& wifi, const std::optional<std::string>& name, const options& o,
         const link::Surroundings& around) {
  auto view = lookFor(wifi, name);
  if (!view) return wifiFailed(view.error(), around.Words);
  std::optional<WifiNetwork> target = wifiTarget(*view, name);
  if (!target) {
    if (name) {
      return reportFailure(
          Sprintf("%s is not a MyChron network in range. `ombrel-link wifi` lists those in range.", name->c_str()));
    }
    return reportFailure(kNoneInRange);
  }
  const desktop::WifiAdapter* adapter = adapterOf(*view, target->Adapter);
  const std::string adapterName = adapter ? adapter->Name : target->Adapter;
  if (adapter && adapter->Network == target->Name) {
    say(Sprintf("%s is on %s already.", adapterName.c_str(), target->Name.c_str()));
    return 0;
  }

  desktop::Places places = desktop::SystemPlaces("ombrel-link");
  const std::string record = desktop::WifiRecordPath(places);
  std::unique_ptr<desktop::Desktop> desk;
  std::optional<std::string> password;
  std::expected<WifiJoined, WifiFailure> joined = std::unexpected(WifiFailure{});
  // A secured network: asked once, and once more after a wrong password.
  for (int round = 0; round < 2; ++round) {
    if (target->Secured) {
      if (!desk) desk = desktop::SystemDesktop(places);
      password = askPassword(*desk, places, target->Name, round > 0);
      if (!password || password->empty()) {
        return reportFailure(Sprintf("No password was given, so %s was not joined.", target->Name.c_str()));
      }
    }
    if (round == 0) say(Sprintf("Joining %s on %s...", target->Name.c_str(), adapterName.c_str()));
    joined = wifi.Join(*target, password, o.config.WifiJoinWait);
    if (joined || joined.error().Kind != WifiTrouble::WrongPassword || !target->Secured) break;
    util::WriteText(stderr, joined.error().Message + "\n");
  }
  password.reset();
  if (!joined) return wifiFailed(joined.error(), around.Words);

  WifiJoined made = carriedBack(*joined, desktop::ReadWifiRecord(record));
  std::string back = made.Previous.empty()
                         ? "`ombrel-link wifi back` leaves it again."
                         : Sprintf("`ombrel-link wifi back` goes back to %s.", made.PreviousName.c_str());
  if (!desktop::WriteWifiRecord(record, made)) {
    back = "Ombrel Link could not note where to go back to, so leave it from the computer's Wi-Fi menu.";
  }
  say(Sprintf("Joined %s on %s. %s", made.Network.c_str(), adapterName.c_str(), back.c_str()));
  return 0;
}

int back(desktop::Wifi& wifi, const link::Words& words) {
  desktop::Places places = desktop::SystemPlaces("ombrel-link");
  const std::string record = desktop::WifiRecordPath(places);
  std::optional<WifiJoined> joined = desktop::ReadWifiRecord(record);
  if (!joined) {
    say("Ombrel Link has not joined a MyChron network, so there is nothing to go back from.");
    return 0;
  }
  auto done = wifi.Back(*joined);
  if (!done) return wifiFailed(done.error(), words);
  desktop::RemoveWifiRecord(record);
  if (!*done) {
    say(Sprintf("This computer is no longer on %s, so its Wi-Fi is left as it is.", joined->Network.c_str()));
  } else if (joined->Previous.empty()) {
    say(Sprintf("Left %s.", joined->Network.c_str()));
  } else {
    say(Sprintf("Left %s; going back to %s.", joined->Network.c_str(), joined->PreviousName.c_str()));
  }
  return 0;
}

}  // namespace

int RunWifi(const options& o, const link::Surroundings& around) {
  const std::vector<std::string>& words = o.positional;  // "wifi" first
  std::optional<std::string> what = words.size() > 1 ? std::optional(words[1]) : std::nullopt;
  if (what && *what != "join" && *what != "back") {
    return usageMistake(Sprintf("Unknown wifi command %s: it is join or back.", what->c_str()));
  }
  const std::size_t most = !what ? 1 : *what == "join" ? 3 : 2;
  if (words.size() > most) {
    return usageMistake(Sprintf("Unexpected word %s: wifi %s takes %s.", words[most].c_str(), what->c_str(),
                                *what == "join" ? "one network name at most" : "no words after it"));
  }
  std::optional<std::string> name = what == "join" && words.size() == 3 ? std::optional(words[2]) : std::nullopt;
  if (name && name->empty()) return usageMistake("wifi join needs a network's name, or none for the strongest.");

  std::unique_ptr<desktop::Wifi> wifi = desktop::NewSystemWifi();
  if (!what) return list(*wifi, around.Words);
  if (*what == "join") return join(*wifi, name, o, around);
  return back(*wifi, around.Words);
}

}  // namespace ombrel::cli
