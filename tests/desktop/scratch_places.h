// Places for the desktop-service tests: every file under a scratch folder of
// the test's own, and on Windows registry keys and a mutex name of its own,
// so that no test touches the user's real files, entries or running copy.
#pragma once

#include <filesystem>
#include <string>

#include "desktop/desktop.h"
#include "support/files.h"
#include "support/process.h"

namespace ombrel::test {

#ifdef _WIN32
inline constexpr bool kWindows = true;
inline constexpr const char* kProgramName = "Ombrel Link.exe";
#else
inline constexpr bool kWindows = false;
inline constexpr const char* kProgramName = "ombrel-link";
#endif

// The path as the services under test see it: "Z:\..." with backslashes
// under Wine.
inline std::string native(const std::filesystem::path& p) {
  std::string out = NativePath(p.generic_string());
  if (kWindows) {
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
  }
  return out;
}

// Where a test's registry keys live, under HKEY_CURRENT_USER.
inline std::string testKey(const std::string& name) { return "Software\\OmbrelLinkTests\\" + name; }

// A fresh scratch folder `desktop-<name>` with an empty program file in its
// "bin" folder, and places that point into it.
inline desktop::Places scratchPlaces(const std::string& name) {
  namespace fs = std::filesystem;
  fs::path root = scratch("desktop-" + name);
  fs::create_directories(root / "bin");
  writeFile(root / "bin" / kProgramName, "");
  desktop::Places p;
  p.program = native(root / "bin" / kProgramName);
  p.configDir = native(root / "config" / "Ombrel Link");
  p.logPath = native(root / "cache" / "Ombrel Link" / "Ombrel Link.log");
  p.tempFolders = {native(root / "tmp")};
  if (kWindows) {
    p.instanceLock = "Local\\OmbrelLinkTest-" + name;
    p.loginEntry = testKey(name) + "\\Run";
    p.loginApproval = testKey(name) + "\\StartupApproved";
    p.windowsFolder = native(root / "windows");
  } else {
    p.instanceLock = native(root / "run" / "ombrel-link.lock");
    p.loginEntry = native(root / "config" / "autostart" / "ombrel-link.desktop");
    p.searchPath = "/usr/bin:/bin";
  }
  return p;
}

}  // namespace ombrel::test
