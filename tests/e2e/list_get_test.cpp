// Runs the built ombrel-link against the in-process logger simulator on
// loopback: the `list` table and JSON, and `get` saving, skipping, naming,
// failing and being killed mid-download.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/text.h"
#include "mychron-sim/simulator.h"
#include "support/files.h"
#include "support/logger.h"
#include "support/process.h"
#include "support/timing.h"

namespace ombrel::e2e {
namespace {

namespace fs = std::filesystem;
using ombrel::sim::SessionFile;
using ombrel::test::NativePath;
using ombrel::test::readFile;

#ifdef _WIN32
// Goes between the native folder and the file name in printed(), because the program prints paths
// in the platform's own form. The tests compare its output character for character.
constexpr char kSep = '\\';
constexpr bool kWindows = true;
#else
constexpr char kSep = '/';
// Lets a test skip itself at run time where the platform lacks something it needs, while its body
// still compiles everywhere.
constexpr bool kWindows = false;
#endif

std::string siteHost() { return OMBREL_SITE_HOST; }

// Turns the simulator's bytes into a string so they compare directly with what readFile returns.
// Building from the iterator pair keeps zero bytes, which a C string would stop at.
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// With `listSize` false the logger's list gives no size for this session, so the program cannot
// tell from the list alone whether a saved file is the same one.
SessionFile file(std::string name, std::vector<std::uint8_t> data, bool listSize = true) {
  SessionFile f;
  f.name = std::move(name);
  f.data = std::move(data);
  f.listSize = listSize;
  return f;
}

// A generated session file of `size` inflated bytes, listed under `name`.
SessionFile made(const std::string& name, std::size_t size, std::uint32_t seed, bool listSize = true) {
  // The name goes to the generator as well as to the list, so one call gives both the contents and
  // the row that announces them.
  return file(name, sim::MakeSessionFile(name, size, seed), listSize);
}

// Gives each test a folder named after it and, once start() is called, an in-process logger. Every
// run() is a new process, so what carries over from one run to the next within a test is the
// folder's contents and the simulator's state. A test that never calls start() talks to
// closedPort_ instead.
class ListGet : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is kept in two spellings: unixDir_ with forward slashes is what the program is
    // given after -o, and dir_ is the native path the test itself opens. Only the parent is
    // emptied here; MyChron is not created, so a test can check that the program makes it.
    unixDir_ = test::scratchRoot().generic_string() + "/e2e-list-get/" + info->name() + "/MyChron";
    dir_ = fs::path(NativePath(unixDir_));
    test::emptyFolder(dir_.parent_path());
  }

  // Takes the options by value, so a test that passes `o` keeps its own copy to compare saved
  // files with. On a second call the new simulator starts before the assignment releases the old
  // one, which is why the tests that loop call Stop() at the end of each round.
  void start(sim::Options options) {
    sim_ = test::startSimulator(std::move(options));
    ASSERT_TRUE(sim_);
  }

  // Short waits and two attempts keep the failure tests quick, and some of them count on the
  // number: with two attempts there is one retry, hence one retry warning. The keepalive port is
  // read from the simulator, so start() has to come before the run.
  test::EnvList env() const {
    return {
        {"DURUZAV_IRIV_KEEPALIVE_PORT", std::to_string(sim_ ? sim_->KeepalivePort() : closedPort_)},
        {"DURUZAV_IRIV_TIMEOUT_MS", "3000"},
        {"DURUZAV_IRIV_RETRY_DELAY_MS", "10"},
        {"DURUZAV_IRIV_ATTEMPTS", "2"},
        {"DURUZAV_IRIV_KEEPALIVE_STALL_MS", "3000"},
    };
  }

  std::vector<std::string> args(std::vector<std::string> words) const {
    std::vector<std::string> a = {"--device", "127.0.0.1:" + std::to_string(sim_ ? sim_->TcpPort() : closedPort_)};
    a.insert(a.end(), words.begin(), words.end());
    return a;
  }

  // The 60 seconds are a backstop against a program that hangs; a test that cares checks timedOut
  // or measures the time itself.
  test::ProcessResult run(std::vector<std::string> words) const {
    return test::RunProgram(OMBREL_LINK_EXE, args(std::move(words)), env(), std::chrono::seconds(60));
  }

  // `get` into this test's folder.
  test::ProcessResult get(std::vector<std::string> names) const {
    // Wraps the names on both sides: {"all"} becomes get all -o <folder>. The parameter is a copy,
    // so the caller's list stays as it was.
    names.insert(names.begin(), "get");
    names.insert(names.end(), {"-o", unixDir_});
    return run(std::move(names));
  }

  // The path of a saved file as the program prints it.
  std::string printed(const std::string& name) const { return NativePath(unixDir_) + kSep + name; }
  std::string printedDir() const { return NativePath(unixDir_); }

  // The listed name and the file name are separate because they can differ: a_0002.xrz is saved as
  // "a_0002 (2).xrz" when other bytes already hold its name.
  std::string savedLine(const std::string& name, const std::string& size, const std::string& file) const {
    return name + ": saved " + size + " to " + printed(file) + "\n";
  }
  std::string skippedLine(const std::string& name) const {
    return name + ": already in " + printedDir() + ", skipped\n";
  }
  // One session the summary should report as failed: its listed name and the program's sentence
  // about it, full stop included.
  struct notSaved {
    std::string name, message;
  };
  // Builds the closing line of a `get` run. summary(2, 1) gives "Done: 2 saved, 1 already there.
  // Drop the ..."; the "already there" part is left out when nothing was skipped, and the failures
  // when there were none.
  static std::string summary(int saved, int skipped, const std::vector<notSaved>& failed = {}) {
    std::string already = skipped ? ", " + std::to_string(skipped) + " already there" : "";
    std::string failures;
    for (const notSaved& f : failed) {
      // Drops one final full stop, since the summary puts its own after the last failure and joins
      // several with "; ". Without this the expected text would have ".." or ".;".
      std::string message = f.message.ends_with('.') ? f.message.substr(0, f.message.size() - 1) : f.message;
      // The count is written ahead of the first failure only: two of them read ", 2 failed: a:
      // message; b: message".
      failures +=
          (failures.empty() ? ", " + std::to_string(failed.size()) + " failed: " : "; ") + f.name + ": " + message;
    }
    return "Done: " + std::to_string(saved) + " saved" + already + failures + ". Drop the .xrz files onto " +
           siteHost() + " to open them.\n";
  }

  // Names everything directly in the folder, subfolders and .part files too, so an exact
  // comparison also catches leftovers. The set sorts them, as directory order is unspecified. A
  // missing folder counts as empty, because directory_iterator would throw on it.
  std::set<std::string> files() const {
    std::set<std::string> names;
    if (!fs::exists(dir_)) return names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  // Reads the simulator's record through sim_, so it needs a start() before it. The record covers
  // all runs against that simulator, not just the last one.
  std::vector<std::string> fileRequests() const { return test::fileRequests(*sim_); }

  std::unique_ptr<sim::Simulator> sim_;
  std::uint16_t closedPort_ = 9;  // used only when a test starts no simulator
  std::string unixDir_;
  fs::path dir_;
};

// Three sessions listed out of Sequence order, with every table column.
sim::Options listedSessions() {
  sim::Options o;
  o.sessions = {
      file("a_0012.xrz", sim::MakeSessionFile("a_0012.xrz", 3000, 1)),
      file("a_0003.xrz", sim::MakeSessionFile("a_0003.xrz", 200000, 2)),
      file("endurance_0007.xrz", sim::MakeSessionFile("endurance_0007.xrz", 100, 3)),
  };
  // This text stands in for the list the simulator would make from `sessions`, so the two can
  // disagree: a_0012.xrz is listed with 1536 bytes whatever its data holds. The rows cover a
  // quoted comma, a lap count of 0 against an empty one, a missing size, and a row that is no
  // session file.
  o.rawList =
      "name,size,date,hour,nlap,nbest,best,pilota,track_name\r\n"
      "a_0012.xrz,1536,12/05/2024,10:31:07,14,9,00:48.512,Ann,\"Lonato, South\"\r\n"
      "a_0003.xrz,2500000,12/05/2024,09:02:44,0,,,,\r\n"
      "endurance_0007.xrz,,13/05/2024,,,,,,\r\n"
      "notes.txt,12,,,,,,,\r\n";
  return o;
}

TEST_F(ListGet, ListTableAndJSON) {
  start(listedSessions());
  test::ProcessResult r = run({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The order follows the number in the name (3, 7, 12), not the alphabet or the list. An empty
  // field shows as "-" while a lap count of 0 stays "0". A name wider than its column pushes the
  // rest of its row to the right instead of being cut. 2500000 / 1048576 is about 2.38, shown as
  // 2.4 MB, and 1536 bytes round to 2 KB.
  EXPECT_EQ(r.out,
            "Name          Date        Time      Laps  Best       Size\n"
            "a_0003.xrz    12/05/2024  09:02:44  0     -          2.4 MB\n"
            "endurance_0007.xrz 13/05/2024  -         -     -          -\n"
            "a_0012.xrz    12/05/2024  10:31:07  14    00:48.512  2 KB\n");

  r = run({"list", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Fields the logger left empty are absent rather than null or "", while "laps": 0 is kept, so a
  // reader can tell zero laps from an unknown count. Keys come in alphabetical order and sizes as
  // plain bytes.
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"bytes\": 2500000,\n"
            "    \"date\": \"12/05/2024\",\n"
            "    \"laps\": 0,\n"
            "    \"name\": \"a_0003.xrz\",\n"
            "    \"time\": \"09:02:44\"\n"
            "  },\n"
            "  {\n"
            "    \"date\": \"13/05/2024\",\n"
            "    \"name\": \"endurance_0007.xrz\"\n"
            "  },\n"
            "  {\n"
            "    \"bestLap\": \"00:48.512\",\n"
            "    \"bestLapNumber\": 9,\n"
            "    \"bytes\": 1536,\n"
            "    \"date\": \"12/05/2024\",\n"
            "    \"driver\": \"Ann\",\n"
            "    \"laps\": 14,\n"
            "    \"name\": \"a_0012.xrz\",\n"
            "    \"time\": \"10:31:07\",\n"
            "    \"track\": \"Lonato, South\"\n"
            "  }\n"
            "]\n");
  EXPECT_TRUE(fileRequests().empty()) << "list downloads nothing";
}

// A list whose fields carry terminal control codes: setting the title,
// clearing the screen, a C1 control. The table and the log show them
// escaped; the JSON carries them as JSON escapes.
TEST_F(ListGet, ControlCodesFromTheLoggerAreShownNotObeyed) {
  sim::Options o;
  o.sessions = {file("a_0001.xrz", sim::MakeSessionFile("a_0001.xrz", 3000, 1))};
  // The last control code is split from "31m" by ending the string literal: a hex escape takes
  // every hex digit that follows, so "\x9b31" would be read as one oversized character. C2 9B is
  // the UTF-8 form of U+009B, which some terminals obey like ESC [.
  o.rawList =
      "name,size,date,hour,best\r\n"
      "a_0001.xrz,1536,\x1b]0;pwned\x07,\x1b[2J,\xc2\x9b"
      "31m1:02\r\n"
      "notes\x1b[5m.txt,12,,,\r\n";
  start(o);
  test::ProcessResult r = run({"-v", "list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Name          Date        Time      Laps  Best       Size\n"
            "a_0001.xrz    \\x1b]0;pwned\\x07 \\x1b[2J   -     \\u009b31m1:02 2 KB\n");
  EXPECT_NE(r.err.find("skipped a row that does not name a session file: notes\\x1b[5m.txt,12"), std::string::npos)
      << r.err;
  // Looks for the raw codes in both streams, as the table goes to one and the log to the other.
  // The C1 control is searched for as its two bytes, because 9B alone can also be the tail of a
  // harmless UTF-8 character.
  for (const std::string* stream : {&r.out, &r.err}) {
    EXPECT_EQ(stream->find('\x1b'), std::string::npos) << *stream;
    EXPECT_EQ(stream->find("\xc2\x9b"), std::string::npos) << *stream;
    EXPECT_EQ(stream->find('\x07'), std::string::npos) << *stream;
  }

  r = run({"list", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"date\": \"\\u001b]0;pwned\\u0007\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"time\": \"\\u001b[2J\""), std::string::npos) << r.out;
}

TEST_F(ListGet, EmptyLogger) {
  start({});
  test::ProcessResult r = run({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "The MyChron has no sessions.\n");
  r = run({"list", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  // "ALL" in capitals counts as the word `all`. With nothing to fetch the run succeeds and prints
  // the same sentence as `list`, with no summary line.
  r = get({"ALL"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "The MyChron has no sessions.\n");
  EXPECT_TRUE(fs::is_directory(dir_)) << "the folder is made before listing";
}

TEST_F(ListGet, GetNamesThenAllThenAllAgain) {
  sim::Options o;
  o.pieceSize = 1000;
  o.sessions = {
      file("b_0010.xrk", sim::MakeSessionFile("b_0010.xrk", 50000, 7)),
      file("a_0002.xrz", sim::MakeSessionFile("a_0002.xrz", 80000, 8)),
      file("a_0001.xrz", sim::MakeSessionFile("a_0001.xrz", 1000, 9)),
  };
  // The index is the position in o.sessions, not in the output: 0 is b_0010.xrk, 1 is a_0002.xrz
  // and 2 is a_0001.xrz, while the program prints them by number.
  auto data = [&](int i) { return text(o.sessions[static_cast<std::size_t>(i)].data); };
  auto size = [&](int i) {
    return util::HumanBytes(static_cast<std::int64_t>(o.sessions[static_cast<std::size_t>(i)].data.size()));
  };
  start(o);

  // A name without extension, and one in other letter case, saved under the
  // listed name.
  test::ProcessResult r = get({"A_0002"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, savedLine("a_0002.xrz", size(1), "a_0002.xrz") + summary(1, 0));
  EXPECT_EQ(readFile(dir_ / "a_0002.xrz"), data(1));

  r = get({"all"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // a_0002.xrz is left from the run before, so this run saves two and skips one, and the skipped
  // line stands at its place in the order instead of being grouped.
  EXPECT_EQ(r.out, savedLine("a_0001.xrz", size(2), "a_0001.xrz") + skippedLine("a_0002.xrz") +
                       savedLine("b_0010.xrk", size(0), "b_0010.xrk") + summary(2, 1));
  EXPECT_EQ(readFile(dir_ / "a_0001.xrz"), data(2));
  EXPECT_EQ(readFile(dir_ / "b_0010.xrk"), data(0));
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress when standard error is no console";
  EXPECT_EQ(r.err.find("% of"), std::string::npos);

  r = get({"all"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, skippedLine("a_0001.xrz") + skippedLine("a_0002.xrz") + skippedLine("b_0010.xrk") + summary(0, 3));
  EXPECT_EQ(files(), (std::set<std::string>{"a_0001.xrz", "a_0002.xrz", "b_0010.xrk"}));

  // Named twice: the second counts as already there.
  r = get({"b_0010.xrk", "B_0010.XRK"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, skippedLine("b_0010.xrk") + skippedLine("b_0010.xrk") + summary(0, 2));
}

TEST_F(ListGet, SessionsWithoutSizeOrWithAnotherSizeAreStoredOnce) {
  sim::Options o;
  o.sessions = {
      file("a_0001.xrz", sim::MakeSessionFile("a_0001.xrz", 5000, 1), false),
      file("a_0002.xrz", sim::MakeSessionFile("a_0002.xrz", 5000, 2)),
  };
  start(o);
  fs::create_directories(dir_);
  // Nine bytes, which do not match the listed size, so the program must treat the name as taken by
  // something else. The temporary stream closes at the end of the statement, so the bytes are on
  // disk before the program starts.
  std::ofstream(dir_ / "a_0002.xrz", std::ios::binary) << "truncated";

  test::ProcessResult r = get({"all"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto size = [&](int i) {
    return util::HumanBytes(static_cast<std::int64_t>(o.sessions[static_cast<std::size_t>(i)].data.size()));
  };
  EXPECT_EQ(r.out, savedLine("a_0001.xrz", size(0), "a_0001.xrz") + savedLine("a_0002.xrz", size(1), "a_0002 (2).xrz") +
                       summary(2, 0));
  // Fetched again, as the list cannot tell, and found already saved by
  // their bytes: under the name, or as its copy.
  for (int run = 0; run < 2; ++run) {
    r = get({"all"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, skippedLine("a_0001.xrz") + skippedLine("a_0002.xrz") + summary(0, 2));
  }
  EXPECT_EQ(readFile(dir_ / "a_0001.xrz"), text(o.sessions[0].data));
  EXPECT_EQ(readFile(dir_ / "a_0002.xrz"), "truncated") << "an existing file is never overwritten";
  EXPECT_EQ(readFile(dir_ / "a_0002 (2).xrz"), text(o.sessions[1].data));
  EXPECT_EQ(files(), (std::set<std::string>{"a_0001.xrz", "a_0002.xrz", "a_0002 (2).xrz"}));
}

// `get all` twice, whatever the list says of the sizes: every session is
// stored once, and the second run has nothing new.
TEST_F(ListGet, GetAllTwiceStoresEverySessionOnce) {
  const std::string inTheWay = test::kFolderInTheWay;
  // Adds to a shared case what this test needs: whether a_0001.xrz is already there with other
  // bytes, and which names the folder should hold after both runs.
  struct Case {
    test::storedOnceCase once;
    bool otherBytesAtFirst;  // a_0001.xrz is there with other bytes
    std::set<std::string> stored;
  };
  std::vector<Case> cases;
  for (const test::storedOnceCase& once : test::storedOnceCases()) {
    cases.push_back({once, false, {"a_0001.xrz", "a_0002.xrz", "a_0003.xrz"}});
  }
  // No sizes are listed here, so the program has to compare bytes. The stranger keeps a_0001.xrz
  // and the session goes to "a_0001 (2).xrz", which the second run must recognise instead of
  // adding a "(3)".
  cases.push_back({{"other bytes under one name", test::listedSizes::None, false},
                   true,
                   {"a_0001.xrz", "a_0001 (2).xrz", "a_0002.xrz", "a_0003.xrz"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.once.what);
    // The cases share one folder, so files of the case before would be counted as already there.
    test::emptyFolder(dir_);
    sim::Options o;
    o.sessions = test::numberedSessions(3, 4000, c.once.sizes);
    start(o);
    // A folder sits where the second session should be saved, before the first run. That session
    // therefore fails in both runs, while the other two are saved and then skipped.
    if (c.once.folderAtSecond) fs::create_directory(dir_ / "a_0002.xrz");
    if (c.otherBytesAtFirst) std::ofstream(dir_ / "a_0001.xrz", std::ios::binary) << "another session";
    const std::vector<notSaved> failed =
        c.once.folderAtSecond ? std::vector<notSaved>{{"a_0002.xrz", inTheWay}} : std::vector<notSaved>{};
    const int newOnes = c.once.folderAtSecond ? 2 : 3;

    test::ProcessResult first = get({"all"});
    EXPECT_EQ(first.exitCode, c.once.folderAtSecond ? 1 : 0) << first.err;
    // Compares only the end of the first output; the second run is compared in full below.
    EXPECT_TRUE(first.out.ends_with(summary(newOnes, 0, failed))) << first.out;
    test::ProcessResult second = get({"all"});
    EXPECT_EQ(second.exitCode, c.once.folderAtSecond ? 1 : 0) << second.err;
    std::string skipped;
    for (const SessionFile& f : o.sessions) {
      if (!(c.once.folderAtSecond && f.name == "a_0002.xrz")) skipped += skippedLine(f.name);
    }
    // Nothing is new now: what the first run saved is counted as already there, and the session
    // blocked by the folder fails again, so the counts are 0 and 2 or 0 and 3.
    EXPECT_EQ(second.out, skipped + summary(0, newOnes, failed));
    if (c.once.folderAtSecond) {
      EXPECT_NE(second.err.find(inTheWay + "\n"), std::string::npos) << second.err;
    }

    EXPECT_EQ(files(), c.stored);
    for (const SessionFile& f : o.sessions) {
      const std::string at = c.otherBytesAtFirst && f.name == "a_0001.xrz" ? "a_0001 (2).xrz" : f.name;
      if (c.once.folderAtSecond && f.name == "a_0002.xrz") {
        EXPECT_TRUE(fs::is_directory(dir_ / at));
      } else {
        EXPECT_EQ(readFile(dir_ / at), text(f.data)) << at;
      }
    }
    sim_->Stop();
  }
}

TEST_F(ListGet, FailureOfOneSessionAfterTwoSavedKeepsThemAndSaysSo) {
  sim::Options o = listedSessions();
  // The list names a third session whose file the logger does not have: it
  // answers with an empty file.
  o.rawList = "name,size\r\na_0001.xrz,\r\na_0002.xrz,\r\na_0003.xrz,\r\n";
  // Two sessions against the three names in the list above. Their sizes are left blank there, so
  // the list gives no hint that the third will come empty.
  o.sessions = {
      file("a_0001.xrz", sim::MakeSessionFile("a_0001.xrz", 3000, 1)),
      file("a_0002.xrz", sim::MakeSessionFile("a_0002.xrz", 3000, 2)),
  };
  start(o);
  test::ProcessResult r = get({"all"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(files(), (std::set<std::string>{"a_0001.xrz", "a_0002.xrz"}));
  EXPECT_EQ(readFile(dir_ / "a_0002.xrz"), text(o.sessions[1].data));
  EXPECT_TRUE(r.out.ends_with(summary(2, 0, {{"a_0003.xrz", "The MyChron sent an empty file for a_0003.xrz."}})))
      << r.out;
  // Standard error carries the message followed by a blank line and advice; the summary on
  // standard output repeats the message alone.
  EXPECT_NE(r.err.find("The MyChron sent an empty file for a_0003.xrz.\n\n"), std::string::npos) << r.err;
}

// A session the logger sends empty, second of four: the other three are
// saved, the summary counts the one, and the status says it failed.
TEST_F(ListGet, OneBadSessionDoesNotStopTheOthers) {
  sim::Options o;
  o.sessions = test::numberedSessions(4, 3000);
  test::sendEmpty(o.sessions[1]);
  start(o);
  const std::vector<notSaved> failed = {{"a_0002.xrz", "The MyChron sent an empty file for a_0002.xrz."}};
  const auto size = [&](int i) {
    return util::HumanBytes(static_cast<std::int64_t>(o.sessions[static_cast<std::size_t>(i)].data.size()));
  };

  test::ProcessResult r = get({"all"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, savedLine("a_0001.xrz", size(0), "a_0001.xrz") + savedLine("a_0003.xrz", size(2), "a_0003.xrz") +
                       savedLine("a_0004.xrz", size(3), "a_0004.xrz") + summary(3, 0, failed));
  // What happened and what to do, as for any failure.
  EXPECT_NE(r.err.find("The MyChron sent an empty file for a_0002.xrz.\n\nThe MyChron answered in a way"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(files(), (std::set<std::string>{"a_0001.xrz", "a_0003.xrz", "a_0004.xrz"}));

  r = get({"all"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            skippedLine("a_0001.xrz") + skippedLine("a_0003.xrz") + skippedLine("a_0004.xrz") + summary(0, 3, failed));
  // Five requests over both runs: four in the first, then a_0002.xrz alone. The three saved
  // sessions were recognised from the list and not downloaded again.
  EXPECT_EQ(fileRequests(), (std::vector<std::string>{"1:/mem/a_0001.xrz", "1:/mem/a_0002.xrz", "1:/mem/a_0003.xrz",
                                                      "1:/mem/a_0004.xrz", "1:/mem/a_0002.xrz"}));
}

// The link itself failing (the logger drops the connection in the second
// file and hangs up on every new one) still ends the run: what was saved
// stays, and no summary follows.
TEST_F(ListGet, ALinkFailureEndsTheRunWithoutASummary) {
  sim::Options o;
  o.pieceSize = 1000;
  o.sessions = {made("a_0001.xrz", 500, 1), made("a_0002.xrz", 200000, 2), made("a_0003.xrz", 500, 3)};
  // The logger goes away once the second file is asked for.
  auto sim = std::make_shared<std::atomic<sim::Simulator*>>(nullptr);
  // The callback has to be in the options before the simulator exists, so it reaches it through a
  // shared pointer that is filled in after start(); until then it does nothing. The pointer is
  // atomic because log lines arrive on another thread while this one waits in get().
  o.log = [sim](const std::string& line) {
    if (line.find("1:/mem/a_0002.xrz asked for") == std::string::npos || !sim->load()) return;
    sim::Faults gone;
    gone.dropAfterPieces = 1;
    // Far more refusals than the two attempts the program gets, so no retry can succeed and the
    // failure is the link's, not one session's.
    gone.refuseConnections = 1000;
    sim->load()->SetFaults(gone);
  };
  start(o);
  sim->store(sim_.get());
  test::ProcessResult r = get({"all"});
  // Disarms the callback once the program has ended, so later log lines leave the simulator alone.
  sim->store(nullptr);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, savedLine("a_0001.xrz", util::HumanBytes(static_cast<std::int64_t>(o.sessions[0].data.size())),
                             "a_0001.xrz"));
  EXPECT_NE(r.err.find("The MyChron's Wi-Fi stopped answering"), std::string::npos) << r.err;
  EXPECT_EQ(files(), std::set<std::string>{"a_0001.xrz"});
  const std::vector<std::string> asked = fileRequests();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "1:/mem/a_0003.xrz"), 0) << "nothing after the failure";
}

TEST_F(ListGet, UnknownNameFailsBeforeAnyDownload) {
  start(listedSessions());
  // Two ways to name a missing session: after one that exists, which must not be fetched first,
  // and `all` beside another name, where it is taken as a session name and completed to all.xrz.
  for (std::vector<std::string> names :
       {std::vector<std::string>{"a_0003", "nope"}, std::vector<std::string>{"all", "a_0003"}}) {
    test::ProcessResult r = get(names);
    std::string completed = names[1] == "nope" ? "nope.xrz" : "all.xrz";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(
        r.err.find("The MyChron has no session called " + completed + ". `ombrel-link list` shows what it has.\n"),
        std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(fileRequests().empty());
  EXPECT_TRUE(files().empty());
}

TEST_F(ListGet, NonZlibWarningOnlyForXrz) {
  sim::Options o;
  // The same plain text under both extensions, so the name alone decides whether the warning
  // appears. The bytes it quotes, 50 4c 41 49, are the letters P, L, A and I.
  o.sessions = {
      file("n_0001.xrz", {'P', 'L', 'A', 'I', 'N', ' ', 't', 'e', 'x', 't'}),
      file("n_0002.xrk", {'P', 'L', 'A', 'I', 'N', ' ', 't', 'e', 'x', 't'}),
  };
  start(o);
  test::ProcessResult r = get({"all"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("[get] WARNING: n_0001.xrz does not start like a compressed AiM session (50 4c 41 49 ...). "
                       "Saved anyway; run `ombrel-link diagnose` and send the report.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("n_0002.xrk does not start"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir_ / "n_0001.xrz"), "PLAIN text");
  EXPECT_EQ(readFile(dir_ / "n_0002.xrk"), "PLAIN text");
}

TEST_F(ListGet, ANameTooLongForTheRequestIsSaidPlainlyAndNeverAskedFor) {
  sim::Options o;
  o.sessions = {
      file("a_0001.xrz", sim::MakeSessionFile("a_0001.xrz", 3000, 1)),
      file("endurance_race_sunday_0002.xrz", sim::MakeSessionFile("endurance_race_sunday_0002.xrz", 3000, 2)),
  };
  start(o);
  test::ProcessResult r = run({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("endurance_race_sunday_0002.xrz "), std::string::npos) << r.out;

  r = get({"all"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, savedLine("a_0001.xrz", util::HumanBytes(static_cast<std::int64_t>(o.sessions[0].data.size())),
                             "a_0001.xrz") +
                       summary(1, 0,
                               {{"endurance_race_sunday_0002.xrz",
                                 "The name endurance_race_sunday_0002.xrz is too long for the MyChron's file request: "
                                 "it carries names of up to 24 characters, and this one has 30."}}));
  EXPECT_NE(r.err.find("The name endurance_race_sunday_0002.xrz is too long for the MyChron's file request: it "
                       "carries names of up to 24 characters, and this one has 30.\n\nSessions with shorter names "
                       "can still be downloaded; this one has to be copied off the logger another way.\n"),
            std::string::npos)
      << r.err;
  // The long name was turned down before anything was sent: the logger saw one request, although
  // the list held two sessions.
  EXPECT_EQ(fileRequests(), std::vector<std::string>{"1:/mem/a_0001.xrz"});
  EXPECT_EQ(files(), std::set<std::string>{"a_0001.xrz"});
}

TEST_F(ListGet, ALoggerStuckAtByteZeroEndsWithAWrongOffsetWithinTheAttempts) {
  sim::Options o;
  o.pieceSize = 1000;
  // The logger goes back to its first byte at every acknowledgement. After one piece of 1000 bytes
  // the program asks for byte 1000 and gets byte 0 again, which is the mismatch the message names.
  o.faults.restartEveryAck = true;
  o.sessions = {file("a_0001.xrz", sim::MakeSessionFile("a_0001.xrz", 20000, 1))};
  start(o);
  auto started = std::chrono::steady_clock::now();
  test::ProcessResult r = get({"a_0001"});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("The MyChron sent data for byte 0 when byte 1000 was asked for.\n\nThe MyChron answered in a "
                       "way this helper does not recognise."),
            std::string::npos)
      << r.err;
  // Two attempts: one retry warning and one restart warning, not thousands.
  std::size_t warnings = 0;
  // Each search begins one past the last hit, so every occurrence counts once. A program that
  // restarted without limit would show up here as a large number, even if it ended in time.
  for (std::size_t at = r.err.find("WARNING"); at != std::string::npos; at = r.err.find("WARNING", at + 1)) ++warnings;
  EXPECT_EQ(warnings, 2u) << r.err;
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_TRUE(files().empty());
}

TEST_F(ListGet, OnATerminalEveryLogLineStartsALineOfItsOwn) {
  if (kWindows) GTEST_SKIP() << "pseudo-terminals are a POSIX facility";
  // A drop in the middle of the first session puts a retry warning and a
  // resume line inside its progress; each download ends with its own log line.
  sim::Options o;
  o.pieceSize = 4096;
  // The contents are raw filler, not a generated compressed file, so the sizes sent are exactly
  // those below: 60000 falls inside the first file's 150000 bytes.
  o.faults.dropAfterBytes = 60000;
  o.sessions = {
      file("a_0001.xrz", std::vector<std::uint8_t>(150000, 0x78)),
      file("a_0002.xrz", std::vector<std::uint8_t>(30000, 0x78)),
  };
  start(o);
  // The terminal takes both output streams, so r.out holds progress, log lines and results in the
  // order they were written. Only so can the test see one land on another's line.
  test::ProcessResult r = test::RunOnTerminal(OMBREL_LINK_EXE, args({"get", "all", "-o", unixDir_}), env());
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  const std::string& t = r.out;
  ASSERT_NE(t.find("\ra_0001.xrz: 100% of "), std::string::npos) << "progress is shown on a terminal:\n" << t;

  // Matches the time stamp and opening bracket of a log line, such as "10:31:07.250 [".
  const std::regex stamp("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[");
  int logLines = 0;
  for (auto it = std::sregex_iterator(t.begin(), t.end(), stamp); it != std::sregex_iterator(); ++it) {
    auto at = static_cast<std::size_t>(it->position());
    ++logLines;
    // Progress is redrawn with a carriage return and no newline, so a log line written straight
    // after it would have something other than '\n' before it.
    EXPECT_TRUE(at == 0 || t[at - 1] == '\n') << "a log line shares a line at byte " << at << ":\n" << t;
  }
  EXPECT_GE(logLines, 5) << t;  // the list, the retry, the resume, two downloads
  for (const char* line : {"a_0001.xrz: saved ", "a_0002.xrz: saved ", "Done: 2 saved"}) {
    auto at = t.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(t[at - 1], '\n') << line << ":\n" << t;
  }
  // The progress line is drawn again below the warning that interrupted it.
  auto warning = t.find("WARNING: Downloading a_0001.xrz failed");
  ASSERT_NE(warning, std::string::npos) << t;
  auto lineEnd = t.find('\n', warning);
  ASSERT_NE(lineEnd, std::string::npos);
  // Twelve characters: the carriage return, the ten of a_0001.xrz and the colon.
  EXPECT_EQ(t.compare(lineEnd + 1, 12, "\ra_0001.xrz:"), 0) << t.substr(warning, 200);
}

TEST_F(ListGet, UsageAndFolderFailures) {
  test::ProcessResult r = run({"get"});
  // Status 2 marks a wrong command line; failures while doing the work give 1, as below.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "Which session? For example: ombrel-link get a_0012.xrz, or ombrel-link get all\n");

  fs::create_directories(dir_.parent_path());
  // A plain file takes the folder's path, so the folder cannot be made. The parent must exist
  // first, as ofstream creates no folders.
  std::ofstream(dir_, std::ios::binary) << "a file where the folder should be";
  r = get({"all"});
  EXPECT_EQ(r.exitCode, 1);
  // rfind from position 0 tests for a prefix. What follows is the system's own reason, whose
  // wording differs by platform. No simulator runs in this test, so the message also shows that
  // the folder is tried before the logger.
  EXPECT_EQ(r.err.rfind("Could not create " + printedDir() + ": ", 0), 0u) << r.err;
}

TEST_F(ListGet, UnreachableLoggerReportsMessageAndAdvice) {
  // Without start(), args() and env() fall back to closedPort_ on loopback, where the program is
  // expected to find no logger.
  test::ProcessResult r = run({"list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The message, a blank line and the advice.
  EXPECT_NE(r.err.find(".\n\n"), std::string::npos) << r.err;
}

// The logger goes quiet part of the way into the file (early, then later),
// so the kill lands mid-download however busy the machine is. Each kill gets
// a logger of its own: under Wine a killed program's connection can stay
// open for a while, and the logger takes one connection at a time.
TEST_F(ListGet, KilledMidDownloadNeverLeavesAPartialFileUnderItsName) {
  // With pieces of 512 bytes the kills come after about 2560 and 17920 bytes.
  for (std::size_t quietAfter : {5u, 35u}) {
    sim::Options o;
    o.pieceSize = 512;
    o.sessions = {file("a_0001.xrz", sim::MakeSessionFile("a_0001.xrz", 200000, 1))};
    o.faults.stallAfterPieces = quietAfter;
    // A retry stalls as well, so the download cannot finish between the stall being seen and the
    // kill.
    o.faults.stallEveryTime = true;
    start(o);
    const std::string full = text(o.sessions[0].data);
    // Checks the compressed size, which the generator decides: it must exceed 20480 bytes so that
    // a stall after 35 pieces still lies inside the file.
    ASSERT_GT(full.size(), 40u * 512) << "enough pieces for the kill to land mid-download";
    auto program = test::StartProgram(OMBREL_LINK_EXE, args({"get", "all", "-o", unixDir_}), env());
    ASSERT_TRUE(program->Started()) << program->Err();
    // Waits for the simulator to report the stall instead of sleeping for a fixed time, so the
    // program is known to have an unfinished download when it is killed.
    ASSERT_TRUE(test::eventually([&] { return sim_->Seen().stalls > 0; }, std::chrono::seconds(20))) << program->Err();
    program->Kill();
    program->Wait();
    for (const std::string& f : files()) {
      // An unfinished .part file may stay behind after a kill; a file under any other name must be
      // complete.
      if (f.ends_with(".part")) continue;
      EXPECT_EQ(readFile(dir_ / f), full) << f << " after a kill once " << quietAfter << " pieces had come";
    }
    EXPECT_FALSE(fs::exists(dir_ / "a_0001.xrz")) << "after a kill once " << quietAfter << " pieces had come";
    sim_->Stop();
  }
}

}  // namespace
}  // namespace ombrel::e2e
