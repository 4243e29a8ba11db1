/*
 * Pins the exact text built from fixed version numbers and release-file contents, then checks the
 * live system's description only loosely, since its value differs by machine.
 */
#include "diagnose/os_description.h"

#include <gtest/gtest.h>

namespace ombrel::diagnose {
namespace {

TEST(OSDescription, WindowsNamingRule) {
  // Builds 21999 and 22000 straddle the switch from 10 to 11; versions other than 10.0 get no
  // marketing number, even with a higher build.
  struct Case {
    std::uint32_t major, minor, build;
    const char* text;
  } cases[] = {
      {10, 0, 22000, "Windows 11 (10.0.22000)"}, {10, 0, 21999, "Windows 10 (10.0.21999)"},
      {10, 0, 22631, "Windows 11 (10.0.22631)"}, {10, 0, 19045, "Windows 10 (10.0.19045)"},
      {6, 3, 9600, "Windows (6.3.9600)"},        {6, 1, 7601, "Windows (6.1.7601)"},
      {11, 0, 30000, "Windows (11.0.30000)"},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsVersionText(c.major, c.minor, c.build), c.text);
}

TEST(OSDescription, DistributionName) {
  EXPECT_EQ(
      OSReleaseName("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
      "Debian GNU/Linux 12 (bookworm)");
  // Without PRETTY_NAME, NAME and VERSION_ID are joined by a space.
  EXPECT_EQ(OSReleaseName("NAME=Fedora\nVERSION_ID=40\n"), "Fedora 40");
  EXPECT_EQ(OSReleaseName("NAME='Arch Linux'\n"), "Arch Linux");
  EXPECT_EQ(OSReleaseName("# nothing here\n"), "");
  // The suffix from the first dash is dropped.
  EXPECT_EQ(KernelText("Linux", "6.1.0-18-amd64"), "Linux 6.1.0");
  EXPECT_EQ(KernelText("Linux", "6.8.12"), "Linux 6.8.12");
  EXPECT_EQ(KernelText("Linux", "custom"), "Linux custom");
}

TEST(OSDescription, NamesTheRunningSystem) {
  std::string text = OSDescription();
#ifdef _WIN32
  // Searching backwards from position 0 matches only a prefix.
  EXPECT_EQ(text.rfind("Windows", 0), 0u) << text;
  EXPECT_NE(text.find(" ("), std::string::npos) << text;
#else
  EXPECT_NE(text.find("Linux"), std::string::npos) << text;
#endif
}

}  // namespace
}  // namespace ombrel::diagnose
