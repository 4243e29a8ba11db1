#include "desktop/wifi_record.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "desktop/scratch_places.h"

namespace ombrel::desktop {
namespace {

namespace fs = std::filesystem;
using test::native;

constexpr const char* kWlan = "/org/freedesktop/NetworkManager/Devices/wlan0";

TEST(WifiRecord, ReadsBackWhatItWrote) {
  const WifiJoined j{kWlan, "MyChron5 ID 0042", "/org/freedesktop/NetworkManager/Settings/7",
                     "/org/freedesktop/NetworkManager/Settings/1", "Pit \"Wifi\" é"};
  EXPECT_EQ(WifiRecordFrom(WifiRecordText(j)), j);
  const WifiJoined noPrevious{kWlan, "AiM-MYC5-1234", "/s/7", "", ""};
  EXPECT_EQ(WifiRecordFrom(WifiRecordText(noPrevious)), noPrevious);
  for (const char* bad : {"", "[]", "{}", "not json", R"({"adapter": "", "network": "x", "connection": "/s/7",
                           "previous": "", "previousName": ""})",
                          R"({"adapter": "/d", "network": "x", "connection": "/s/7", "previous": 1,
                           "previousName": ""})"}) {
    EXPECT_FALSE(WifiRecordFrom(bad)) << bad;
  }
}

// Beside the log, made with its folder, read back by a later run, and gone
// after the way back; a link in its place is never read through.
TEST(WifiRecord, LivesBesideTheLog) {
  Places places = test::scratchPlaces("wifi-record");
  const std::string path = WifiRecordPath(places);
  EXPECT_EQ(path, native(test::scratchRoot() / "desktop-wifi-record" / "cache" / "Ombrel Link" / "wifi-joined.json"));
  EXPECT_FALSE(ReadWifiRecord(path));
  const WifiJoined j{kWlan, "AiM-MYC5-1234", "/s/7", "/s/1", "PitWifi"};
  ASSERT_TRUE(WriteWifiRecord(path, j));
  EXPECT_EQ(ReadWifiRecord(path), j);
  RemoveWifiRecord(path);
  EXPECT_FALSE(ReadWifiRecord(path));
  RemoveWifiRecord(path);  // nothing there: fine

  if (!test::kWindows) {
    const fs::path elsewhere = test::scratchRoot() / "desktop-wifi-record" / "elsewhere.json";
    test::writeFile(elsewhere, WifiRecordText(j));
    fs::create_symlink(elsewhere, path);
    EXPECT_FALSE(ReadWifiRecord(path));  // a link is never read through
  }

  places.logPath = "";
  EXPECT_EQ(WifiRecordPath(places), "");
  EXPECT_FALSE(WriteWifiRecord("", j));
}

}  // namespace
}  // namespace ombrel::desktop
