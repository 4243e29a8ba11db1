// Runs the built programs in the headless mode in front of the logger
// simulator: the ready line, the state lines of a site's download through
// the bridge, the one save of new sessions per run, a port that is taken,
// and Ctrl-C.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/loopback.h"
#include "util/product.h"
#include "mychron-sim/simulator.h"
#include "support/files.h"
#include "support/logger.h"
#include "support/process.h"
#include "support/refused_port.h"
#include "support/timing.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSite(util::SiteHost);

// A trailing newline adds no empty last line, and the newlines themselves are dropped. Empty text
// gives an empty vector, so back() may be called on the result only once the program has printed
// something.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> startingWith(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.starts_with(prefix)) out.push_back(l);
  }
  return out;
}

class HeadlessMode : public ::testing::Test {
 protected:
  // Also runs after a failed ASSERT, when a program may still be running or may never have been
  // started, hence the null checks. The program goes first so that it does not see its logger
  // vanish.
  void TearDown() override {
    if (program_) program_->Kill();
    if (sim_) sim_->Stop();
  }

  void startSimulator(sim::Options o) {
    sim_ = test::startSimulator(std::move(o));
    ASSERT_TRUE(sim_);
  }

  EnvList env() const { return env_.empty() ? linkEnv(sim_.get(), 2000ms, 2, 2000ms) : env_; }

  // Starts `exe --headless list` on a free port (trying another when the port
  // was taken meanwhile) and waits for its ready line. The logger is the
  // simulator, unless `devicePort` names another port.
  void startHeadless(const std::string& exe, std::vector<std::string> more = {}, std::uint16_t devicePort = 0) {
    if (devicePort == 0) devicePort = sim_ ? sim_->TcpPort() : 9;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = freePort();
      std::vector<std::string> args = {"--headless",          "list",     "--port",
                                       std::to_string(port_), "--device", "127.0.0.1:" + std::to_string(devicePort)};
      args.insert(args.end(), more.begin(), more.end());
      program_ = StartProgram(exe, args, env());
      ASSERT_TRUE(program_->Started()) << program_->Err();
      if (program_->WaitForOutput(readyLine(), 30s)) return;
      ASSERT_NE(program_->Out().find("state: bridge-failed"), std::string::npos) << program_->Out() << program_->Err();
      program_->Kill();
      program_->Wait();
    }
    FAIL() << "no free port";
  }

  // The newline is part of the text waited for, so a longer port number that merely begins with
  // these digits does not match.
  std::string readyLine() const { return "ready: http://127.0.0.1:" + std::to_string(port_) + "\n"; }

  // The site downloads a session through the bridge.
  response siteDownload(const std::string& name) const {
    return parse(roundTrip(port_,
                           "GET /sessions/" + name + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                               "\r\nOrigin: https://" + kSite + "\r\n\r\n",
                           60s));
  }

  // The save's note line has been written whole.
  bool noteEnded() const {
    const std::string out = program_->Out();
    const std::size_t at = out.find("note: ");
    return at != std::string::npos && out.find('\n', at) != std::string::npos;
  }

  // The state lines show a site's download after the save's note line, and
  // the logger found again after it.
  bool foundAfterTheSite() const {
    std::vector<std::string> l = linesOf(program_->Out());
    auto note = std::find_if(l.begin(), l.end(), [](const std::string& x) { return x.starts_with("note: "); });
    auto site = std::find_if(note, l.end(), [](const std::string& x) { return x.starts_with("state: downloading"); });
    return site != l.end() && l.back().starts_with("state: found: ");
  }

  // Ends the program as Ctrl-C does (Linux); elsewhere it is killed.
  void quit() {
    // The exit code is checked only where the interrupt could be sent; a killed program has no
    // meaningful one.
    if (program_->Interrupt()) {
      EXPECT_EQ(program_->Wait(), 0) << program_->Err();
    } else {
      program_->Kill();
      program_->Wait();
    }
  }

  // Checks the state lines: each says something the one before did not.
  static void expectChangesOnly(const std::vector<std::string>& lines) {
    // Only neighbours are compared: found, downloading, found is fine, while found, found is not,
    // even with a note or save line between them.
    std::vector<std::string> states = startingWith(lines, "state: ");
    for (std::size_t i = 1; i < states.size(); ++i) {
      EXPECT_NE(states[i], states[i - 1]) << "line " << i;
    }
  }

  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<RunningProgram> program_;
  std::uint16_t port_ = 0;
  EnvList env_;  // the link's environment, when a test sets its own
};

// The logger refuses, stalls on connect or drops mid-transfer while the site
// downloads: a state line when each retry starts, and one when it ends.
TEST_F(HeadlessMode, PrintsTheRetriesOfTheSitesDownload) {
  struct Case {
    const char* name;
    sim::Faults faults;
    bool refused;  // the logger's TCP port has nothing behind it
    int code;
    std::vector<std::string> retries;  // the attempts in the retry lines, in order
  };
  sim::Faults stall;
  stall.stallOnConnect = true;
  stall.stallEveryTime = true;
  sim::Faults drop;
  drop.dropAfterPieces = 5;
  const Case cases[] = {
      {"refuses", {}, true, 502, {"2 of 3", "3 of 3"}},
      {"stalls on connect", stall, false, 502, {"2 of 3", "3 of 3"}},
      {"drops mid-transfer", drop, false, 200, {"2 of 3"}},
  };
  const std::regex retryLine(R"(state: (working|downloading \d+%) reconnecting (\d+ of \d+): .*)");
  for (const std::string& exe : BuiltPrograms()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(exe + ": " + c.name);
      sim::Options o;
      o.sessions = {madeSession("a_0001.xrz", 60000, 1)};
      o.pieceSize = 1024;
      o.faults = c.faults;
      startSimulator(o);
      env_ = linkEnv(sim_.get(), 500ms, 3, 2000ms);
      for (auto& [name, value] : env_) {
        if (name == "DURUZAV_IRIV_RETRY_DELAY_MS") value = "400";  // each wait long enough to be printed
      }
      RefusedPort refused;
      startHeadless(exe, {}, c.refused ? refused.Port() : 0);
      ASSERT_TRUE(program_->WaitForOutput("state: found: MyChron found at 127.0.0.1\n", 30s)) << program_->Out();
      EXPECT_EQ(siteDownload("a_0001.xrz").code, c.code);
      ASSERT_TRUE(eventually([&] { return linesOf(program_->Out()).back().starts_with("state: found: "); }, 30s))
          << program_->Out();

      std::vector<std::string> lines = linesOf(program_->Out());
      expectChangesOnly(lines);
      std::vector<std::string> retries;
      std::size_t lastRetry = 0;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, retryLine)) continue;
        retries.push_back(m[2]);
        lastRetry = i;
      }
      EXPECT_EQ(retries, c.retries) << program_->Out();
      // The line after the last retry line says the retry has ended.
      ASSERT_LT(lastRetry + 1, lines.size());
      EXPECT_TRUE(lines[lastRetry + 1].starts_with("state: ")) << program_->Out();
      EXPECT_EQ(lines[lastRetry + 1].find("reconnecting"), std::string::npos) << program_->Out();
      quit();
      sim_->Stop();
    }
  }
}

TEST_F(HeadlessMode, SiteDownloadPrintsOneLinePerWholePercent) {
  sim::SessionFile f = madeSession("a_0001.xrz", 600000, 1);
  sim::Options o;
  o.sessions = {f};
  // About 250 pieces, so two or three fall within each percent: printing a line per piece would
  // repeat a percentage and fail below. The lower bound keeps the piece size from becoming 0.
  o.pieceSize = std::max<std::size_t>(f.data.size() / 250, 1);  // 0.4 % a piece
  o.faults.pieceDelay = 2ms;
  startSimulator(o);
  for (const std::string& exe : BuiltPrograms()) {
    SCOPED_TRACE(exe);
    startHeadless(exe);
    ASSERT_TRUE(program_->WaitForOutput("state: found: MyChron found at 127.0.0.1\n", 30s)) << program_->Out();
    response got = siteDownload(f.name);
    ASSERT_EQ(got.code, 200);
    EXPECT_EQ(got.body, std::string(f.data.begin(), f.data.end()));
    // Back to found once the file has gone.
    ASSERT_TRUE(eventually([&] { return linesOf(program_->Out()).back().starts_with("state: found: "); }, 30s))
        << program_->Out();

    std::vector<std::string> lines = linesOf(program_->Out());
    // Comparing whole vectors also proves that the ready line came exactly once. Its newline is
    // cut off because linesOf() drops newlines.
    EXPECT_EQ(startingWith(lines, "ready: "), std::vector<std::string>{readyLine().substr(0, readyLine().size() - 1)});
    expectChangesOnly(lines);
    const std::regex percentLine(R"(state: downloading (\d+)%: Downloading a_0001\.xrz: (\d+)%)");
    // Below any percentage, so that a first line of 0% counts as a rise.
    int previous = -1;
    int count = 0;
    for (const std::string& l : startingWith(lines, "state: downloading")) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, percentLine)) << l;
      EXPECT_EQ(m[1], m[2]);
      const int percent = std::stoi(m[1]);
      EXPECT_GT(percent, previous) << l;
      EXPECT_LE(percent, 100);
      previous = percent;
      ++count;
    }
    // Percentages may be skipped but not repeated, so the test asks for a fair number of lines and
    // not for all of them.
    EXPECT_GE(count, 20) << program_->Out();
    EXPECT_TRUE(startingWith(lines, "save: ").empty());
    EXPECT_TRUE(startingWith(lines, "note: ").empty());
    quit();
  }
}

TEST_F(HeadlessMode, SavesNewSessionsOnceARun) {
  sim::Options o;
  o.sessions = {madeSession("a_0002.xrz", 20000, 2), madeSession("a_0001.xrz", 30000, 1)};
  o.pieceSize = 1024;
  o.faults.pieceDelay = 3ms;  // long enough for the state lines to show each download
  startSimulator(o);
  for (const std::string& exe : BuiltPrograms()) {
    SCOPED_TRACE(exe);
    const std::string unixDir = scratch("headless-save").generic_string() + "/MyChron";
    startHeadless(exe, {"--save-new-to", NativePath(unixDir)});
    ASSERT_TRUE(program_->WaitForOutput("note: ", 30s)) << program_->Out() << program_->Err();
    // The note names the folder the files went to.
    ASSERT_TRUE(program_->WaitForOutput("note: Saved 2 new sessions to headless-save > MyChron.\n", 5s))
        << program_->Out();
    EXPECT_EQ(readFile(fs::path(NativePath(unixDir)) / "a_0001.xrz"),
              std::string(o.sessions[1].data.begin(), o.sessions[1].data.end()));

    // The logger is found again after the save, and after the site's
    // download: no second save.
    ASSERT_EQ(siteDownload("a_0002.xrz").code, 200);
    ASSERT_TRUE(eventually([&] { return foundAfterTheSite(); }, 30s)) << program_->Out();
    std::vector<std::string> lines = linesOf(program_->Out());
    expectChangesOnly(lines);
    EXPECT_GE(startingWith(lines, "state: found: ").size(), 3u) << program_->Out();
    EXPECT_EQ(startingWith(lines, "save: "), std::vector<std::string>{"save: saved 2, skipped 0"});
    EXPECT_EQ(startingWith(lines, "note: ").size(), 1u);
    quit();
  }
}

// Two runs, each saving new sessions once the logger is found, whatever the
// list says of the sizes: every session is stored once, and the second run
// reports nothing new. A folder in the way at a session's name fails that
// session on each run, and the others are saved.
TEST_F(HeadlessMode, TwoRunsStoreEverySessionOnce) {
  const std::string inTheWay = std::string(kFolderInTheWay) + ".";
  const std::string exe = BuiltPrograms().front();
  for (const storedOnceCase& c : storedOnceCases()) {
    SCOPED_TRACE(c.what);
    sim::Options o;
    o.sessions = numberedSessions(3, 6000, c.sizes);
    startSimulator(o);
    const std::string unixDir =
        scratch(std::string("headless-once-") + std::to_string(&c - storedOnceCases().data())).generic_string() +
        "/MyChron";
    const fs::path dir(NativePath(unixDir));
    if (c.folderAtSecond) fs::create_directories(dir / "a_0002.xrz");
    const std::string failed = c.folderAtSecond ? ", failed 1: a_0002.xrz: " + inTheWay : "";
    const std::string notSaved = c.folderAtSecond ? "a_0002.xrz was not saved: " + inTheWay : "";
    const int newOnes = c.folderAtSecond ? 2 : 3;
    const std::string firstNote = "note: Saved " + std::to_string(newOnes) + " new sessions to " +
                                  fs::path(unixDir).parent_path().filename().string() + " > MyChron." +
                                  (notSaved.empty() ? "" : " " + notSaved);
    const std::string secondNote = notSaved.empty()
                                       ? "note: Nothing new: every session is already in " +
                                             fs::path(unixDir).parent_path().filename().string() + " > MyChron."
                                       : "note: " + notSaved;
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run == 0 ? "first run" : "second run");
      startHeadless(exe, {"--save-new-to", NativePath(unixDir)});
      ASSERT_TRUE(program_->WaitForOutput("note: ", 30s)) << program_->Out() << program_->Err();
      ASSERT_TRUE(eventually([&] { return noteEnded(); }, 5s)) << program_->Out();
      std::vector<std::string> lines = linesOf(program_->Out());
      const std::string saved = run == 0 ? "save: saved " + std::to_string(newOnes) + ", skipped 0"
                                         : "save: saved 0, skipped " + std::to_string(newOnes);
      EXPECT_EQ(startingWith(lines, "save: "), std::vector<std::string>{saved + failed});
      EXPECT_EQ(startingWith(lines, "note: "), std::vector<std::string>{run == 0 ? firstNote : secondNote});
      quit();
    }
    std::set<std::string> stored;
    for (const auto& e : fs::directory_iterator(dir)) stored.insert(e.path().filename().string());
    EXPECT_EQ(stored, (std::set<std::string>{"a_0001.xrz", "a_0002.xrz", "a_0003.xrz"}));
    for (const sim::SessionFile& f : o.sessions) {
      if (c.folderAtSecond && f.name == "a_0002.xrz") continue;
      EXPECT_EQ(readFile(dir / f.name), std::string(f.data.begin(), f.data.end())) << f.name;
    }
    sim_->Stop();
  }
}

// A session the logger sends empty, second of four: the save stores the
// other three, reports the one, and is not started again in the run.
TEST_F(HeadlessMode, OneBadSessionDoesNotStopTheSave) {
  sim::Options o;
  o.sessions = numberedSessions(4, 30000);
  sendEmpty(o.sessions[1]);
  o.pieceSize = 1024;
  o.faults.pieceDelay = 3ms;  // long enough for the state lines to show each download
  startSimulator(o);
  for (const std::string& exe : BuiltPrograms()) {
    SCOPED_TRACE(exe);
    const std::string unixDir = scratch("headless-bad-session").generic_string() + "/MyChron";
    startHeadless(exe, {"--save-new-to", NativePath(unixDir)});
    ASSERT_TRUE(program_->WaitForOutput("note: ", 30s)) << program_->Out() << program_->Err();
    ASSERT_TRUE(eventually([&] { return noteEnded(); }, 5s)) << program_->Out();
    const std::string empty = "The MyChron sent an empty file for a_0002.xrz.";
    std::vector<std::string> lines = linesOf(program_->Out());
    EXPECT_EQ(startingWith(lines, "save: "),
              std::vector<std::string>{"save: saved 3, skipped 0, failed 1: a_0002.xrz: " + empty});
    EXPECT_EQ(startingWith(lines, "note: "),
              std::vector<std::string>{"note: Saved 3 new sessions to headless-bad-session > MyChron. a_0002.xrz was "
                                       "not saved: " +
                                       empty});
    const fs::path dir(NativePath(unixDir));
    for (int i : {0, 2, 3}) {
      const sim::SessionFile& f = o.sessions[static_cast<std::size_t>(i)];
      EXPECT_EQ(readFile(dir / f.name), std::string(f.data.begin(), f.data.end())) << f.name;
    }
    EXPECT_FALSE(fs::exists(dir / "a_0002.xrz"));
    // Found again after the site's download: no second save in this run.
    ASSERT_EQ(siteDownload("a_0003.xrz").code, 200);
    ASSERT_TRUE(eventually([&] { return foundAfterTheSite(); }, 30s)) << program_->Out();
    EXPECT_EQ(startingWith(linesOf(program_->Out()), "save: ").size(), 1u) << program_->Out();
    quit();
  }
}

TEST_F(HeadlessMode, TakenPortGivesBridgeFailedAndKeepsRunning) {
  // Port 0 lets the system choose. The socket stays open until the test ends, so the port is taken
  // for each program in turn.
  auto taken = net::Socket::ListenTCP(net::kLoopback, 0, 1);
  ASSERT_TRUE(taken);
  port_ = taken->LocalPort();
  for (const std::string& exe : BuiltPrograms()) {
    SCOPED_TRACE(exe);
    program_ = StartProgram(exe, {"--headless", "--port", std::to_string(port_), "--device", "127.0.0.1:9"}, env());
    ASSERT_TRUE(program_->Started()) << program_->Err();
    const std::string failed = "state: bridge-failed: Could not start the link for " + kSite + "\n";
    ASSERT_TRUE(program_->WaitForOutput(failed, 30s)) << program_->Out() << program_->Err();
    // No value within 300 ms means that the program has not exited.
    EXPECT_FALSE(program_->WaitFor(300ms).has_value());  // still running
    EXPECT_EQ(program_->Out(), failed);                  // and no ready line
    EXPECT_NE(program_->Err().find("WARNING: port " + std::to_string(port_) + " is taken"), std::string::npos)
        << program_->Err();
    quit();
  }
}

// The port another program held is bound once it is free, without Try
// Again: the ready line comes then, and the bridge answers.
TEST_F(HeadlessMode, BindsThePortOnceItIsFree) {
  for (const std::string& exe : BuiltPrograms()) {
    SCOPED_TRACE(exe);
    auto taken = net::Socket::ListenTCP(net::kLoopback, 0, 1);
    ASSERT_TRUE(taken);
    port_ = taken->LocalPort();
    program_ = StartProgram(exe, {"--headless", "--port", std::to_string(port_), "--device", "127.0.0.1:9"}, env());
    ASSERT_TRUE(program_->Started()) << program_->Err();
    ASSERT_TRUE(program_->WaitForOutput("state: bridge-failed: ", 30s)) << program_->Out() << program_->Err();
    taken->Close();
    // Tried every 10 s.
    ASSERT_TRUE(program_->WaitForOutput(readyLine(), 30s)) << program_->Out() << program_->Err();
    std::vector<std::string> lines = linesOf(program_->Out());
    EXPECT_EQ(startingWith(lines, "ready: ").size(), 1u);
    ASSERT_TRUE(eventually([&] { return !linesOf(program_->Out()).back().starts_with("state: bridge-failed"); }, 10s))
        << program_->Out();
    response st =
        parse(roundTrip(port_, "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n"));
    EXPECT_EQ(st.code, 200);
    quit();
  }
}

// A save that fails is started again: once the logger is found again after
// it was lost, and, while it stays found, after the back-off (shortened here).
TEST_F(HeadlessMode, SavesAgainAfterAFailedSave) {
  for (bool staysFound : {false, true}) {
    for (const std::string& exe : BuiltPrograms()) {
      SCOPED_TRACE(exe + (staysFound ? ": stays found" : ": found again"));
      sim::Options o;
      o.sessions = {madeSession("a_0002.xrz", 20000, 2), madeSession("a_0001.xrz", 30000, 1)};
      o.pieceSize = 1024;
      o.faults.badChecksumAtPiece = 1;
      startSimulator(o);
      env_ = linkEnv(sim_.get(), 2000ms, 1, 2000ms);  // one attempt: the bad piece fails the save
      env_.emplace_back("DURUZAV_IRIV_SAVE_RETRY_MS", staysFound ? "1500" : "600000");
      const std::string unixDir =
          scratch(std::string("headless-resave-") + (staysFound ? "stays" : "again")).generic_string() + "/MyChron";
      startHeadless(exe, {"--save-new-to", NativePath(unixDir)});
      ASSERT_TRUE(program_->WaitForOutput("save: failed after 0: ", 30s)) << program_->Out() << program_->Err();
      if (!staysFound) {
        // Lost: the keepalive falls silent and connections are hung up on.
        sim::Faults lost;
        lost.keepaliveAnswers = 0;
        lost.refuseConnections = 1000;
        sim_->SetFaults(lost);
        ASSERT_TRUE(eventually([&] { return linesOf(program_->Out()).back().starts_with("state: waiting: "); }, 30s))
            << program_->Out();
        sim_->SetFaults({});
      }
      ASSERT_TRUE(program_->WaitForOutput("save: saved 2, skipped 0\n", 30s)) << program_->Out() << program_->Err();
      ASSERT_TRUE(program_->WaitForOutput("note: Saved 2 new sessions to ", 5s)) << program_->Out();
      EXPECT_EQ(readFile(fs::path(NativePath(unixDir)) / "a_0001.xrz"),
                std::string(o.sessions[1].data.begin(), o.sessions[1].data.end()));
      std::vector<std::string> lines = linesOf(program_->Out());
      std::vector<std::string> saves = startingWith(lines, "save: ");
      ASSERT_EQ(saves.size(), 2u) << program_->Out();
      EXPECT_TRUE(saves[0].starts_with("save: failed after 0: ")) << saves[0];
      EXPECT_EQ(startingWith(lines, "state: waiting: ").empty(), staysFound) << program_->Out();
      quit();
      sim_->Stop();
    }
  }
}

}  // namespace
}  // namespace ombrel::test
