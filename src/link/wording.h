// Platform guidance texts: how advice names this computer, the running
// program, the working browsers and the settings pages, per platform and per
// form of the program (tray application or command line).
//
// What needs the words takes them from its surroundings (surroundings.h),
// which the entry point builds once for the form it runs in.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel::link {

struct Words {
  std::string Diagnose;  // how to start the connection check; completes a sentence
  std::string Runner;    // what is running, for the diagnosis report
  std::string Machine;   // this computer, lower case
  std::string Serve;     // how to run the bridge from a command line
  std::string App;       // the tray or menu-bar application
  std::string NoRoute;   // the likely cause of no route, besides the wrong Wi-Fi
  // One entry per printed line; a sentence may run on into the next entry.
  std::vector<std::string> JoinWiFi;
  std::vector<std::string> ManualAddress;
  std::vector<std::string> Blocked;
  std::string Browser;  // the browsers that work with the site
  // Why the system refused the bridge its port (access denied), as a whole
  // sentence in which "%d" stands for the port.
  std::string PortRefused;
  // What the tray application tells of this desktop:
  // where the bolt is, as whole sentences;
  std::string WhereItIs;
  // that it runs without a bolt, as whole sentences, when the desktop has no
  // notification area, and what to install (empty where there always is one);
  std::string NoBolt;
  // where the computer joins a Wi-Fi network, completing "join its network
  // (...) " in a sentence;
  std::string JoinFrom;
  // the box when start at login is registered but switched off outside the
  // program, and where the user switches it on by hand;
  std::string LoginOffTitle;
  std::string LoginOffText;
  std::string LoginSettings;
  // the box when Start at Login switched such an entry back on (where the
  // program may: LoginSwitchesBackOn);
  std::string LoginBackOnTitle;
  std::string LoginBackOnText;
  // how to get the program out of a temporary folder, completing "extract
  // the download to a folder that stays" (may be empty).
  std::string ExtractHow;
  // What step 1 of the connection check says of the computer's Wi-Fi, where
  // the program has Wi-Fi control: how to join the MyChron network named by
  // "%s" (the menu entry, or the command), completing "...: " in a sentence;
  std::string WifiJoinHow;
  // why no network is listed while the system's Location is off for desktop
  // apps, and where to switch it on, completing a sentence;
  std::string WifiLocationOff;
  // and that no MyChron network is in range, completing a sentence.
  std::string WifiNoneInRange;
};

// "windows" and "linux" (compared exactly) choose their sets; any other key
// gives the macOS set. `app` picks the tray-application form.
Words WordsFor(std::string_view key, bool app);

// The key this build passes to SetWording: "windows" on Windows, "linux" on Linux.
extern const char* const kPlatformKey;

}  // namespace ombrel::link
