#include "link/wifi_names.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace ombrel::link {
namespace {

TEST(WifiNames, TellsTheLoggersNetworksAndTheirSerials) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> serial;
  };
  const Case cases[] = {
      {"AiM-MYC5-1234", "1234"},
      {"MyChron5 ID 5678", "5678"},
      {"AiM-MYC6-0042", "6-0042"},  // another model keeps its model in the serial
      {"AiM-MYC5-", "5-"},          // no serial after the MyChron 5's prefix: only the family matches
      {"AiM-MYC", std::nullopt},    // a prefix alone is no logger's name
      {"MyChron5 ID ", std::nullopt},
      {"aim-myc5-1234", std::nullopt},  // the logger's own spelling only
      {"PitWifi", std::nullopt},
      {"", std::nullopt},
      {" AiM-MYC5-1234", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MyChronNetworkSerial(c.name), c.serial) << c.name;
    EXPECT_EQ(IsMyChronNetwork(c.name), c.serial.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace ombrel::link
