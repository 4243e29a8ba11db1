// The save and check jobs against the logger simulator: what they save and
// skip, in which order, how they fail, the outcome each records on the
// bridge, and the look for the logger that follows every job.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <string>

#include "app/controller_fixture.h"
#include "bridge/fixture.h"
#include "link/folder.h"
#include "util/product.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/logger.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::CheckKind;
using app::CheckResult;
using app::SaveKind;
using app::SaveResult;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kBusyNote =
    "The MyChron was busy with a download for " + std::string(util::SiteHost) + ". Try again when it finishes.";

std::vector<std::uint8_t> bytesOf(const sim::SessionFile& f) { return f.data; }

sim::Options withSessions(std::vector<sim::SessionFile> sessions) {
  sim::Options o;
  o.sessions = std::move(sessions);
  return o;
}

class Jobs : public controllerFixture {
 protected:
  void SetUp() override {
    // Laid out as the usual folder, which the outcomes name Downloads > MyChron.
    folder_ = scratch(std::string("jobs-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
              "Downloads" / "MyChron";
  }

  // The controller ends before the simulator that its jobs talk to. This can run several times in
  // one test: by hand after a table row, through endsFirst (the call is virtual and lands here),
  // and once more from the test framework. Every step must therefore bear repeating, and sim_ may
  // still be null.
  void TearDown() override {
    controllerFixture::TearDown();
    if (sim_) sim_->Stop();
  }

  // The simulator with `options`, and a started controller in front of it
  // whose looks all find the logger.
  void startWith(sim::Options simOptions) {
    sim_ = startSimulator(std::move(simOptions));
    ASSERT_TRUE(sim_);
    app::ControllerOptions o = options();
    // Replaces the whole Config that options() filled in, so Overridden has to be set again
    // afterwards. With a single attempt, an injected fault is not hidden by a retry.
    o.Config = clientConfig(*sim_, {.frame = 2000ms, .connect = 1000ms, .attempts = 1, .keepaliveStall = 2000ms});
    o.Config.Overridden = true;
    start(std::move(o));
    ASSERT_TRUE(looks_.waitBegun(1));
    // Answering the first look leaves none waiting, so a later look can be put down to the job or
    // to the clock.
    answer(foundSighting());
  }

  std::shared_ptr<const logger::Outcome> last() const { return controller_->Logger->Snapshot().Last; }

  // Runs the save into `folder` and waits for its result; checks that a look
  // follows it at once.
  // Queues a job with `queue` (given the completion callback), waits for its
  // result and checks that a look follows it at once.
  template <class Result, class Queue>
  Result runJob(Queue queue) {
    // Counted before the job is queued: the look that follows may begin before this thread sees
    // the result, and a later count would already include it.
    const std::size_t looked = looks_.begun();
    std::promise<Result> result;
    std::future<Result> got = result.get_future();
    queue([&](const Result& r) { result.set_value(r); });
    if (got.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the job gave no result within 30 s";
      return Result{};
    }
    // Also answers that look, so the next job starts with no look pending and with the logger
    // found.
    lookFollows(looked);
    return got.get();
  }
  SaveResult save(const fs::path& folder) {
    return runJob<SaveResult>([&](auto done) { controller_->SaveNewSessions({folder.string()}, done); });
  }
  SaveResult save() { return save(folder_); }
  CheckResult check(const fs::path& folder) {
    return runJob<CheckResult>([&](auto done) { controller_->CheckConnection({folder.string()}, done); });
  }

  // A look begins at once after a job, without the clock moving; it finds
  // the logger.
  void lookFollows(std::size_t looked) {
    ASSERT_TRUE(looks_.waitBegun(looked + 1)) << "no look after the job";
    answer(foundSighting());
  }

  // The path the folder gives a saved session.
  std::string path(const std::string& name) const { return util::JoinPath(folder_.string(), name); }

  std::set<std::string> filesInFolder() const {
    std::set<std::string> names;
    // With an error code, a folder that does not exist gives an empty set instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec)) names.insert(e.path().filename().string());
    return names;
  }

  std::vector<std::string> requested() const { return fileRequests(*sim_); }

  fs::path folder_;
  std::unique_ptr<sim::Simulator> sim_;
};

TEST_F(Jobs, SaveOfNothingNew) {
  struct Case {
    const char* what;
    std::vector<sim::SessionFile> sessions;
    bool alreadySaved;
    std::int64_t skipped;
    std::string note;
  } cases[] = {
      {"no sessions", {}, false, 0, "The MyChron has no sessions."},
      {"all saved",
       {session("a_0001.xrz", 3000, 1), session("a_0002.xrz", 5000, 2), session("a_0003.xrz", 800, 3)},
       true,
       3,
       "Nothing new: every session is already in Downloads > MyChron."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emptyFolder(folder_);
    if (c.alreadySaved) {
      for (const auto& f : c.sessions) writeFile(folder_ / f.name, std::string(f.data.begin(), f.data.end()));
    }
    sim::Options o;
    o.sessions = c.sessions;
    startWith(o);
    SaveResult r = save();
    EXPECT_EQ(r.Kind, SaveKind::Done);
    EXPECT_EQ(r.Folder, folder_.string());
    EXPECT_THAT(r.Files, IsEmpty());
    EXPECT_EQ(r.Skipped, c.skipped);
    ASSERT_TRUE(last());
    EXPECT_EQ(last()->Text, c.note);
    EXPECT_FALSE(last()->Failed);
    EXPECT_THAT(requested(), IsEmpty());  // nothing downloaded again
    TearDown();
  }
}

TEST_F(Jobs, SaveTakesNewSessionsInSequenceOrderShowingTheTransfer) {
  logCapture log;
  sim::Options o;
  o.sessions = {session("a_0003.xrz", 30000, 3), session("a_0001.xrz", 20000, 1), session("a_0002.xrz", 9000, 2)};
  o.pieceSize = 1024;
  o.faults.pieceDelay = 2ms;
  std::vector<std::string> transfers;  // the names shown while downloading, in order
  std::vector<app::Phase> phases;
  onState_ = [&](const app::State& s) {
    phases.push_back(s.Phase);
    if (s.Phase == app::Phase::Downloading && (transfers.empty() || transfers.back() != s.Transfer.Name)) {
      transfers.push_back(s.Transfer.Name);
    }
  };
  auto end = endBeforeLocals();
  startWith(o);
  SaveResult r = save();
  EXPECT_EQ(r.Kind, SaveKind::Done);
  EXPECT_THAT(r.Files, ElementsAre(path("a_0001.xrz"), path("a_0002.xrz"), path("a_0003.xrz")));
  EXPECT_EQ(r.Skipped, 0);
  EXPECT_THAT(requested(), ElementsAre("1:/mem/a_0001.xrz", "1:/mem/a_0002.xrz", "1:/mem/a_0003.xrz"));
  EXPECT_EQ(readFile(folder_ / "a_0002.xrz"), std::string(o.sessions[2].data.begin(), o.sessions[2].data.end()));
  EXPECT_EQ(last()->Text, "Saved 3 new sessions to Downloads > MyChron.");
  EXPECT_FALSE(last()->Failed);
  // Each download shows while it runs (the loop may miss a short one, but
  // never shows them out of order or twice).
  EXPECT_FALSE(transfers.empty());
  EXPECT_TRUE(std::is_sorted(transfers.begin(), transfers.end()));
  EXPECT_EQ(std::set<std::string>(transfers.begin(), transfers.end()).size(), transfers.size());
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.back(), app::Phase::Found);  // back to the last look's phase
  EXPECT_TRUE(log.has("[app] saved a_0001.xrz (" +
                      util::HumanBytes(static_cast<std::int64_t>(bytesOf(o.sessions[1]).size())) + ") to " +
                      folder_.string()))
      << log.text();

  // Run again, everything is there already.
  SaveResult again = save();
  EXPECT_EQ(again.Skipped, 3);
  EXPECT_EQ(requested().size(), 3u);
}

// A session larger than the save keeps in memory reaches its ".part" file
// while it downloads, never its own name before it is whole, and is saved
// byte for byte.
TEST_F(Jobs, ALargeSessionIsWrittenToItsPartFileAsItArrives) {
  sim::SessionFile big;
  big.name = "a_0001.xrz";
  big.data.resize(4 * link::PartFile::kPartBuffer + 12345);
  for (std::size_t i = 0; i < big.data.size(); ++i) big.data[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  sim::Options o = withSessions({big});
  o.pieceSize = 4096;
  o.faults.pieceDelay = 1ms;    // about a second in all: the state shows the download many times
  std::uintmax_t partSeen = 0;  // the largest .part file seen while the download ran
  bool finalSeen = false;
  onState_ = [&](const app::State& s) {
    if (s.Phase != app::Phase::Downloading || s.Transfer.Received < s.Transfer.Total / 2) return;
    std::error_code ec;
    partSeen = std::max<std::uintmax_t>(partSeen, fs::file_size(folder_ / "a_0001.xrz.part", ec));
    if (s.Transfer.Received < s.Transfer.Total) finalSeen = finalSeen || fs::exists(folder_ / "a_0001.xrz");
  };
  auto end = endBeforeLocals();
  startWith(o);
  SaveResult r = save();
  EXPECT_EQ(r.Kind, SaveKind::Done);
  EXPECT_THAT(r.Files, ElementsAre(path("a_0001.xrz")));
  EXPECT_EQ(readFile(folder_ / "a_0001.xrz"), std::string(big.data.begin(), big.data.end()));
  EXPECT_EQ(filesInFolder(), std::set<std::string>{"a_0001.xrz"}) << "no .part file is left";
  EXPECT_GE(partSeen, big.data.size() / 2 - link::PartFile::kPartBuffer) << "the pieces reach the file as they come";
  EXPECT_FALSE(finalSeen) << "the session's own name only once it is whole";
}

TEST_F(Jobs, SessionThatFailsKeepsTheFilesSavedBefore) {
  const sim::SessionFile first = session("a_0001.xrz", 4000, 1);
  const sim::SessionFile second = session("a_0002.xrz", 40000, 2);
  const sim::SessionFile third = session("a_0003.xrz", 4000, 3);
  const std::size_t piece = 1024;
  const std::size_t firstPieces = (first.data.size() + piece - 1) / piece;
  struct Case {
    const char* what;
    std::function<void(sim::Faults&)> fault;
    bool stopFromMenu = false;
    std::string message{};  // the error's text, when the test knows it
  } cases[] = {
      {"dropped half way", [&](sim::Faults& f) { f.dropAfterBytes = first.data.size() + second.data.size() / 2; }},
      {"garbage instead of a piece", [&](sim::Faults& f) { f.garbageAtPiece = firstPieces + 2; }},
      {"bad checksum", [&](sim::Faults& f) { f.badChecksumAtPiece = firstPieces + 1; }},
      {"stopped from the menu", [](sim::Faults& f) { f.pieceDelay = 20ms; }, true,
       "Stopped from the Ombrel Link menu."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logCapture log;
    emptyFolder(folder_);
    sim::Options o;
    o.sessions = {first, second, third};
    o.pieceSize = piece;
    c.fault(o.faults);
    bool stopped = false;
    onState_ = [&](const app::State& s) {
      if (c.stopFromMenu && !stopped && s.Phase == app::Phase::Downloading && s.Transfer.Name == second.name) {
        stopped = true;
        controller_->Stop();
      }
    };
    auto end = endBeforeLocals();
    startWith(o);
    SaveResult r = save();
    EXPECT_EQ(r.Kind, SaveKind::Failed);
    EXPECT_THAT(r.Files, ElementsAre(path("a_0001.xrz")));
    EXPECT_EQ(r.Skipped, 0);
    EXPECT_FALSE(r.Message.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(r.Message, c.message);
    }
    // A stop asked for needs no advice; a logger that failed has its advice.
    EXPECT_EQ(r.Advice.empty(), c.stopFromMenu) << r.Advice;
    ASSERT_TRUE(last());
    EXPECT_EQ(last()->Text, "Save stopped: " + r.Message + " Saved 1 new session to Downloads > MyChron.");
    EXPECT_TRUE(last()->Failed);
    EXPECT_TRUE(log.has("WARNING: save new sessions: " + r.Message)) << log.text();
    // Nothing of the failed session, under its name or any other.
    EXPECT_EQ(filesInFolder(), std::set<std::string>{"a_0001.xrz"});
    EXPECT_THAT(requested(), ::testing::Not(::testing::Contains("1:/mem/a_0003.xrz")));
    // The controller goes on looking on its schedule.
    const std::size_t looked = looks_.begun();
    advance(3s);
    lookFollows(looked);
  }
}

// A session that fails on its own (the logger sends it empty, or the
// folder refuses it) is told and counted; the save goes on with the rest,
// and tries it again at the next save, once.
TEST_F(Jobs, ASessionThatFailsOnItsOwnDoesNotStopTheOthers) {
  const std::vector<sim::SessionFile> four = numberedSessions(4, 4000);
  const struct {
    const char* what;
    bool sentEmpty;    // the logger sends the second session empty
    bool folderThere;  // a folder has the second session's name
    std::string message;
    bool advice;
  } cases[] = {
      {"sent empty", true, false, "The MyChron sent an empty file for a_0002.xrz.", true},
      {"a folder in the way", false, true, std::string(kFolderInTheWay) + ".", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logCapture log;
    emptyFolder(folder_);
    if (c.folderThere) fs::create_directory(folder_ / "a_0002.xrz");
    std::vector<sim::SessionFile> sessions = four;
    if (c.sentEmpty) sendEmpty(sessions[1]);
    auto end = endBeforeLocals();
    startWith(withSessions(sessions));
    const std::string note = "Saved 3 new sessions to Downloads > MyChron. a_0002.xrz was not saved: " + c.message;

    SaveResult r = save();
    EXPECT_EQ(r.Kind, SaveKind::Done);
    EXPECT_THAT(r.Files, ElementsAre(path("a_0001.xrz"), path("a_0003.xrz"), path("a_0004.xrz")));
    EXPECT_EQ(r.Skipped, 0);
    ASSERT_EQ(r.Failures.size(), 1u);
    EXPECT_EQ(r.Failures[0].Name, "a_0002.xrz");
    EXPECT_EQ(r.Failures[0].Message, c.message);
    EXPECT_EQ(r.Failures[0].Advice.empty(), !c.advice) << r.Failures[0].Advice;
    EXPECT_EQ(r.Note, note);
    ASSERT_TRUE(last());
    EXPECT_EQ(last()->Text, note);
    EXPECT_TRUE(last()->Failed) << "a session was not saved";
    EXPECT_TRUE(log.has("WARNING: a_0002.xrz was not saved: " + c.message)) << log.text();
    for (int i : {0, 2, 3}) {
      EXPECT_EQ(
          readFile(folder_ / four[static_cast<std::size_t>(i)].name),
          std::string(four[static_cast<std::size_t>(i)].data.begin(), four[static_cast<std::size_t>(i)].data.end()));
    }

    // The next save has nothing new, and the broken session once more.
    r = save();
    EXPECT_EQ(r.Kind, SaveKind::Done);
    EXPECT_THAT(r.Files, IsEmpty());
    EXPECT_EQ(r.Skipped, 3);
    ASSERT_EQ(r.Failures.size(), 1u);
    EXPECT_EQ(r.Note, "a_0002.xrz was not saved: " + c.message);
    const std::vector<std::string> asked = requested();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "1:/mem/a_0002.xrz"), 2);
    std::set<std::string> kept = {"a_0001.xrz", "a_0003.xrz", "a_0004.xrz"};
    if (c.folderThere) kept.insert("a_0002.xrz");  // the folder, left as it is
    EXPECT_EQ(filesInFolder(), kept) << "no copy of anything";
  }
}

TEST_F(Jobs, FolderThatCannotBeCreated) {
  startWith(withSessions({session("a_0001.xrz", 3000, 1)}));
  emptyFolder(folder_.parent_path());
  writeFile(folder_.parent_path() / "blocker", "a file, not a folder");
  const fs::path blocked = folder_.parent_path() / "blocker" / "MyChron";
  SaveResult r = save(blocked);
  EXPECT_EQ(r.Kind, SaveKind::Failed);
  EXPECT_THAT(r.Files, IsEmpty());
  EXPECT_TRUE(r.Message.starts_with("Could not create " + blocked.string() + ": ")) << r.Message;
  EXPECT_EQ(last()->Text, "Save stopped: " + r.Message);
  EXPECT_TRUE(last()->Failed);
  EXPECT_EQ(sim_->Seen().connections, 0);

  CheckResult c = check(blocked);
  EXPECT_EQ(c.Kind, CheckKind::Failed);
  EXPECT_FALSE(c.Message.empty());
  EXPECT_EQ(last()->Text, "Save stopped: " + r.Message);  // a check that could not report records nothing
}

TEST_F(Jobs, SiteHoldingTheLoggerMakesJobsBusyAfterFiveSeconds) {
  startWith(withSessions({session("a_0001.xrz", 3000, 1)}));
  loggerHold site(*controller_->Logger);
  // The job waits for the logger on the clock, its five seconds from now
  // (no look is ever due five seconds after another).
  auto jobWaits = [&] {
    auto d = clock_.Deadlines();
    return std::find(d.begin(), d.end(), clock_.Now() + 5s) != d.end();
  };

  std::promise<SaveResult> saved;
  std::future<SaveResult> gotSave = saved.get_future();
  controller_->SaveNewSessions({folder_.string()}, [&](const SaveResult& r) { saved.set_value(r); });
  ASSERT_TRUE(eventually(jobWaits));
  advance(4900ms);
  EXPECT_EQ(gotSave.wait_for(50ms), std::future_status::timeout);
  advance(100ms);
  ASSERT_EQ(gotSave.wait_for(10s), std::future_status::ready);
  SaveResult r = gotSave.get();
  EXPECT_EQ(r.Kind, SaveKind::Busy);
  EXPECT_EQ(r.Folder, folder_.string());
  EXPECT_THAT(r.Files, IsEmpty());
  EXPECT_EQ(last()->Text, kBusyNote);
  EXPECT_TRUE(last()->Failed);

  std::promise<CheckResult> checked;
  std::future<CheckResult> gotCheck = checked.get_future();
  controller_->CheckConnection({folder_.string()}, [&](const CheckResult& c) { checked.set_value(c); });
  ASSERT_TRUE(eventually(jobWaits));
  advance(5s);
  ASSERT_EQ(gotCheck.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(gotCheck.get().Kind, CheckKind::Busy);
  EXPECT_EQ(last()->Text, kBusyNote);  // a busy check records nothing
  EXPECT_EQ(sim_->Seen().connections, 0);
}

TEST_F(Jobs, CheckThatPassesAndOneThatDoesNot) {
  struct Case {
    const char* what;
    std::optional<std::string> rawList;
    bool passed;
  } cases[] = {
      {"passes", std::nullopt, true},
      {"rows that name no session", "name,size\r\nnot a session,12\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emptyFolder(folder_);
    sim::Options o;
    o.sessions = {session("a_0001.xrz", 3000, 1)};
    o.rawList = c.rawList;
    startWith(o);
    CheckResult r = check(folder_);
    EXPECT_EQ(r.Kind, CheckKind::Ran);
    EXPECT_EQ(r.Passed, c.passed) << r.Verdict;
    EXPECT_TRUE(fs::exists(r.Path)) << r.Path;
    EXPECT_EQ(fs::path(r.Path).parent_path(), folder_);
    ASSERT_TRUE(last());
    EXPECT_EQ(last()->Failed, !c.passed);
    EXPECT_NE(readFile(r.Path).find("\r\nResult: " + r.Verdict + "\r\n"), std::string::npos);
    if (c.passed) {
      EXPECT_EQ(r.Verdict, "everything Ombrel Link needs works with this MyChron.");
      EXPECT_EQ(last()->Text, "Connection check passed.");
    } else {
      EXPECT_EQ(r.Verdict, "stopped at step 5. The advice under that step says what to try next.");
      EXPECT_EQ(last()->Text, "Connection check: " + r.Verdict);
    }
    TearDown();
  }
}

// A look made while a job held the logger says only what the job had heard
// then (here: nothing, as during a reconnection). Once the job has ended,
// what the logger last said counts until the next look: found, not waiting.
TEST_F(Jobs, AfterAJobWhatTheLoggerLastSaidCountsUntilTheNextLook) {
  sim::Options o;
  o.sessions = {session("a_0001.xrz", 30000, 1)};
  o.pieceSize = 1024;
  o.faults.pieceDelay = 20ms;
  startWith(o);
  const std::size_t looked = looks_.begun();
  std::promise<SaveResult> saved;
  std::future<SaveResult> got = saved.get_future();
  controller_->SaveNewSessions({folder_.string()}, [&](const SaveResult& r) { saved.set_value(r); });
  ASSERT_TRUE(eventually([&] { return controller_->State().Busy(); }));
  advance(3s);
  ASSERT_TRUE(looks_.waitBegun(looked + 1));
  logger::DeviceSighting held = logger::NewSighting("127.0.0.1", "in-use", false, std::nullopt, std::nullopt);
  held.Found = false;
  answer(held);
  ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(got.get().Kind, SaveKind::Done);
  ASSERT_TRUE(looks_.waitBegun(looked + 2));  // the look after the job, not answered yet
  controller_->Flush();
  EXPECT_EQ(controller_->State().Phase, app::Phase::Found);
  for (const app::State& s : states()) EXPECT_NE(s.Phase, app::Phase::Waiting);
  answer(foundSighting());
}

// Advice read by someone who runs the tray (the site's 502 from this
// bridge, the save's box) tells them to use the menu, not a command; the
// process's own words (here the command line's) do not change that.
TEST_F(Jobs, AdviceOfTheTraysBridgeAndSaveIsTheTrayForm) {
  app::ControllerOptions o = options();  // nothing listens at the logger's port
  o.Config.Attempts = 1;
  const std::string menu = around_.Words.Diagnose;
  ASSERT_EQ(menu, "choose Check the Connection in the Ombrel Link menu");
  start(std::move(o));
  ASSERT_TRUE(looks_.waitBegun(1));
  answer(foundSighting());

  const auto port = static_cast<std::uint16_t>(controller_->Server->Port());
  response got = parse(roundTrip(port, "GET /sessions HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                           "\r\nOrigin: " + kSiteOrigin + "\r\n\r\n"));
  ASSERT_EQ(got.code, 502) << got.body;
  const std::string advice = nlohmann::json::parse(got.body)["advice"];
  EXPECT_TRUE(advice.ends_with("For a step-by-step check, " + menu + ".")) << advice;

  SaveResult r = save();
  EXPECT_EQ(r.Kind, SaveKind::Failed);
  EXPECT_EQ(r.Advice, advice);
}

// The menu's Stop during a check (a slow logger, its test download under
// way) ends the check within a second or two, and nothing says it passed.
TEST_F(Jobs, StopEndsTheCheckWithAStoppedOutcome) {
  sim::Options o;
  o.sessions = {session("a_0001.xrz", 200000, 1), session("a_0002.xrz", 250000, 2)};
  o.pieceSize = 1024;
  o.faults.pieceDelay = 60ms;
  startWith(o);
  std::promise<CheckResult> checked;
  std::future<CheckResult> got = checked.get_future();
  controller_->CheckConnection({folder_.string()}, [&](const CheckResult& c) { checked.set_value(c); });
  // Stopped while the logger is sending: the list or the test download.
  ASSERT_TRUE(eventually([&] { return sim_->Seen().acks.size() >= 2; }, 10s));
  EXPECT_TRUE(controller_->Logger->Sighting(2500ms).Found) << "the check hears the logger it holds";
  const auto clicked = std::chrono::steady_clock::now();
  controller_->Stop();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - clicked;
  EXPECT_LT(took, 3s) << "the check ran on after the stop";
  CheckResult r = got.get();
  EXPECT_EQ(r.Kind, CheckKind::Ran);
  EXPECT_TRUE(r.Stopped);
  EXPECT_FALSE(r.Passed);
  const std::regex verdict(R"(stopped from the Ombrel Link menu at step [56]\.)");
  EXPECT_TRUE(std::regex_match(r.Verdict, verdict)) << r.Verdict;
  ASSERT_TRUE(last());
  EXPECT_EQ(last()->Text, "Connection check: " + r.Verdict);
  EXPECT_TRUE(last()->Failed);
  const std::string report = readFile(r.Path);
  EXPECT_NE(report.find("   NOTE Stopped from the Ombrel Link menu.\r\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("passed"), std::string::npos) << report;
  EXPECT_EQ(report.find("everything Ombrel Link needs works"), std::string::npos) << report;
  EXPECT_LT(sim_->Seen().acks.size(), 100u);  // the transfer did not run to its end
}

}  // namespace
}  // namespace ombrel::test
