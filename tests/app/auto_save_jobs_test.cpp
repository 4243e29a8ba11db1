// The automatic save against the logger simulator: ticked, a logger that
// appears has its sessions saved byte for byte without a click; gone and
// back with one new session, that one is saved; nothing new, nothing saved;
// unticked, nothing at all; and the site first: a site download that starts
// during the save gets the logger after the file the save is on, and the
// save finishes afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/saving_fixture.h"
#include "bridge/fixture.h"
#include "bridge/loopback.h"
#include "support/files.h"
#include "support/logger.h"
#include "support/timing.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class AutoSave : public savingControllerFixture {
 protected:
  AutoSave() : savingControllerFixture("auto-save-") {}

  // The simulator with `o`, and a started controller whose looks all find
  // the logger (until told otherwise), the automatic save on when `ticked`.
  void startWith(sim::Options o, bool ticked = true) {
    sim_ = startSimulator(std::move(o));
    ASSERT_TRUE(sim_);
    app::ControllerOptions c = savingOptions();
    c.Config.SiteWait = 60s;
    looks_.answerAll(foundSighting());
    build(std::move(c));
    controller_->SetAutoSave(ticked);
    controller_->Start();
  }

  bool waitResults(std::size_t n) {
    return eventually([&] { return results().size() >= n; }, 30s);
  }
  // A new look at once, answered with `s` (and every look after it).
  void lookAgain(logger::DeviceSighting s) {
    looks_.answerAll(std::move(s));
    const std::int64_t before = controller_->Looks();
    controller_->TryAgain();
    ASSERT_TRUE(eventually([&] { return controller_->Looks() > before; }));
    controller_->Flush();
  }
  // The jobs queued so far have ended: nothing is left on the worker.
  void settle() {
    controller_->Flush();
    std::this_thread::sleep_for(300ms);  // a save queued now would have reached the logger by then
    controller_->Flush();
  }
  // The folder as the saved sentence names it.
  std::string words() const { return app::FolderWords(folder_.string()); }
  std::vector<std::string> requested() const { return fileRequests(*sim_); }
};

TEST_F(AutoSave, FoundAtStartThenGoneAndBackWithOneNewSession) {
  const sim::SessionFile a = session("a_0001.xrz", 3000, 1), b = session("a_0002.xrz", 5000, 2);
  sim::Options o;
  o.sessions = {a, b};
  startWith(o);
  ASSERT_TRUE(waitResults(1));
  app::SaveResult first = results()[0];
  EXPECT_EQ(first.Kind, app::SaveKind::Done);
  EXPECT_THAT(first.Files, ElementsAre(path("a_0001.xrz"), path("a_0002.xrz")));
  EXPECT_EQ(first.Note, "Saved 2 new sessions to " + words() + ".");
  EXPECT_EQ(readFile(folder_ / "a_0001.xrz"), std::string(a.data.begin(), a.data.end()));
  EXPECT_EQ(readFile(folder_ / "a_0002.xrz"), std::string(b.data.begin(), b.data.end()));

  // Still found, look after look: no second save for the same finding.
  lookAgain(foundSighting());
  settle();
  EXPECT_EQ(results().size(), 1u);
  EXPECT_THAT(requested(), ElementsAre("1:/mem/a_0001.xrz", "1:/mem/a_0002.xrz"));

  // The kart goes out and comes back with one new session.
  lookAgain(offNetworkSighting());
  const sim::SessionFile c = session("a_0003.xrz", 4000, 3);
  sim_->SetSessions({a, b, c});
  lookAgain(foundSighting());
  ASSERT_TRUE(waitResults(2));
  EXPECT_THAT(results()[1].Files, ElementsAre(path("a_0003.xrz")));
  EXPECT_EQ(results()[1].Note, "Saved 1 new session to " + words() + ".");
  EXPECT_EQ(readFile(folder_ / "a_0003.xrz"), std::string(c.data.begin(), c.data.end()));
  EXPECT_THAT(requested(), ElementsAre("1:/mem/a_0001.xrz", "1:/mem/a_0002.xrz", "1:/mem/a_0003.xrz"));
}

TEST_F(AutoSave, NothingNewSavesNothing) {
  const sim::SessionFile a = session("a_0001.xrz", 3000, 1);
  fs::create_directories(folder_);
  writeFile(folder_ / "a_0001.xrz", std::string(a.data.begin(), a.data.end()));
  sim::Options o;
  o.sessions = {a};
  startWith(o);
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(results()[0].Kind, app::SaveKind::Done);
  EXPECT_THAT(results()[0].Files, IsEmpty());
  EXPECT_THAT(requested(), IsEmpty());
}

// Two findings, whatever the list says of the sizes: every session is
// stored once, and the second finding's save has nothing new (which the tray
// does not announce). A folder in the way at a session's name fails that
// session at each finding; the others are saved.
TEST_F(AutoSave, TwoFindingsStoreEverySessionOnce) {
  const std::string inTheWay = std::string(kFolderInTheWay) + ".";
  for (const storedOnceCase& c : storedOnceCases()) {
    SCOPED_TRACE(c.what);
    emptyFolder(folder_);
    sim::Options o;
    o.sessions = numberedSessions(3, 3000, c.sizes);
    if (c.folderAtSecond) fs::create_directory(folder_ / "a_0002.xrz");
    startWith(o);
    const std::string notSaved = "a_0002.xrz was not saved: " + inTheWay;
    ASSERT_TRUE(waitResults(1));
    app::SaveResult first = results()[0];
    EXPECT_EQ(first.Kind, app::SaveKind::Done);
    if (c.folderAtSecond) {
      EXPECT_THAT(first.Files, ElementsAre(path("a_0001.xrz"), path("a_0003.xrz")));
      EXPECT_EQ(first.Note, "Saved 2 new sessions to " + words() + ". " + notSaved);
    } else {
      EXPECT_THAT(first.Files, ElementsAre(path("a_0001.xrz"), path("a_0002.xrz"), path("a_0003.xrz")));
      EXPECT_EQ(first.Note, "Saved 3 new sessions to " + words() + ".");
    }

    lookAgain(offNetworkSighting());
    lookAgain(foundSighting());
    ASSERT_TRUE(waitResults(2));
    app::SaveResult second = results()[1];
    EXPECT_EQ(second.Kind, app::SaveKind::Done);
    EXPECT_THAT(second.Files, IsEmpty());
    EXPECT_EQ(second.Skipped, c.folderAtSecond ? 2 : 3);
    EXPECT_EQ(second.Note, c.folderAtSecond ? notSaved : "Nothing new: every session is already in " + words() + ".");
    std::set<std::string> stored;
    for (const auto& e : fs::directory_iterator(folder_)) stored.insert(e.path().filename().string());
    EXPECT_EQ(stored, (std::set<std::string>{"a_0001.xrz", "a_0002.xrz", "a_0003.xrz"}));
    for (const sim::SessionFile& f : o.sessions) {
      if (c.folderAtSecond && f.name == "a_0002.xrz") continue;
      EXPECT_EQ(readFile(folder_ / f.name), std::string(f.data.begin(), f.data.end())) << f.name;
    }
    controllerFixture::TearDown();
    sim_->Stop();
    std::lock_guard lock(mu_);
    results_.clear();
  }
}

// A session the logger sends empty, second of four: the other three are
// saved and the one reported; it is tried once a finding, not again while
// the logger stays found.
TEST_F(AutoSave, OneBadSessionDoesNotStopTheOthers) {
  sim::Options o;
  o.sessions = numberedSessions(4, 3000);
  sendEmpty(o.sessions[1]);
  startWith(o);
  const std::string notSaved = "a_0002.xrz was not saved: The MyChron sent an empty file for a_0002.xrz.";
  ASSERT_TRUE(waitResults(1));
  app::SaveResult r = results()[0];
  EXPECT_EQ(r.Kind, app::SaveKind::Done);
  EXPECT_THAT(r.Files, ElementsAre(path("a_0001.xrz"), path("a_0003.xrz"), path("a_0004.xrz")));
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].Name, "a_0002.xrz");
  EXPECT_FALSE(r.Failures[0].Advice.empty());
  EXPECT_EQ(r.Note, "Saved 3 new sessions to " + words() + ". " + notSaved);
  for (int i : {0, 2, 3}) {
    const sim::SessionFile& f = o.sessions[static_cast<std::size_t>(i)];
    EXPECT_EQ(readFile(folder_ / f.name), std::string(f.data.begin(), f.data.end())) << f.name;
  }
  EXPECT_FALSE(fs::exists(folder_ / "a_0002.xrz"));

  // Still found, and a minute on: no second try in this finding.
  advance(61s);
  lookAgain(foundSighting());
  settle();
  EXPECT_EQ(results().size(), 1u);
  const auto asked = [&] {
    const std::vector<std::string> all = requested();
    return std::count(all.begin(), all.end(), "1:/mem/a_0002.xrz");
  };
  EXPECT_EQ(asked(), 1);

  // The next finding tries it once more, and has nothing else new.
  lookAgain(offNetworkSighting());
  lookAgain(foundSighting());
  ASSERT_TRUE(waitResults(2));
  EXPECT_THAT(results()[1].Files, IsEmpty());
  EXPECT_EQ(results()[1].Skipped, 3);
  EXPECT_EQ(results()[1].Note, notSaved);
  EXPECT_EQ(asked(), 2);
}

TEST_F(AutoSave, UntickedNothingHappens) {
  sim::Options o;
  o.sessions = {session("a_0001.xrz", 3000, 1)};
  startWith(o, false);
  lookAgain(foundSighting());
  settle();
  EXPECT_THAT(results(), IsEmpty());
  EXPECT_EQ(sim_->Seen().connections, 0);
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(AutoSave, StoppedFromTheMenuWaitsForTheNextFinding) {
  sim::SessionFile a = session("a_0001.xrz", 200000, 1);
  sim::Options o;
  o.sessions = {a};
  o.pieceSize = std::max<std::size_t>(a.data.size() / 200, 1);
  o.faults.pieceDelay = 20ms;
  startWith(o);
  ASSERT_TRUE(eventually([&] { return controller_->Logger->Snapshot().Transfer != nullptr; }, 10s));
  controller_->Stop();
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(results()[0].Kind, app::SaveKind::Failed);
  EXPECT_TRUE(results()[0].Stopped);
  EXPECT_EQ(results()[0].Note, "Save stopped: Stopped from the Ombrel Link menu.");
  // Not again a minute on, while the logger stays found.
  advance(61s);
  lookAgain(foundSighting());
  settle();
  EXPECT_EQ(results().size(), 1u);
  // The next finding saves it.
  sim_->SetFaults({});
  lookAgain(offNetworkSighting());
  lookAgain(foundSighting());
  ASSERT_TRUE(waitResults(2));
  EXPECT_THAT(results()[1].Files, ElementsAre(path("a_0001.xrz")));
}

TEST_F(AutoSave, AFailedSaveIsTriedAgainAMinuteOnWhileFound) {
  sim::Options o;
  o.sessions = {session("a_0001.xrz", 3000, 1)};
  o.faults.refuseConnections = 100;
  startWith(o);
  ASSERT_TRUE(waitResults(1));
  EXPECT_EQ(results()[0].Kind, app::SaveKind::Failed);
  EXPECT_FALSE(results()[0].Stopped);
  sim_->SetFaults({});
  advance(59s);
  lookAgain(foundSighting());
  settle();
  EXPECT_EQ(results().size(), 1u);
  advance(2s);
  controller_->Flush();
  ASSERT_TRUE(waitResults(2));
  EXPECT_EQ(results()[1].Kind, app::SaveKind::Done);
  EXPECT_THAT(results()[1].Files, ElementsAre(path("a_0001.xrz")));
}

TEST_F(AutoSave, TheSiteGetsTheLoggerAfterTheFileTheSaveIsOn) {
  // Three sessions that take about a second each.
  std::vector<sim::SessionFile> files = {session("a_0001.xrz", 60000, 1), session("a_0002.xrz", 60000, 2),
                                         session("a_0003.xrz", 60000, 3)};
  sim::Options o;
  o.sessions = files;
  o.pieceSize = std::max<std::size_t>(files[0].data.size() / 25, 1);
  o.faults.pieceDelay = 40ms;
  startWith(o);
  auto savingFirst = [&] {
    auto t = controller_->Logger->Snapshot().Transfer;
    return t && t->Name == "a_0001.xrz" && t->Received > 0;
  };
  ASSERT_TRUE(eventually(savingFirst, 10s));
  // /status shows the save's transfer, as it shows any.
  const auto port = static_cast<std::uint16_t>(controller_->Server->Port());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  response status = parse(roundTrip(port, "GET /status HTTP/1.1\r\n" + host + "\r\n"));
  EXPECT_NE(status.body.find("a_0001.xrz"), std::string::npos) << status.body;

  const auto asked = std::chrono::steady_clock::now();
  response site = parse(
      roundTrip(port, "GET /sessions/a_0003.xrz HTTP/1.1\r\n" + host + "Origin: " + kWwwOrigin + "\r\n\r\n", 60s));
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_EQ(site.code, 200) << site.statusLine << site.body;
  EXPECT_EQ(site.body, std::string(files[2].data.begin(), files[2].data.end()));
  // The site went before the rest of the save: after the file it was on.
  ASSERT_TRUE(waitResults(1));
  EXPECT_THAT(requested(),
              ElementsAre("1:/mem/a_0001.xrz", "1:/mem/a_0003.xrz", "1:/mem/a_0002.xrz", "1:/mem/a_0003.xrz"));
  // Its own file and at most the rest of the one the save was on: well
  // under the three files a whole save takes (a generous bound).
  EXPECT_LT(took, 12s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  std::printf("the site's download took %lld ms during the save\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // One result for the whole save, with every file of it.
  app::SaveResult r = results()[0];
  EXPECT_EQ(r.Kind, app::SaveKind::Done);
  EXPECT_THAT(r.Files, ElementsAre(path("a_0001.xrz"), path("a_0002.xrz"), path("a_0003.xrz")));
  EXPECT_EQ(r.Note, "Saved 3 new sessions to " + words() + ".");
  for (const sim::SessionFile& f : files) {
    EXPECT_EQ(readFile(folder_ / f.name), std::string(f.data.begin(), f.data.end())) << f.name;
  }
  settle();
  EXPECT_EQ(results().size(), 1u);
}

}  // namespace
}  // namespace ombrel::test
