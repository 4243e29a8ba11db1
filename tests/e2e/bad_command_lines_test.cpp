// Mistakes on the command line end the run at once: exit status 2 within a
// second, a line naming the value and what is accepted, and nothing sent to
// the logger (the simulator sees no connection and no keepalive).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mychron-sim/simulator.h"
#include "support/logger.h"
#include "support/process.h"
#include "support/timing.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

TEST(BadCommandLines, EndAtOnceWithTheirMessageAndSendNothing) {
  auto sim = startSimulator({});
  ASSERT_TRUE(sim);
  // The link is pointed at the simulator, with its full patience (8 tries),
  // so that a mistake that went through would take long and be seen.
  const EnvList env = {{"DURUZAV_IRIV_DEVICE", "127.0.0.1:" + std::to_string(sim->TcpPort())},
                       {"DURUZAV_IRIV_KEEPALIVE_PORT", std::to_string(sim->KeepalivePort())}};
  const std::string device = "127.0.0.1:" + std::to_string(sim->TcpPort());
  const std::string badDevice =
      "--device needs an IPv4 address, such as 10.0.0.1 or 10.0.0.1:2000 (port 1 to 65535), not ";
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
    std::string usage;  // the start of the usage that follows it
  } cases[] = {
      {{"--device", "127.0.0.1:99999", "list"}, badDevice + "127.0.0.1:99999.", "Usage:\n  ombrel-link list "},
      {{"--device", "kart.local", "list"}, badDevice + "kart.local.", "Usage:\n  ombrel-link list "},
      {{"get", "all", "--device", "::::"}, badDevice + "::::.", "Usage:\n  ombrel-link get "},
      {{"diagnose", "--device=10.0.0.1:0"}, badDevice + "10.0.0.1:0.", "Usage:\n  ombrel-link diagnose "},
      {{"serve", "--port", "0"}, "--port needs a port number from 1 to 65535, not 0.", "Usage:\n  ombrel-link serve "},
      {{"--headless", "--port=65536"},
       "--port needs a port number from 1 to 65535, not 65536.",
       "Usage:\n  ombrel-link --headless "},
      {{"list", "nonsense", "--device", device},
       "Unexpected word nonsense: list takes no words after it.",
       "Usage:\n  ombrel-link list "},
      {{"list", "--port", "5", "-o", "/x", "--device", device},
       "--port does not go with list: it is an option of tray, serve and --headless.",
       "Usage:\n  ombrel-link list "},
      {{"diagnose", "--json"},
       "--json does not go with diagnose: it is an option of list.",
       "Usage:\n  ombrel-link diagnose "},
      {{"get", "a_0001", "--save-new-to", "/x"},
       "--save-new-to does not go with get: it is an option of --headless.",
       "Usage:\n  ombrel-link get "},
      {{"list", "--x=y", "--device", device}, "Unknown option --x=y.", "Usage:\n  ombrel-link list "},
      {{"--x=y"}, "Unknown option --x=y.", "Ombrel Link 1.1.0: "},
      {{"list", "--json=1"}, "--json takes no value: --json=1.", "Usage:\n  ombrel-link list "},
      // The Wi-Fi commands' mistakes end before the system's Wi-Fi is asked
      // anything.
      {{"wifi", "scan"}, "Unknown wifi command scan: it is join or back.", "Usage:\n  ombrel-link wifi\n"},
      {{"wifi", "back", "now"},
       "Unexpected word now: wifi back takes no words after it.",
       "Usage:\n  ombrel-link wifi\n"},
      {{"wifi", "join", "AiM-MYC5-1", "AiM-MYC5-2"},
       "Unexpected word AiM-MYC5-2: wifi join takes one network name at most.",
       "Usage:\n  ombrel-link wifi\n"},
      {{"wifi", "join", ""},
       "wifi join needs a network's name, or none for the strongest.",
       "Usage:\n  ombrel-link wifi\n"},
      {{"wifi", "--json"}, "--json does not go with wifi: it is an option of list.", "Usage:\n  ombrel-link wifi\n"},
      {{"wifi", "join", "-o", "/x"},
       "-o does not go with wifi: it is an option of diagnose and get.",
       "Usage:\n  ombrel-link wifi\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    // Starting a program is the system's affair (slow under Wine on a busy
    // machine): the run may take a second more than printing the version.
    auto started = SteadyClock::now();
    ProcessResult version = RunProgram(OMBREL_LINK_EXE, {"--version"}, env, 60s);
    double startMs = msSince(started);
    ASSERT_EQ(version.exitCode, 0) << version.err;
    started = SteadyClock::now();
    ProcessResult r = RunProgram(OMBREL_LINK_EXE, c.args, env, 60s);
    double ms = msSince(started);
    EXPECT_EQ(r.exitCode, 2) << shown << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_TRUE(r.err.starts_with(c.firstLine + "\n\n" + c.usage)) << shown << "\n" << r.err;
    EXPECT_LT(ms, startMs + 1000) << shown << "(--version took " << startMs << " ms)";
  }
  sim::Record seen = sim->Seen();
  EXPECT_EQ(seen.connections, 0);
  EXPECT_EQ(seen.keepalives, 0);
}

}  // namespace
}  // namespace ombrel::test
