// Runs the built programs: version, help and the usage errors, byte for byte.
#include <gtest/gtest.h>

#include "support/process.h"

namespace ombrel::test {
namespace {

const std::string kUsage =
    "Ombrel Link 1.1.0: download MyChron sessions over its Wi-Fi.\n"
    "\n"
    "Usage:\n"
    "  ombrel-link                        start the tray app (Windows and Linux)\n"
    "  ombrel-link diagnose [-o DIR]      check the Wi-Fi, keepalive, connection, session list and a\n"
    "                                     test download; saves a report to send back\n"
    "  ombrel-link list [--json]          list the sessions on the MyChron\n"
    "  ombrel-link get NAME|all [-o DIR]  save sessions (.xrz) to DIR, default Downloads/MyChron\n"
    "  ombrel-link serve [--port 47815]   let " OMBREL_SITE_HOST
    " download from the MyChron\n"
    "\n"
    "Options:\n"
    "  --device ADDRESS[:PORT]   the MyChron's address if it is not 10.0.0.1 (see its Menu > Wi-Fi page)\n"
    "  -v, --verbose             log every frame\n"
    "  --version                 print the version\n"
    "\n"
    "Switch the logger's Wi-Fi on (Menu > Wi-Fi: AUTO or ON) and join its network first (AiM-MYC5-<serial>\n"
    "on a MyChron 5). Close Race Studio: the logger takes one connection at a time. Guide: docs/MYCHRON_WIFI.md.\n";

// How long a run may take: starting a program is the system's affair, and
// under Wine on a busy machine (a GUI program may wait for Wine's desktop
// to start) it can take many seconds.
constexpr std::chrono::seconds kPatience{120};

// Keeps every run away from a real logger, should a command get that far.
const EnvList kLoopbackOnly = {{"DURUZAV_IRIV_DEVICE", "127.0.0.1:9"}, {"DURUZAV_IRIV_KEEPALIVE_PORT", "9"},
                               {"DURUZAV_IRIV_TIMEOUT_MS", "200"},     {"DURUZAV_IRIV_ATTEMPTS", "1"},
                               {"DURUZAV_IRIV_RETRY_DELAY_MS", "10"},  {"DURUZAV_IRIV_KEEPALIVE_STALL_MS", "200"}};

TEST(Entry, VersionAndHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--version"}, "1.1.0\n"}, {{"--version", "--bogus"}, "1.1.0\n"},
      {{"help"}, kUsage},         {{"-h"}, kUsage},
      {{"--help"}, kUsage},       {{"get", "help"}, kUsage},
  };
  for (const std::string& exe : BuiltPrograms()) {
    for (const Case& c : cases) {
      ProcessResult r = RunProgram(exe, c.args, kLoopbackOnly, kPatience);
      EXPECT_EQ(r.exitCode, 0) << exe << " " << c.args[0] << ": " << r.err;
      EXPECT_EQ(r.out, c.out) << exe << " " << c.args[0];
      EXPECT_EQ(r.err, "") << exe << " " << c.args[0];
    }
  }
}

TEST(Entry, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"LIST"}, "Unknown command LIST.\n\n" + kUsage + "\n"},
      {{"--json", "fetch"}, "Unknown command fetch.\n\n" + kUsage + "\n"},
      {{"-x"}, "Unknown option -x.\n\n" + kUsage + "\n"},
      {{"list", "--port", "65536"}, "--port needs a port number\n"},
      {{"list", "--port"}, "--port needs a port number\n"},
      {{"get", "all", "-o"}, "-o needs a folder\n"},
      {{"list", "--device"}, "--device needs an address, for example 10.0.0.1\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunProgram(OMBREL_LINK_EXE, c.args, kLoopbackOnly, kPatience);
    EXPECT_EQ(r.exitCode, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

#ifdef OMBREL_LINK_GUI_EXE
// The GUI edition started with usable standard handles (as from a shell with
// redirection, and as Wine always starts it) writes to them and attaches to
// no console: no empty first line.
TEST(Entry, GuiEditionWritesToTheHandlesItIsGiven) {
  ProcessResult r = RunProgram(OMBREL_LINK_GUI_EXE, {"-x"}, kLoopbackOnly, kPatience);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "Unknown option -x.\n\n" + kUsage + "\n");
}
#endif

}  // namespace
}  // namespace ombrel::test
