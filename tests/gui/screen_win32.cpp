/*
 * Takes a picture of the X display from a Windows test program under Wine by starting a Unix shell
 * that runs import. Screenshot() waits for the resulting PPM file to appear, decodes it with
 * readPPM, deletes it and saves the pixels as PNG. Paths exist in two forms: the shell gets the
 * Unix one, while the Windows and C++ file calls get the one windowsPath makes of it.
 */
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

#include "gui/screen.h"
#include "icon/png.h"
#include "util/utf16.h"
#include "support/env.h"
#include "support/files.h"
#include "support/process.h"

namespace ombrel::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kImport = "/usr/bin/import";

std::wstring windowsPath(const std::string& unix) { return util::Widen(NativePath(unix)); }

// Starts a Unix program from inside Wine. Wine gives no handle to wait on
// for one, so the caller watches for what it makes.
bool startUnix(const std::string& program, const std::string& commandLine) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line, so it gets a mutable copy.
  std::wstring line = util::Widen(commandLine);
  if (!CreateProcessW(windowsPath(program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return false;
  }
  // Either handle can be null for a Unix program, even when the start succeeded.
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  return true;
}

// A binary PPM (P6, 8 bits per channel) as an opaque picture.
std::expected<icon::Picture, std::string> readPPM(const std::string& bytes) {
  std::size_t at = 0;
  // Skips white space and # comments, then returns the next word and leaves `at` on the byte after
  // it. At the end of the data it returns an empty string.
  auto token = [&]() {
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
        ++at;
      } else {
        break;
      }
    }
    std::size_t start = at;
    while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    return bytes.substr(start, at - start);
  };
  if (token() != "P6") return std::unexpected(std::string("the screenshot is no binary PPM"));
  // atoi makes 0 of an empty or non-numeric word, so a header that breaks off before its last
  // number is refused below.
  const int width = std::atoi(token().c_str());
  const int height = std::atoi(token().c_str());
  const int max = std::atoi(token().c_str());
  // After "P6\n640 480\n255\n" `at` moves from 14 to 15, where 640 * 480 * 3 = 921600 pixel bytes
  // must follow. Only one byte may be skipped, as a pixel can have the value of a white-space
  // character.
  ++at;  // the one white-space byte before the pixels
  if (width <= 0 || height <= 0 || max != 255 ||
      bytes.size() - at < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    return std::unexpected(std::string("the screenshot's PPM is cut short or not 8-bit"));
  }
  icon::Picture picture(width, height);
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, p += 3) picture.Set(x, y, {p[0], p[1], p[2], 255});
  }
  return picture;
}

}  // namespace

fs::path screenshotFolder() { return fs::path(OMBREL_SCREENSHOTS); }

std::expected<icon::Picture, std::string> Screenshot(const fs::path& png) {
  std::optional<std::string> display = GetEnv("DISPLAY");
  if (!display) return std::unexpected(std::string("there is no X display (DISPLAY is not set)"));
  if (GetFileAttributesW(windowsPath(kImport).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return std::unexpected(std::string("ImageMagick's import is not installed (Debian: apt-get install imagemagick)"));
  }
  const std::string unixPng = png.generic_string();
  const std::string ppm = unixPng + ".ppm";
  const std::string part = ppm + ".part";
  std::error_code ec;
  fs::create_directories(fs::path(windowsPath(png.parent_path().generic_string())), ec);
  // The loop below takes the file's existence as the sign of completion, so an old one would end
  // it at once with a stale picture.
  fs::remove(fs::path(windowsPath(ppm)), ec);
  // Written under another name and renamed when whole.
  const std::string script = "DISPLAY=" + *display + " " + kImport + " -window root -depth 8 ppm:'" + part +
                             "' && mv '" + part + "' '" + ppm + "'";
  // The script is wrapped in double quotes as one argument of sh -c, which is why the paths inside
  // it are in single quotes.
  if (!startUnix("/bin/sh", "/bin/sh -c \"" + script + "\"")) {
    return std::unexpected("could not start /bin/sh for import: error " + std::to_string(GetLastError()));
  }
  const fs::path made(windowsPath(ppm));
  const auto until = std::chrono::steady_clock::now() + 20s;
  // With no process to wait on, a failure of import or mv shows only as this time limit running
  // out.
  while (!fs::exists(made, ec)) {
    if (std::chrono::steady_clock::now() > until) return std::unexpected("import made no " + ppm + " in 20 s");
    std::this_thread::sleep_for(20ms);
  }
  std::string bytes = readFile(made);
  fs::remove(made, ec);
  auto picture = readPPM(bytes);
  // On a decoding error no PNG is written.
  if (!picture) return picture;
  SavePNG(*picture, png);
  return picture;
}

void SavePNG(const icon::Picture& picture, const fs::path& png) {
  std::vector<std::uint8_t> encoded = icon::PNG(picture);
  // The length is passed along because PNG data contains zero bytes.
  writeFile(fs::path(windowsPath(png.generic_string())),
            std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
}

icon::Picture Crop(const icon::Picture& picture, int left, int top, int width, int height) {
  const int x0 = std::max(0, left), y0 = std::max(0, top);
  // For a picture 100 wide, left 90 and width 20 give columns 90 to 99, so 10 wide; left -5 and
  // width 20 give 0 to 14, so 15 wide. An area wholly outside makes a negative size, which becomes
  // 0 below, and the loops do not run.
  const int x1 = std::min(picture.Width(), left + width), y1 = std::min(picture.Height(), top + height);
  icon::Picture out(std::max(0, x1 - x0), std::max(0, y1 - y0));
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) out.Set(x - x0, y - y0, picture.At(x, y));
  }
  return out;
}

}  // namespace ombrel::test
