// Runs `ombrel-link serve` in front of the logger simulator: the running
// text, the bridge answering, and a port that is already taken.
#include <gtest/gtest.h>

#include "bridge/access.h"
#include "bridge/loopback.h"
#include "util/text.h"
#include "link/wording.h"
#include "mychron-sim/simulator.h"
#include "support/logger.h"
#include "support/process.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

EnvList loggerEnv(const sim::Simulator& s) { return linkEnv(&s, 1000ms, 2, 1000ms); }

std::string banner(std::uint16_t port) {
  link::Words w = link::WordsFor(link::kPlatformKey, false);
  return util::Sprintf("Ombrel Link is running on %s only (http://127.0.0.1:%d).\n", w.Machine.c_str(), port) +
         "Keep this window open. In " + w.Browser + ", with " + std::string(util::SiteHost) +
         " already open, join the MyChron's Wi-Fi,\n"
         "then choose Download from MyChron (WiFi). Press Ctrl-C here to stop.\n";
}

TEST(ServeCommand, RunsTheBridgeInFrontOfTheLogger) {
  sim::Options opts;
  sim::SessionFile f = madeSession("a_0007.xrz", 10000, 7);
  opts.sessions = {f};
  auto s = startSimulator(opts);
  ASSERT_TRUE(s);
  std::uint16_t port = 0;
  std::unique_ptr<RunningProgram> p;
  // The free port may be taken by another test's connection before the
  // program binds it; then try another.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = freePort();
    p = StartProgram(OMBREL_LINK_EXE,
                     {"serve", "--port", std::to_string(port), "--device", "127.0.0.1:" + std::to_string(s->TcpPort())},
                     loggerEnv(*s));
    ASSERT_TRUE(p->Started()) << p->Err();
    if (p->WaitForOutput("listening on http://127.0.0.1:" + std::to_string(port), 30s)) break;
    ASSERT_NE(p->Err().find("is already in use"), std::string::npos) << p->Err();
    p->Wait();
    p.reset();
  }
  ASSERT_TRUE(p) << "no free port";
  // Standard output and error are read apart: the banner may lag the log line.
  EXPECT_TRUE(p->WaitForOutput("Press Ctrl-C here to stop.\n", 10s));
  EXPECT_EQ(p->Out(), banner(port));

  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  response st = parse(roundTrip(port, "GET /status HTTP/1.1\r\n" + host + "\r\n"));
  EXPECT_EQ(st.code, 200);
  EXPECT_NE(st.body.find("\"kind\":\"cli\""), std::string::npos) << st.body;
  response file = parse(roundTrip(port, "GET /sessions/a_0007.xrz HTTP/1.1\r\n" + host + "Origin: https://www." +
                                            std::string(util::SiteHost) + "\r\n\r\n"));
  EXPECT_EQ(file.code, 200);
  EXPECT_EQ(file.body, std::string(f.data.begin(), f.data.end()));
  p->Kill();
  p->Wait();
}

TEST(ServeCommand, PortAlreadyTakenEndsWithStatus1) {
  auto taken = net::Socket::ListenTCP(net::kLoopback, 0, 1);
  ASSERT_TRUE(taken);
  std::uint16_t port = taken->LocalPort();
  ProcessResult r = RunProgram(OMBREL_LINK_EXE, {"serve", "--port", std::to_string(port), "--device", "127.0.0.1:9"},
                               {{"DURUZAV_IRIV_KEEPALIVE_PORT", "9"}}, 30s);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.out, "");  // no running text for a bridge that never ran
  link::Words w = link::WordsFor(link::kPlatformKey, false);
  std::string message = util::Sprintf(
      "Port %d is already in use. Another copy of Ombrel Link (%s, or %s) is probably running already; use that "
      "one, or quit it first.\n",
      port, w.App.c_str(), w.Serve.c_str());
  EXPECT_TRUE(r.err.ends_with(message)) << r.err;
}

}  // namespace
}  // namespace ombrel::test
