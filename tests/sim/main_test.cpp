// The mychron-sim program: its options, the line with its ports, serving a
// folder, and ending when told to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "link/net.h"
#include "link/sessions.h"
#include "mychron-sim/paste.h"
#include "sim/raw_client.h"
#include "support/files.h"
#include "support/process.h"

namespace ombrel::sim {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The macro has to come from the build as a string literal with the path of the simulator program.
const std::string kSim = MYCHRON_SIM_EXE;
// Ends with the space after "tcp", so what follows it in the output starts with the port number.
constexpr std::string_view kListening = "mychron-sim: listening on 127.0.0.1 tcp ";

struct Ports {
  std::uint16_t tcp = 0, udp = 0;
};

// Windows writes its standard output's line ends as CR LF.
std::string withoutCR(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Waits for the program's first line and reads the two ports from it.
std::optional<Ports> portsOf(test::RunningProgram& p) {
  // The text " udp " can arrive before the whole number after it: "udp 563" would be read as port
  // 563 when 56324 was meant. Waiting for the line end as well closes that gap.
  if (!p.WaitForOutput(" udp ", 20s)) return std::nullopt;
  p.WaitForOutput("\n", 2s);
  std::string out = p.Out();
  auto at = out.find(kListening);
  if (at == std::string::npos) return std::nullopt;
  unsigned tcp = 0, udp = 0;
  // Reads on from the end of the prefix: "40615 udp 56324" fills both numbers and returns 2, and
  // anything less counts as no ports.
  if (std::sscanf(out.c_str() + at + kListening.size(), "%u udp %u", &tcp, &udp) != 2) return std::nullopt;
  return Ports{static_cast<std::uint16_t>(tcp), static_cast<std::uint16_t>(udp)};
}

TEST(SimProgram, HelpAndUsageErrors) {
  auto help = test::RunProgram(kSim, {"--help"}, {}, 20s);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: mychron-sim"));
  EXPECT_THAT(help.out, HasSubstr("--drop-after-bytes N"));
  const std::string paste = PasteLines(40615, 56324);
  // The substring keeps its line end, so the help must show the first line to paste whole,
  // indented by two spaces, with nothing after it.
  EXPECT_THAT(withoutCR(help.out), HasSubstr("  " + paste.substr(0, paste.find('\n') + 1)));

  // 0 is one below the smallest size allowed; a usage error ends the program with code 2 and not
  // with a crash or a default.
  auto bad = test::RunProgram(kSim, {"--piece-size", "0"}, {}, 20s);
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_THAT(bad.err, HasSubstr("--piece-size takes 1 to 4194300 bytes."));
  EXPECT_EQ(test::RunProgram(kSim, {"--bogus"}, {}, 20s).exitCode, 2);
}

TEST(SimProgram, ServesAFolderOnLoopbackAndPrintsItsPorts) {
  auto dir = test::scratch("sim-folder");
  Bytes data(3000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  {
    // The unnamed stream is destroyed at the end of its statement, which closes the file, so both
    // files are on disk before the simulator starts.
    std::ofstream(dir / "b_0003.xrz", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 3000);
    // Must not turn up in the list: the exact comparison below allows the .xrz file alone.
    std::ofstream(dir / "notes.txt") << "not a session";
  }
  // Pieces of 700 bytes spread the 3000 over several, so the fetch has to follow the offsets and
  // not just read one frame.
  auto sim = test::StartProgram(
      kSim, {"--dir", dir.string(), "--no-header", "--piece-size", "700", "--quiet", "--for-seconds", "60"});
  ASSERT_TRUE(sim->Started()) << sim->Err();
  auto ports = portsOf(*sim);
  ASSERT_TRUE(ports) << sim->Out() << sim->Err();
  // Then the lines to paste, with the same two ports.
  EXPECT_TRUE(sim->WaitForOutput(" tray", 10s)) << sim->Out();
  const std::string paste = PasteLines(ports->tcp, ports->udp);
  // Leaves off the last character, because the wait ended at " tray" and what follows it may not
  // have arrived yet.
  EXPECT_THAT(withoutCR(sim->Out()), HasSubstr("\n" + paste.substr(0, paste.size() - 1)));
  EXPECT_THAT(PasteLines(40615, 56324), HasSubstr("DURUZAV_IRIV_KEEPALIVE_PORT=56324"));
  EXPECT_THAT(PasteLines(40615, 56324), HasSubstr(" ombrel-link --device 127.0.0.1:40615 serve\n"));
  {
    RawClient client(ports->tcp);
    Bytes list = client.Fetch("");
    EXPECT_EQ(std::string(list.begin(), list.end()), "b_0003.xrz,3000,,,,,,,,,,,,\r\n");
    // No second greeting: the Fetch before it already said hello on this connection.
    EXPECT_EQ(client.Fetch("1:/mem/b_0003.xrz", 0, false), data);
  }
  // A 5S by default: the keepalive is answered.
  auto udp = net::Socket::ConnectUDP(net::kLoopback, ports->udp);
  ASSERT_TRUE(udp);
  ASSERT_TRUE(udp->SendDatagram(bytesOf("aim-ka"), 1s));
  // Larger than the answer expected, so a longer datagram would show in the count instead of being
  // cut to fit.
  Bytes answer(1024);
  auto got = udp->Receive(answer, 5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 236u);
  // Where the program cannot be interrupted it is killed, and its exit code says nothing then, so
  // 0 is asked for only on the first path.
  if (sim->Interrupt()) {
    EXPECT_EQ(sim->WaitFor(10s), 0);
  } else {
    sim->Kill();
  }
}

TEST(SimProgram, GeneratesSessionsAndStopsWhenStandardInputCloses) {
  // The test's programs read from an empty standard input: --stdin ends it at once.
  auto run = test::RunProgram(kSim, {"--generate", "2", "--stdin"}, {}, 30s);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(run.timedOut);
  EXPECT_THAT(run.out, HasSubstr(std::string(kListening)));
  // Without --quiet the sessions are named on standard error, which keeps standard output for the
  // ports and the lines to paste.
  EXPECT_THAT(run.err, HasSubstr("mychron-sim: serving a_0002.xrz ("));

  auto sim = test::StartProgram(kSim, {"--generate", "3", "--quiet", "--for-seconds", "60"});
  auto ports = portsOf(*sim);
  ASSERT_TRUE(ports) << sim->Out() << sim->Err();
  RawClient client(ports->tcp);
  Bytes list = client.Fetch("");
  auto parsed = link::parseSessionList(list);
  ASSERT_EQ(parsed.sessions.size(), 3u);
  EXPECT_EQ(parsed.sessions[2].Name, "a_0003.xrz");
  ASSERT_TRUE(parsed.sessions[2].Bytes);
  EXPECT_GT(*parsed.sessions[2].Bytes, 100000);
  Bytes file = client.Fetch("1:/mem/a_0003.xrz", 0, false);
  EXPECT_EQ(static_cast<std::int64_t>(file.size()), *parsed.sessions[2].Bytes);
  // Fatal on purpose: reading file[0] from an empty vector would be undefined.
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file[0], 0x78);
  sim->Kill();
}

// A list whose sizes are wrong, and a session it lists that comes empty.
TEST(SimProgram, WrongListSizesAndAnEmptySession) {
  // --empty-session counts from 1, so 2 is the session at index 1 in the loop below.
  auto sim = test::StartProgram(
      kSim, {"--generate", "3", "--wrong-list-size", "--empty-session", "2", "--quiet", "--for-seconds", "60"});
  auto ports = portsOf(*sim);
  ASSERT_TRUE(ports) << sim->Out() << sim->Err();
  RawClient client(ports->tcp);
  auto parsed = link::parseSessionList(client.Fetch(""));
  ASSERT_EQ(parsed.sessions.size(), 3u);
  for (int i : {0, 1, 2}) {
    const link::SessionInfo& listed = parsed.sessions[static_cast<std::size_t>(i)];
    ASSERT_TRUE(listed.Bytes) << listed.Name;
    Bytes file = client.Fetch("1:/mem/" + listed.Name, 0, false);
    if (i == 1) {
      EXPECT_TRUE(file.empty()) << "sent empty";
      EXPECT_GT(*listed.Bytes, 100000) << "its size still listed";
    } else {
      // The list claims one byte too many, for example 120001 for a file of 120000. Fetch goes by
      // the size in the header and not by the list, so file.size() is the true one.
      EXPECT_EQ(*listed.Bytes, static_cast<std::int64_t>(file.size()) + 1) << listed.Name;
    }
  }
  sim->Kill();

  // The number is checked against the count of sessions: 3 is just past the 2 generated, and the
  // program ends with the usage code instead of serving.
  auto bad = test::RunProgram(kSim, {"--generate", "2", "--empty-session", "3"}, {}, 20s);
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_THAT(bad.err, HasSubstr("--empty-session 3 names no session: there are 2."));
}

}  // namespace
}  // namespace ombrel::sim
