/*
 * Pins, word for word, the user-facing texts that WordsFor returns for a platform key and a flag
 * telling the tray or menu-bar app from the command line. Each platform has a test that compares
 * its command-line set field by field and then looks at what changes in the app's form. The last
 * two tests cover the key itself: how an unknown one is treated, and which one this build uses. A
 * change to a text therefore has to be made here as well, down to where its lines break.
 */
#include "link/wording.h"

#include <gtest/gtest.h>

namespace ombrel::link {
namespace {

using Lines = std::vector<std::string>;

// The second argument picks the form: with false the advice is a command to type, with true it is
// a choice in the app's menu.
TEST(Wording, WindowsSetInBothForms) {
  Words cli = WordsFor("windows", false);
  EXPECT_EQ(cli.Diagnose, "run `ombrel-link diagnose`");
  EXPECT_EQ(cli.Runner, "ombrel-link");
  EXPECT_EQ(cli.Machine, "this PC");
  EXPECT_EQ(cli.Serve, "`ombrel-link serve` in a command window");
  EXPECT_EQ(cli.App, "the tray app");
  EXPECT_EQ(cli.NoRoute, "a VPN is sending 10.0.0.x traffic somewhere else");
  EXPECT_EQ(cli.Browser, "Chrome or Edge");
  // Each element is one line of output, so the breaks are compared too. Neighbouring literals
  // without a comma between them join into one element: these five make three lines, and a comma
  // lost or added changes the number of lines and fails the test.
  EXPECT_EQ(cli.JoinWiFi, (Lines{"Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON), then join its network from "
                                 "the Wi-Fi icon on the taskbar",
                                 "(AiM-MYC5- and its serial number on a MyChron 5; MyChron5 ID ... on a 5S) and wait "
                                 "until it says Connected (\"No",
                                 "internet\" is normal: the logger has none). Then run this again."}));
  EXPECT_EQ(cli.ManualAddress, (Lines{"If it is joined and still no 10.0.0.x address appears, set one by hand: "
                                      "Settings > Network & internet > Wi-Fi > the",
                                      "MyChron's network > IP assignment > Edit > Manual, IPv4 on, IP address "
                                      "10.0.0.2, subnet mask 255.255.0.0, gateway",
                                      "10.0.0.1. Set it back to Automatic (DHCP) afterwards. If the logger's Menu > "
                                      "Wi-Fi page shows an address other than",
                                      "10.0.0.1, add --device <that address>."}));
  EXPECT_EQ(
      cli.Blocked,
      (Lines{
          "This PC is on the MyChron's network, so something on it may be in the way: turn off any VPN, and if Windows",
          "Security or another security program asks about Ombrel Link, allow it on private networks."}));

  // Compared with its %d unfilled: the text is a format string that takes one integer, the port,
  // so a rewording has to keep that conversion and must not bring in another percent sign
  // unescaped.
  EXPECT_EQ(cli.PortRefused,
            "Windows will not let Ombrel Link use port %d: it is set aside for something else on this PC (Hyper-V "
            "and WSL reserve blocks of ports). Restarting Windows usually frees it.");

  Words app = WordsFor("windows", true);
  EXPECT_EQ(app.Diagnose, "choose Check the Connection in the Ombrel Link menu");
  EXPECT_EQ(app.Runner, "Ombrel Link (the tray app)");
  // Only those two fields depend on the form on Windows.
  app.Diagnose = cli.Diagnose;
  app.Runner = cli.Runner;
  EXPECT_EQ(app.JoinWiFi, cli.JoinWiFi);
  EXPECT_EQ(app.Blocked, cli.Blocked);
  EXPECT_EQ(app.Machine, cli.Machine);
}

// Shares some fields with the Windows set, such as App and NoRoute, and differs where the system
// does: a terminal for a command window, Firefox among the browsers, and a firewall rule as the
// likely obstacle.
TEST(Wording, LinuxSet) {
  Words w = WordsFor("linux", false);
  EXPECT_EQ(w.Machine, "this computer");
  EXPECT_EQ(w.Serve, "`ombrel-link serve` in a terminal");
  EXPECT_EQ(w.App, "the tray app");
  EXPECT_EQ(w.NoRoute, "a VPN is sending 10.0.0.x traffic somewhere else");
  EXPECT_EQ(w.Browser, "Chrome, Edge or Firefox");
  EXPECT_EQ(w.JoinWiFi, (Lines{"Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON), join its network in your "
                               "Wi-Fi settings (AiM-MYC5- and its",
                               "serial number on a MyChron 5; MyChron5 ID ... on a 5S) and wait until it shows as "
                               "connected. Then run this again."}));
  EXPECT_EQ(w.ManualAddress,
            (Lines{"If it is joined and still no 10.0.0.x address appears, set one by hand in that network's settings: "
                   "IPv4 Manual,",
                   "address 10.0.0.2, netmask 255.255.0.0, gateway 10.0.0.1. Set it back to Automatic (DHCP) "
                   "afterwards. If the logger's",
                   "Menu > Wi-Fi page shows an address other than 10.0.0.1, add --device <that address>."}));
  // Two lines from three literals; the first line is split in the source just to fit the width.
  EXPECT_EQ(w.Blocked, (Lines{"This computer is on the MyChron's network, so something on it may be in the way: turn "
                              "off any VPN, and check",
                              "that no firewall rule blocks outgoing connections to 10.0.0.1."}));
  // A single string and not Lines, so any wrapping is left to whoever prints it; the %d for the
  // port stands in the first sentence.
  EXPECT_EQ(w.PortRefused,
            "Linux will not let Ombrel Link use port %d: ports below 1024 are kept for programs with special rights, "
            "and a security setting may hold back others. Choose a port from 1024 up, or leave out --port for the "
            "usual one.");
  EXPECT_EQ(WordsFor("linux", true).Runner, "Ombrel Link (the tray app)");
}

// This set is the one whose Blocked advice depends on the form. The permission belongs to the
// program that opens the connection: Terminal, or whatever ran the command, in one form, and the
// app itself in the other.
TEST(Wording, ThirdSetAndItsAppDependentLine) {
  Words cli = WordsFor("darwin", false);
  EXPECT_EQ(cli.Machine, "this Mac");
  EXPECT_EQ(cli.Serve, "`ombrel-link serve` in Terminal");
  EXPECT_EQ(cli.App, "the menu-bar app");
  EXPECT_EQ(cli.NoRoute, "macOS is blocking local network access for this app");
  EXPECT_EQ(cli.Browser, "Chrome or Firefox");
  EXPECT_EQ(cli.JoinWiFi, (Lines{"Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON), join its network in the "
                                 "Wi-Fi menu (AiM-MYC5- and its",
                                 "serial number on a MyChron 5; MyChron5 ID ... on a 5S), wait until it shows as "
                                 "connected, then run this again."}));
  EXPECT_EQ(cli.ManualAddress, (Lines{"If it is joined and still no 10.0.0.x address appears, set one by hand: System "
                                      "Settings > Wi-Fi > Details... >",
                                      "TCP/IP > Configure IPv4: Manually, IP address 10.0.0.2, subnet mask "
                                      "255.255.0.0, router 10.0.0.1. Set it back to",
                                      "Using DHCP afterwards. If the logger's Menu > Wi-Fi page shows an address other "
                                      "than 10.0.0.1, add --device <that address>."}));
  EXPECT_EQ(
      cli.Blocked,
      (Lines{"This Mac is on the MyChron's network, so macOS may be blocking local network access: System Settings >",
             "Privacy & Security > Local Network, and turn on Terminal (or whichever app you ran this from)."}));
  EXPECT_EQ(cli.PortRefused,
            "macOS will not let Ombrel Link use port %d. Choose a port from 1024 up, or leave out --port for the usual "
            "one.");
  Words app = WordsFor("darwin", true);
  // at() throws when there is no second line, so a text cut down to one line fails the test
  // instead of reading past the end.
  EXPECT_EQ(app.Blocked.at(1), "Privacy & Security > Local Network, and turn on Ombrel Link.");
  EXPECT_EQ(app.Runner, "Ombrel Link (the menu-bar app)");
}

// Keys are neither trimmed nor folded to one case, and one that matches nothing gets the Mac set
// without an error. "Windows" and "windows " both yield "this Mac", so a misspelt key shows up as
// wrong advice and not as a failure.
TEST(Wording, KeysAreComparedExactly) {
  struct Case {
    const char* key;
    const char* machine;
  } cases[] = {{"windows", "this PC"}, {"Windows", "this Mac"}, {"linux", "this computer"},
               {"Linux", "this Mac"},  {"", "this Mac"},        {"windows ", "this Mac"}};
  // The quotes around the key make the empty one and the trailing space visible in a failure
  // message.
  for (const Case& c : cases) EXPECT_EQ(WordsFor(c.key, false).Machine, c.machine) << "key '" << c.key << "'";
}

// The constant has to be spelled exactly as WordsFor expects, in lower case, or this build would
// fall through to the Mac texts.
TEST(Wording, PlatformKeyNamesThisBuild) {
#ifdef _WIN32
  // Compares the characters; EXPECT_EQ on two char pointers would compare their addresses.
  EXPECT_STREQ(kPlatformKey, "windows");
#else
  // Every build without _WIN32 takes this branch, so a build for a third system would have to add
  // its own.
  EXPECT_STREQ(kPlatformKey, "linux");
#endif
}

}  // namespace
}  // namespace ombrel::link
