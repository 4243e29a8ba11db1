#include "link/config.h"

#include <gtest/gtest.h>

namespace ombrel::link {
TEST(Config, DefaultsWithoutEnvironment) {
  Config c = ConfigFromEnv([](const std::string&) { return std::string(); });
  EXPECT_EQ(c.DeviceHost, "10.0.0.1");
  EXPECT_EQ(c.TCPPort, 2000);
  EXPECT_FALSE(c.Overridden);
}
}  // namespace ombrel::link
