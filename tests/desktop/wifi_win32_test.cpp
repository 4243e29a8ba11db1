// Windows' Wi-Fi control for real, against the stand-in wlanapi.dll that the
// test set-up puts into the Wine prefix's system folder
// (desktop/peers/wlanapi.cpp): each test writes the stand-in's scenario and
// reads back what the program asked of it (support/wlan_scenario.h). Wine's
// own wlanapi.dll (and none at all) is tried in a child process started with
// WINEDLLOVERRIDES.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/wifi.h"
#include "desktop/wifi_wlan.h"
#include "support/env.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/wlan_scenario.h"
#include "util/utf16.h"

namespace ombrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::WifiFailure;
using desktop::WifiJoined;
using desktop::WifiNetwork;
using desktop::WifiTrouble;

// The scenario lines below spell this name out, so the two must change together.
constexpr const char* kLogger = "AiM-MYC5-1234";
// Well formed, but the id of no network interface, so no address can ever be found for it.
constexpr const char* kNoSuchAdapter = "{00000000-0000-0000-0000-0000000000A1}";

// A scenario for the stand-in, named in OMBREL_WLAN_SCENARIO while it lives.
class scenario : public wlanScenario {
 public:
  // The base part is complete before this body runs, so Variable() can already give the name and
  // value to set.
  scenario(const std::string& name, const std::vector<std::string>& lines) : wlanScenario(name, lines) {
    PutEnv(Variable().first, Variable().second);
  }
  // Runs before the base part is destroyed. The variable is removed, not put back to an earlier
  // value, so only one scenario may live at a time.
  ~scenario() { PutEnv(Variable().first, std::nullopt); }
};

class WindowsWifi : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter_ = LoopbackAdapter();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // adapter id.
    ASSERT_FALSE(adapter_.empty()) << "no adapter holds 127.0.0.1";
  }
  // Matches the scenario line "network|AiM-MYC5-1234|82|open". A test that needs a secured network
  // changes its own copy.
  WifiNetwork logger() const { return {kLogger, 82, false, adapter_}; }

  std::string adapter_;
};

// HomeNet is reported twice, at 40 and at 64, and must appear once with the stronger signal. The
// network without a name is left out although its signal of 90 is the strongest.
TEST_F(WindowsWifi, LooksAtTheLoggerAndTheHomeNetwork) {
  scenario s("look",
             {"adapter|" + adapter_ + "|Stand-in Wi-Fi", "on|HomeNet|HomeNet profile", "network|HomeNet|40|secured",
              "network|AiM-MYC5-1234|82|open", "network|HomeNet|64|secured", "network||90|secured"});
  auto wifi = desktop::NewSystemWifi();
  auto view = wifi->Look();
  ASSERT_TRUE(view.has_value()) << view.error().Message;
  // Fatal, because the lines below index the first adapter.
  ASSERT_EQ(view->Adapters.size(), 1u);
  EXPECT_EQ(view->Adapters[0].Id, adapter_);
  EXPECT_FALSE(view->Adapters[0].Name.empty());
  // The network's name and the name of its saved profile differ on purpose: Back reconnects by
  // profile, and a mix-up would go unseen if both were the same.
  EXPECT_EQ(view->Adapters[0].Network, "HomeNet");
  EXPECT_EQ(view->Adapters[0].Connection, "HomeNet profile");
  const std::vector<WifiNetwork> want = {{kLogger, 82, false, adapter_}, {"HomeNet", 64, true, adapter_}};
  EXPECT_EQ(view->InRange, want);
  EXPECT_FALSE(view->Partial.has_value());
  EXPECT_TRUE(wifi->RequestScan().has_value());
  // Exactly one, from RequestScan: Look by itself does not start a scan.
  EXPECT_EQ(s.Calls("scan").size(), 1u);
}

// The whole way there and back: Join remembers the profile the PC was on, connects with a
// temporary profile, and hands out a record from which Back finds the way home.
TEST_F(WindowsWifi, JoinsTheLoggerWithoutSavingAndGoesBack) {
  scenario s("join", {"adapter|" + adapter_ + "|Stand-in Wi-Fi", "on|HomeNet|HomeNet profile",
                      "network|AiM-MYC5-1234|82|open", "network|HomeNet|64|secured"});
  auto wifi = desktop::NewSystemWifi();
  auto joined = wifi->Join(logger(), std::nullopt, 5s);
  ASSERT_TRUE(joined.has_value()) << joined.error().Message;
  // The temporary profile carries the network's own name, so network and connection are equal
  // here. The last two values are the profile to return to and the name of its network.
  EXPECT_EQ(*joined, (WifiJoined{adapter_, kLogger, kLogger, "HomeNet profile", "HomeNet"}));
  const auto connects = s.Calls("connect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_NE(connects[0].find("connect temporary ssid=AiM-MYC5-1234 key=none"), std::string::npos) << connects[0];
  // In manual mode Windows does not join the logger again of its own accord.
  EXPECT_NE(connects[0].find("<connectionMode>manual</connectionMode>"), std::string::npos);
  EXPECT_NE(connects[0].find("<authentication>open</authentication>"), std::string::npos);
  EXPECT_EQ(wifi->Look()->Adapters[0].Network, kLogger);

  auto back = wifi->Back(*joined);
  ASSERT_TRUE(back.has_value()) << back.error().Message;
  // True means that Back changed something; false, further down, that there was nothing to undo.
  EXPECT_TRUE(*back);
  EXPECT_EQ(s.Calls("connect").back(), "connect profile HomeNet profile");
  EXPECT_EQ(wifi->Look()->Adapters[0].Network, "HomeNet");
  // On the home network now: a second Back touches nothing.
  EXPECT_EQ(wifi->Back(*joined), false);
  // One connect for the join and one for the way back. Going home needs no separate disconnect.
  EXPECT_EQ(s.Calls("connect").size(), 2u);
  EXPECT_TRUE(s.Calls("disconnect").empty());
}

// The record is made by hand, as if from an earlier join. The PC is now on Bakery and not on the
// logger, so Back must leave that choice alone.
TEST_F(WindowsWifi, BackTouchesNothingOnceTheRacerHasMovedOn) {
  scenario s("moved", {"adapter|" + adapter_ + "|Stand-in Wi-Fi", "on|Bakery|Bakery"});
  auto wifi = desktop::NewSystemWifi();
  EXPECT_EQ(wifi->Back({adapter_, kLogger, kLogger, "HomeNet profile", "HomeNet"}), false);
  EXPECT_TRUE(s.Calls("connect").empty());
  EXPECT_TRUE(s.Calls("disconnect").empty());
}

// Without an "on" line the PC starts on no network. Previous stays empty, and that tells Back to
// disconnect instead of connecting to a profile.
TEST_F(WindowsWifi, BackLeavesWhenThereWasNoNetworkBefore) {
  scenario s("alone", {"adapter|" + adapter_ + "|Stand-in Wi-Fi", "network|AiM-MYC5-1234|82|open"});
  auto wifi = desktop::NewSystemWifi();
  auto joined = wifi->Join(logger(), std::nullopt, 5s);
  ASSERT_TRUE(joined.has_value()) << joined.error().Message;
  EXPECT_EQ(joined->Previous, "");
  EXPECT_EQ(wifi->Back(*joined), true);
  EXPECT_EQ(s.Calls("disconnect").size(), 1u);
  // The join's own connect; Back added none.
  EXPECT_EQ(s.Calls("connect").size(), 1u);
}

TEST_F(WindowsWifi, WrongPasswordThenTheRightOne) {
  const std::string wrong = "not-the-key-42";
  const std::string right = "pit&<lane>\"2027";
  scenario s("password", {"adapter|" + adapter_ + "|Stand-in Wi-Fi", "on|HomeNet|HomeNet profile",
                          "network|AiM-MYC5-1234|82|secured", "key|AiM-MYC5-1234|" + right});
  logCapture log;
  auto wifi = desktop::NewSystemWifi();
  WifiNetwork secured = logger();
  secured.Secured = true;

  auto first = wifi->Join(secured, wrong, 5s);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(
      first.error(),
      (WifiFailure{WifiTrouble::WrongPassword,
                   "AiM-MYC5-1234 did not take the password: type it again, exactly as it is set on the logger."}));
  // Put back on the home network, so that the second try starts from there.
  EXPECT_EQ(s.Calls("connect").back(), "connect profile HomeNet profile");

  auto second = wifi->Join(secured, right, 5s);
  ASSERT_TRUE(second.has_value()) << second.error().Message;
  EXPECT_EQ(second->Previous, "HomeNet profile");
  // The longer prefix leaves out the connect that put the PC back on HomeNet between the two
  // tries.
  const auto temporary = s.Calls("connect temporary");
  ASSERT_EQ(temporary.size(), 2u);
  EXPECT_NE(temporary[0].find("key=differs"), std::string::npos);
  EXPECT_NE(temporary[1].find("key=matches"), std::string::npos);
  EXPECT_NE(temporary[1].find("<authentication>WPA2PSK</authentication>"), std::string::npos);
  EXPECT_NE(temporary[1].find("<keyMaterial>***</keyMaterial>"), std::string::npos);
  // Neither key may show up in the log, the record or the message. The third string is the start
  // of the right key as it looks once escaped for XML, which a search for the plain key would
  // miss.
  for (const std::string& key : {wrong, right, std::string("pit&amp;")}) {
    EXPECT_FALSE(log.has(key)) << log.text();
    EXPECT_EQ(s.Record().find(key), std::string::npos);
    EXPECT_EQ(first.error().Message.find(key), std::string::npos);
  }
  EXPECT_TRUE(log.has("joining AiM-MYC5-1234 (secured)"));
}

// Five characters are too few for a key, so Join answers before it connects and the network the PC
// is on is not disturbed.
TEST_F(WindowsWifi, KeyThatCannotBeOneIsNeverSent) {
  scenario s("short-key", {"adapter|" + adapter_ + "|Stand-in Wi-Fi", "network|AiM-MYC5-1234|82|secured"});
  auto wifi = desktop::NewSystemWifi();
  auto joined = wifi->Join(logger(), std::string("short"), 5s);
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(), desktop::wlanKeyRefused(kLogger));
  EXPECT_TRUE(s.Calls("connect").empty());
}

TEST_F(WindowsWifi, JoinThatNeverCompletesTimesOutAndPutsThePcBack) {
  scenario s("never", {"adapter|" + adapter_ + "|Stand-in Wi-Fi", "on|HomeNet|HomeNet profile",
                       "network|AiM-MYC5-1234|82|open", "join|AiM-MYC5-1234|never"});
  auto wifi = desktop::NewSystemWifi();
  // The steady clock, so that a change of the system time cannot upset the measurement.
  const auto start = std::chrono::steady_clock::now();
  auto joined = wifi->Join(logger(), std::nullopt, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(joined.has_value());
  // The wait of 300 ms is told as 1 s: parts of a second are rounded up, so the message never says
  // 0 s.
  EXPECT_EQ(joined.error(),
            (WifiFailure{WifiTrouble::TimedOut,
                         "This PC did not get on AiM-MYC5-1234 within 1 s: move closer to the logger, check that its "
                         "Wi-Fi is on (Menu > Wi-Fi: AUTO or ON), and try again."}));
  // The lower bound shows that the time given was really waited out; the upper one is wide, to
  // allow for a slow machine.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);
  // The unfinished join is dropped, and the PC ends up on the profile it had before.
  EXPECT_EQ(s.Calls("disconnect").size(), 1u);
  EXPECT_EQ(s.Calls("connect").back(), "connect profile HomeNet profile");
}

TEST_F(WindowsWifi, JoinWithoutAnAddressTimesOut) {
  // Joined, but the interface is no adapter that holds an address.
  scenario s("no-address",
             {std::string("adapter|") + kNoSuchAdapter + "|Stand-in Wi-Fi", "network|AiM-MYC5-1234|82|open"});
  auto wifi = desktop::NewSystemWifi();
  // The scenario and the network name the same adapter, so the join gets as far as waiting for an
  // address, and that wait is what runs out.
  auto joined = wifi->Join({kLogger, 82, false, kNoSuchAdapter}, std::nullopt, 500ms);
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().Kind, WifiTrouble::TimedOut);
  // The half-finished join is undone; with no network before it, leaving is all there is to do.
  EXPECT_EQ(s.Calls("disconnect").size(), 1u);
}

// The scenario's number is read as hexadecimal: fail:28002 comes back as 0x28002 in the message.
// The 5 s are not used up, since a reported failure gives Failed and not TimedOut.
TEST_F(WindowsWifi, FailedJoinSaysWhy) {
  scenario s("fail", {"adapter|" + adapter_ + "|Stand-in Wi-Fi", "network|AiM-MYC5-1234|82|open",
                      "join|AiM-MYC5-1234|fail:28002"});
  auto wifi = desktop::NewSystemWifi();
  auto joined = wifi->Join(logger(), std::nullopt, 5s);
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error(),
            (WifiFailure{WifiTrouble::Failed,
                         "This PC could not join AiM-MYC5-1234 (stand-in reason 0x28002): move closer to the logger, "
                         "check that its Wi-Fi is on (Menu > Wi-Fi: AUTO or ON), and try again."}));
}

TEST_F(WindowsWifi, LocationOffStillJoinsANetworkKnownByName) {
  scenario s("location", {"adapter|" + adapter_ + "|Stand-in Wi-Fi", "on|HomeNet|HomeNet profile",
                          "network|AiM-MYC5-1234|82|open", "location|denied"});
  auto wifi = desktop::NewSystemWifi();
  auto view = wifi->Look();
  ASSERT_TRUE(view.has_value()) << view.error().Message;
  // Look succeeds even so: what could be read is returned, and Partial says what is lacking and
  // how to get it.
  ASSERT_TRUE(view->Partial.has_value());
  EXPECT_EQ(*view->Partial,
            (WifiFailure{WifiTrouble::LocationOff,
                         "Windows shows Ombrel Link the Wi-Fi networks in range, and the one this PC is on, only while "
                         "desktop apps may use Location: switch it on in Settings > Privacy & security > Location, "
                         "\"Let desktop apps access your location\"."}));
  EXPECT_TRUE(view->InRange.empty());
  ASSERT_EQ(view->Adapters.size(), 1u);
  // Unknown, although the scenario has the PC on HomeNet.
  EXPECT_EQ(view->Adapters[0].Network, std::nullopt);
  EXPECT_EQ(wifi->RequestScan().error().Kind, WifiTrouble::LocationOff);

  // Neither signal nor adapter is given, as for a name that did not come from a look at the
  // networks in range. Join has to pick the adapter itself.
  auto joined = wifi->Join({kLogger, 0, false, ""}, std::nullopt, 5s);
  ASSERT_TRUE(joined.has_value()) << joined.error().Message;
  EXPECT_EQ(joined->Adapter, adapter_);
  // Empty because the current network could not be read, not because there was none. Back
  // therefore must not take it as a reason to disconnect.
  EXPECT_EQ(joined->Previous, "");
  EXPECT_EQ(s.Calls("connect temporary").size(), 1u);
  // Where the PC is cannot be read: going back says why instead of guessing.
  EXPECT_EQ(wifi->Back(*joined).error().Kind, WifiTrouble::LocationOff);
}

// Look and Join give the same error, whether the join names an adapter or leaves the choice open,
// and nothing is sent.
TEST_F(WindowsWifi, NoAdapterMeansNoJoin) {
  scenario s("no-adapter", {"network|AiM-MYC5-1234|82|open"});
  auto wifi = desktop::NewSystemWifi();
  EXPECT_EQ(wifi->Look().error(), desktop::wlanNoAdapter());
  EXPECT_EQ(wifi->Join(logger(), std::nullopt, 1s).error(), desktop::wlanNoAdapter());
  EXPECT_EQ(wifi->Join({kLogger, 0, false, ""}, std::nullopt, 1s).error(), desktop::wlanNoAdapter());
  EXPECT_TRUE(s.Calls("connect").empty());
}

// In a child process: every call of the seam, one line each in the file
// OMBREL_WIFI_CHILD names.
TEST(WindowsWifiChild, EveryCall) {
  // In a normal run the variable is not set and the test skips itself; only childCalls sets it.
  std::optional<std::string> out = GetEnv("OMBREL_WIFI_CHILD");
  if (!out) GTEST_SKIP() << "only runs as a child of the Wi-Fi tests";
  auto wifi = desktop::NewSystemWifi();
  std::string lines;
  // Writes "<call> ok" or "<call> <kind> <message>". The kind is written as a number, which the
  // parent compares with its own WifiTrouble values.
  auto say = [&](const char* call, const std::optional<WifiFailure>& f) {
    lines += std::string(call) + " " + (f ? std::to_string(static_cast<int>(f->Kind)) + " " + f->Message : "ok") + "\n";
  };
  auto view = wifi->Look();
  say("look", view ? std::nullopt : std::optional(view.error()));
  // An extra line only when Look succeeds, so the parent can tell from the number of lines that it
  // did not.
  if (view) lines += "offered " + std::to_string(view->InRange.size()) + "\n";
  auto scan = wifi->RequestScan();
  say("scan", scan ? std::nullopt : std::optional(scan.error()));
  auto joined = wifi->Join({kLogger, 82, false, ""}, std::nullopt, 1s);
  say("join", joined ? std::nullopt : std::optional(joined.error()));
  // Uses a record made by hand, so that Back is called even when the join above failed.
  auto back = wifi->Back({"{00000000-0000-0000-0000-000000000000}", kLogger, kLogger, "", ""});
  say("back", back ? std::nullopt : std::optional(back.error()));
  writeFile(*out, lines);
  // Leaves at once, without destructors or gtest's summary. Exit code 0 says only that every call
  // returned; the results are in the file written just before.
  std::_Exit(0);
}

// Runs the child above with Wine's own wlanapi.dll ("builtin"), or with none
// at all (""): through Wine's load order for one program, set in the test
// prefix's registry for a copy of this program under a name of its own (the
// load order Wine reads from WINEDLLOVERRIDES is the one it started with).
std::string childCalls(const std::string& name, const std::wstring& loadOrder) {
  const fs::path dir = emptyFolder(scratch("wifi-child-" + name));
  const fs::path out = dir / "calls.txt";
  const std::string program = "wifi-" + name + ".exe";
  std::error_code ec;
  fs::copy_file(CurrentProgram(), dir / program, ec);
  // EXPECT and not ASSERT throughout: a fatal assertion returns without a value, which a function
  // that returns a string cannot do.
  EXPECT_FALSE(ec) << ec.message();
  const std::wstring key = L"Software\\Wine\\AppDefaults\\" + util::Widen(program) + L"\\DllOverrides";
  HKEY h = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the closing null character, so an empty load order is still
  // stored as one wchar_t.
  EXPECT_EQ(RegSetValueExW(h, L"wlanapi", 0, REG_SZ, reinterpret_cast<const BYTE*>(loadOrder.c_str()),
                           static_cast<DWORD>((loadOrder.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(h);
  scenario s("scenario-of-" + name,
             {"adapter|{00000000-0000-0000-0000-0000000000B2}|Stand-in Wi-Fi", "network|AiM-MYC5-1234|82|open"});
  ProcessResult r = RunProgram((dir / program).string(), {"--gtest_filter=WindowsWifiChild.EveryCall"},
                               {{"OMBREL_WIFI_CHILD", out.string()}}, 60s);
  // Removes the program's whole key with DllOverrides below it. It comes before the checks and
  // also after a failed child, so no override stays behind in the prefix.
  RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Wine\\AppDefaults\\" + util::Widen(program)).c_str());
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The stand-in was not the one loaded.
  EXPECT_EQ(s.Record(), "");
  // A child that wrote nothing gives "", which neither caller accepts.
  return fs::exists(out) ? readFile(out) : "";
}

// Wine's own library may report no adapter or no service, so both are accepted; a call that
// succeeds is not, except Back, which may have nothing to undo.
TEST(WindowsWifiOthers, WinesOwnWlanapiOffersNothingAndNeverConnects) {
  const std::string calls = childCalls("wine", L"builtin");
  const std::string noAdapter = std::to_string(static_cast<int>(WifiTrouble::NoAdapter));
  const std::string noService = std::to_string(static_cast<int>(WifiTrouble::NoService));
  std::istringstream in(calls);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    if (line.rfind("back", 0) == 0) {
      EXPECT_TRUE(line == "back ok" || line.rfind("back " + noService, 0) == 0) << line;
    } else {
      // Takes the single character after the first space, so it relies on both kinds being one
      // digit. For "ok" it yields "o", which matches neither.
      const std::string kind = line.substr(line.find(' ') + 1, 1);
      EXPECT_TRUE(kind == noAdapter || kind == noService) << line;
    }
  }
  // One line each for look, scan, join and back. A Look that succeeded would add "offered" as a
  // fifth, and a child that stopped early would leave fewer.
  EXPECT_EQ(lines, 4) << calls;
}

TEST(WindowsWifiOthers, WithoutWlanapiEveryCallSaysNoService) {
  // Without the library every call fails the same way, so one kind and text serve for all four
  // lines and the output can be compared whole.
  const std::string n = std::to_string(static_cast<int>(WifiTrouble::NoService)) + " " + desktop::wlanMissingText();
  EXPECT_EQ(childCalls("none", L""), "look " + n + "\nscan " + n + "\njoin " + n + "\nback " + n + "\n");
}

}  // namespace
}  // namespace ombrel::test

#endif  // _WIN32
