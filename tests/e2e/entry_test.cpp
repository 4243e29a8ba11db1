// Runs the built programs: version, help and the usage errors, byte for byte.
#include <gtest/gtest.h>

#include "support/process.h"

namespace ombrel::test {
namespace {

#ifdef _WIN32
// Must stay a bare string literal: kUsage joins it to its neighbours by literal concatenation,
// which a std::string or a pointer could not take part in. The #if picks the one place the help
// text names on each platform.
#define GUIDE_PLACE "MYCHRON_WIFI.txt, beside ombrel-link.exe"
#else
#define GUIDE_PLACE "/usr/share/doc/ombrel-link/docs/MYCHRON_WIFI.md"
#endif

// The whole help text, held here as a second copy: the tests compare it in full, so a changed
// word, space or line break in the program's help has to be made here too. It is a std::string
// rather than a char array so that the usage errors can be built with + around it. It ends in
// exactly one line break.
const std::string kUsage =
    "Ombrel Link 1.1.0: download MyChron sessions over its Wi-Fi.\n"
    "\n"
    "Usage:\n"
    "  ombrel-link                                 start the tray app (Windows and Linux)\n"
    "  ombrel-link tray [--port 47815]             the same, by name\n"
    "  ombrel-link diagnose [-o DIR]               check the Wi-Fi, keepalive, connection, session list and a\n"
    "                                              test download; saves a report to send back\n"
    "  ombrel-link list [--json]                   list the sessions on the MyChron\n"
    "  ombrel-link get NAME|all [-o DIR]           save sessions (.xrz) to DIR, default Downloads/MyChron\n"
    "  ombrel-link serve [--port 47815]            let " OMBREL_SITE_HOST
    " download from the MyChron\n"
    "  ombrel-link wifi [join [NAME]|back]         list the MyChron networks in range; join one (the strongest\n"
    "                                              without NAME); go back to the network this computer was on\n"
    "  ombrel-link --headless [--save-new-to DIR]  the tray app without a tray, its state told in lines;\n"
    "                                              saves the sessions not yet in DIR once the MyChron is found\n"
    "  ombrel-link help COMMAND                    the options, examples and exit statuses of one command\n"
    "\n"
    "Options:\n"
    "  --device ADDRESS[:PORT]   the MyChron's address if it is not 10.0.0.1 (see its Menu > Wi-Fi page)\n"
    "  -v, --verbose             log every frame\n"
    "  --version                 print the version\n"
    "  -h, --help                print this help; after a command, that command's help\n"
    "\n"
    "Environment (times in milliseconds):\n"
    "  DURUZAV_IRIV_DEVICE              the MyChron's ADDRESS[:PORT], as --device (which wins)\n"
    "  DURUZAV_IRIV_KEEPALIVE_PORT      the keepalive's UDP port (default 36002)\n"
    "  DURUZAV_IRIV_TIMEOUT_MS          how long to wait for the MyChron's reply (default 15000)\n"
    "  DURUZAV_IRIV_RETRY_DELAY_MS      the wait before the first retry; it grows each time (default 1000)\n"
    "  DURUZAV_IRIV_ATTEMPTS            how many times a failed step is tried in all (default 8)\n"
    "  DURUZAV_IRIV_KEEPALIVE_STALL_MS  the keepalive's silence that counts as stalled (default 4000)\n"
    "  DURUZAV_IRIV_SITE_WAIT_MS        how long the site's request waits for a MyChron in use (default 120000)\n"
    "  DURUZAV_IRIV_SAVE_RETRY_MS       the wait before a failed automatic save is tried again (default 60000)\n"
    "  DURUZAV_IRIV_WIFI_JOIN_MS        how long `wifi join` waits for an address on the network (default 30000)\n"
    "\n"
    "Exit status: 0 done (also help and version), 1 a command failed, 2 a mistake on the command line.\n"
    "\n"
    "Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON) and join its network first (AiM-MYC5-<serial>\n"
    "on a MyChron 5). Close Race Studio: the logger takes one connection at a time.\n"
    "The Wi-Fi guide: " GUIDE_PLACE ".\n";

// How long a run may take: starting a program is the system's affair, and
// under Wine on a busy machine (a GUI program may wait for Wine's desktop
// to start) it can take many seconds.
constexpr std::chrono::seconds kPatience{120};

// Keeps every run away from a real logger, should a command get that far.
const EnvList kLoopbackOnly = {{"DURUZAV_IRIV_DEVICE", "127.0.0.1:9"}, {"DURUZAV_IRIV_KEEPALIVE_PORT", "9"},
                               {"DURUZAV_IRIV_TIMEOUT_MS", "200"},     {"DURUZAV_IRIV_ATTEMPTS", "1"},
                               {"DURUZAV_IRIV_RETRY_DELAY_MS", "10"},  {"DURUZAV_IRIV_KEEPALIVE_STALL_MS", "200"}};

// Asking for the version or the help is a success: status 0, the text on standard output and
// nothing on standard error.
TEST(Entry, VersionAndHelp) {
  // The failure messages print args[0], so a case needs at least one argument. `--version --bogus`
  // expects the version alone, so an unknown option after --version is not reported. `-v help`
  // shows that an option may come before the command.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--version"}, "1.1.0\n"}, {{"--version", "--bogus"}, "1.1.0\n"},
      {{"help"}, kUsage},         {{"-h"}, kUsage},
      {{"--help"}, kUsage},       {{"-v", "help"}, kUsage},
  };
  for (const std::string& exe : BuiltPrograms()) {
    for (const Case& c : cases) {
      ProcessResult r = RunProgram(exe, c.args, kLoopbackOnly, kPatience);
      // EXPECT, not ASSERT, lets the remaining cases and programs run after a mismatch. The label
      // holds only the first argument, so the two --version cases read alike in a failure.
      EXPECT_EQ(r.exitCode, 0) << exe << " " << c.args[0] << ": " << r.err;
      EXPECT_EQ(r.out, c.out) << exe << " " << c.args[0];
      EXPECT_EQ(r.err, "") << exe << " " << c.args[0];
    }
  }
}

// A mistake on the command line gives status 2 and leaves standard output empty; the message and
// the help both go to standard error.
TEST(Entry, UsageErrors) {
  struct Case {
    // Each text is the message, an empty line, the help and one more line break. As kUsage already
    // ends its last line, the output closes with an empty line. LIST shows that commands are
    // case-sensitive, `--json fetch` that the word after a known option is the one reported, and
    // the lone --port that a missing value has its own message.
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"LIST"}, "Unknown command LIST.\n\n" + kUsage + "\n"},
      {{"--json", "fetch"}, "Unknown command fetch.\n\n" + kUsage + "\n"},
      {{"-x"}, "Unknown option -x.\n\n" + kUsage + "\n"},
      {{"--port"}, "--port needs a port number\n\n" + kUsage + "\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunProgram(OMBREL_LINK_EXE, c.args, kLoopbackOnly, kPatience);
    EXPECT_EQ(r.exitCode, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// `help get` and `get --help` print get's own help, which names its -o.
TEST(Entry, HelpForOneCommand) {
  for (const std::string& exe : BuiltPrograms()) {
    ProcessResult named = RunProgram(exe, {"help", "get"}, kLoopbackOnly, kPatience);
    ProcessResult option = RunProgram(exe, {"get", "--help"}, kLoopbackOnly, kPatience);
    EXPECT_EQ(named.exitCode, 0) << exe << ": " << named.err;
    EXPECT_EQ(option.exitCode, 0) << exe << ": " << option.err;
    // With both outputs equal, the content checks below need to look at only one of them.
    EXPECT_EQ(named.out, option.out) << exe;
    EXPECT_TRUE(named.out.starts_with("ombrel-link get: save sessions from the MyChron into a folder.\n")) << named.out;
    // The leading line break ties the match to the start of a line, so a mention of -o inside a
    // sentence does not count.
    EXPECT_NE(named.out.find("\n  -o, --output DIR "), std::string::npos) << named.out;
    EXPECT_NE(named.out.find("\nExit status:\n"), std::string::npos) << named.out;
    // The general help has an "Environment" heading, so its absence tells the two texts apart.
    EXPECT_EQ(named.out.find("Environment"), std::string::npos) << named.out;  // not the whole help
  }
}

// `help wifi` and `wifi --help` print the Wi-Fi commands' own help, without
// asking the system's Wi-Fi anything.
TEST(Entry, HelpForTheWifiCommands) {
  ProcessResult named = RunProgram(OMBREL_LINK_EXE, {"help", "wifi"}, kLoopbackOnly, kPatience);
  // --help stands after the subcommand here: status 0 and the same text as `help wifi` show that
  // it wins over join. kLoopbackOnly has settings for the logger's address and timing but none for
  // the Wi-Fi.
  ProcessResult option = RunProgram(OMBREL_LINK_EXE, {"wifi", "join", "--help"}, kLoopbackOnly, kPatience);
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(option.exitCode, 0) << option.err;
  EXPECT_EQ(named.out, option.out);
  // Only the opening is fixed, up to the three usage forms; the wording after it can change
  // without touching this test.
  EXPECT_TRUE(
      named.out.starts_with("ombrel-link wifi: join the MyChron's Wi-Fi, and go back to the network from "
                            "before.\n\nUsage:\n  ombrel-link wifi\n  ombrel-link wifi join [NAME]\n"
                            "  ombrel-link wifi back\n"))
      << named.out;
  EXPECT_NE(named.out.find("\n  2  a mistake on the command line\n"), std::string::npos) << named.out;
}

#ifdef OMBREL_LINK_GUI_EXE
// The GUI edition started with usable standard handles (as from a shell with
// redirection, and as Wine always starts it) writes to them and attaches to
// no console: no empty first line.
TEST(Entry, GuiEditionWritesToTheHandlesItIsGiven) {
  ProcessResult r = RunProgram(OMBREL_LINK_GUI_EXE, {"-x"}, kLoopbackOnly, kPatience);
  EXPECT_EQ(r.exitCode, 2);
  // Comparing the whole text, not a part of it, is what would catch an empty line ahead of the
  // message.
  EXPECT_EQ(r.err, "Unknown option -x.\n\n" + kUsage + "\n");
}
#endif

}  // namespace
}  // namespace ombrel::test
