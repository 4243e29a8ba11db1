/*
 * Builds the guidance texts for one platform and one form of the program. WordsFor picks a
 * platform builder by key, then adds the words that depend on the form or are the same everywhere.
 * The builders start from an empty Words and set only what their platform needs, so a field left
 * out stays an empty string. Nothing is shared between calls: each returns a new set that the
 * caller owns.
 */
#include "link/wording.h"

namespace ombrel::link {
namespace {

Words windowsWords() {
  Words w;
  w.Machine = "this PC";
  w.Serve = "`ombrel-link serve` in a command window";
  w.App = "the tray app";
  w.NoRoute = "a VPN is sending 10.0.0.x traffic somewhere else";
  w.Browser = "Chrome or Edge";
  // A comma ends a printed line; neighbouring literals without one are joined by the compiler.
  // These five literals make three entries, and the quoted "No internet" runs from the second into
  // the third. A lost comma would merge two printed lines without an error, and the order of
  // entries is the order of reading.
  w.JoinWiFi = {
      "Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON), then join its network from the Wi-Fi icon on the "
      "taskbar",
      "(AiM-MYC5- and its serial number on a MyChron 5; MyChron5 ID ... on a 5S) and wait until it says Connected "
      "(\"No",
      "internet\" is normal: the logger has none). Then run this again.",
  };
  w.ManualAddress = {
      "If it is joined and still no 10.0.0.x address appears, set one by hand: Settings > Network & internet > Wi-Fi "
      "> the",
      "MyChron's network > IP assignment > Edit > Manual, IPv4 on, IP address 10.0.0.2, subnet mask 255.255.0.0, "
      "gateway",
      "10.0.0.1. Set it back to Automatic (DHCP) afterwards. If the logger's Menu > Wi-Fi page shows an address other "
      "than",
      "10.0.0.1, add --device <that address>.",
  };
  w.Blocked = {
      "This PC is on the MyChron's network, so something on it may be in the way: turn off any VPN, and if Windows",
      "Security or another security program asks about Ombrel Link, allow it on private networks.",
  };
  // Keep the single "%d": it is where the port goes, and the Linux and macOS texts carry it too.
  w.PortRefused =
      "Windows will not let Ombrel Link use port %d: it is set aside for something else on this PC (Hyper-V and WSL "
      "reserve blocks of ports). Restarting Windows usually frees it.";
  w.WhereItIs =
      "It is in the notification area by the clock, as a purple bolt. If you can't see it, click the ^ arrow by the "
      "clock; you can drag the bolt onto the taskbar to keep it in view.";
  w.JoinFrom = "from the Wi-Fi icon on the taskbar";
  w.LoginOffTitle = "Start at Login is switched off in Windows";
  w.LoginOffText =
      "Windows has Ombrel Link turned off in Settings > Apps > Startup. Turn it on there; Settings opens next.";
  w.LoginSettings = "Settings > Apps > Startup";
  // Starts with a space because it is added straight after a sentence's last word; the Linux text
  // does the same.
  w.ExtractHow = " (right-click the zip and choose Extract All)";
  w.WifiLocationOff =
      "Windows shows desktop apps no Wi-Fi networks while Location is off for them: Settings > Privacy & security > "
      "Location, \"Let desktop apps access your location\"";
  return w;
}

Words linuxWords() {
  Words w;
  w.Machine = "this computer";
  w.Serve = "`ombrel-link serve` in a terminal";
  w.App = "the tray app";
  w.NoRoute = "a VPN is sending 10.0.0.x traffic somewhere else";
  w.Browser = "Chrome, Edge or Firefox";
  w.JoinWiFi = {
      "Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON), join its network in your Wi-Fi settings (AiM-MYC5- "
      "and its",
      "serial number on a MyChron 5; MyChron5 ID ... on a 5S) and wait until it shows as connected. Then run this "
      "again.",
  };
  w.ManualAddress = {
      "If it is joined and still no 10.0.0.x address appears, set one by hand in that network's settings: IPv4 "
      "Manual,",
      "address 10.0.0.2, netmask 255.255.0.0, gateway 10.0.0.1. Set it back to Automatic (DHCP) afterwards. If the "
      "logger's",
      "Menu > Wi-Fi page shows an address other than 10.0.0.1, add --device <that address>.",
  };
  w.Blocked = {
      "This computer is on the MyChron's network, so something on it may be in the way: turn off any VPN, and check",
      "that no firewall rule blocks outgoing connections to 10.0.0.1.",
  };
  // On Linux, port 80 falls under the first reason and port 8080 under the second, so the text
  // gives both.
  w.PortRefused =
      "Linux will not let Ombrel Link use port %d: ports below 1024 are kept for programs with special rights, and a "
      "security setting may hold back others. Choose a port from 1024 up, or leave out --port for the usual one.";
  w.WhereItIs =
      "It is in the panel's notification area (the status icons), as a purple bolt. If you can't see it, your "
      "desktop may need its status-icon support switched on: on GNOME, the AppIndicator extension.";
  // Set for Linux alone; the other builders leave it empty, which means that the platform always
  // has a place for the bolt.
  w.NoBolt =
      "It runs without a bolt on this desktop, which has no notification area (status icons) to show one in; the "
      "website can still download from your MyChron while it runs. For the bolt, install your desktop's status-icon "
      "support: on GNOME, the AppIndicator extension (the gnome-shell-extension-appindicator package), then log out "
      "and in again.";
  w.JoinFrom = "in your Wi-Fi settings";
  w.LoginOffTitle = "Start at Login is switched off in your desktop";
  w.LoginOffText =
      "Your desktop's startup settings have Ombrel Link turned off. Turn it on there; its start-at-login entry is "
      "shown next.";
  w.LoginSettings = "your desktop's startup applications";
  // This title and the text after it are set for Linux alone. On Windows and macOS both stay
  // empty, so a box built from them there would be blank.
  w.LoginBackOnTitle = "Start at Login is on again";
  w.LoginBackOnText =
      "Your desktop's startup settings had Ombrel Link turned off. Its start-at-login entry is switched on again, so "
      "it starts by itself when you log in.";
  w.ExtractHow = " (or install its Debian package)";
  w.WifiLocationOff = "the system shows Ombrel Link no Wi-Fi networks";
  return w;
}

// `app` is needed here, unlike in the other builders, because the advice in Blocked depends on
// which program macOS lists under Local Network.
Words macWords(bool app) {
  Words w;
  w.Machine = "this Mac";
  w.Serve = "`ombrel-link serve` in Terminal";
  w.App = "the menu-bar app";
  w.NoRoute = "macOS is blocking local network access for this app";
  w.Browser = "Chrome or Firefox";
  w.JoinWiFi = {
      "Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON), join its network in the Wi-Fi menu (AiM-MYC5- and "
      "its",
      "serial number on a MyChron 5; MyChron5 ID ... on a 5S), wait until it shows as connected, then run this again.",
  };
  w.ManualAddress = {
      "If it is joined and still no 10.0.0.x address appears, set one by hand: System Settings > Wi-Fi > Details... >",
      "TCP/IP > Configure IPv4: Manually, IP address 10.0.0.2, subnet mask 255.255.0.0, router 10.0.0.1. Set it back "
      "to",
      "Using DHCP afterwards. If the logger's Menu > Wi-Fi page shows an address other than 10.0.0.1, add --device "
      "<that address>.",
  };
  // The std::string makes the first + legal, since two literals cannot be added. The brackets
  // around the choice are needed because + binds tighter than ?:.
  w.Blocked = {
      "This Mac is on the MyChron's network, so macOS may be blocking local network access: System Settings >",
      std::string("Privacy & Security > Local Network, and turn on ") +
          (app ? "Ombrel Link" : "Terminal (or whichever app you ran this from)") + ".",
  };
  w.PortRefused =
      "macOS will not let Ombrel Link use port %d. Choose a port from 1024 up, or leave out --port for the usual one.";
  w.WhereItIs = "It is in the menu bar, as a purple bolt.";
  w.JoinFrom = "in the Wi-Fi menu";
  w.LoginOffTitle = "Start at Login is switched off in macOS";
  w.LoginOffText = "macOS has Ombrel Link turned off in its login items. Turn it on there; the settings open next.";
  w.LoginSettings = "System Settings > General > Login Items";
  // Empty on purpose: the sentence it would complete then ends without an addition.
  w.ExtractHow = "";
  w.WifiLocationOff = "macOS shows Ombrel Link no Wi-Fi networks while Location Services are off for it";
  return w;
}

}  // namespace

Words WordsFor(std::string_view key, bool app) {
  // The match is exact, so "Windows" with a capital gets the macOS set, as an empty key does.
  Words w = key == "windows" ? windowsWords() : key == "linux" ? linuxWords() : macWords(app);
  if (app) {
    w.Diagnose = "choose Check the Connection in the Ombrel Link menu";
    // Reads App, so the platform builder must have run first: "Ombrel Link (the tray app)" on
    // Windows and Linux, "Ombrel Link (the menu-bar app)" on macOS.
    w.Runner = "Ombrel Link (" + w.App + ")";
    w.WifiJoinHow = "choose Join %s in the Ombrel Link menu";
  } else {
    w.Diagnose = "run `ombrel-link diagnose`";
    w.Runner = "ombrel-link";
    // With "%s" filled in, this reads "run `ombrel-link wifi join AiM-MYC5-1234`"; both forms need
    // exactly one "%s".
    w.WifiJoinHow = "run `ombrel-link wifi join %s`";
  }
  // Set after the choice of form because it names neither a menu entry nor a command, and so suits
  // both.
  w.WifiNoneInRange = "no MyChron network is in range: is the logger on, with Menu > Wi-Fi set to AUTO or ON?";
  return w;
}

}  // namespace ombrel::link
