// The platform-free part of the desktop services: what both platforms answer
// from their places alone, the first-run marker, and the small text rules
// that both apply.
//
// Thread safety: pure functions, except firstRun, which touches only the
// folder it is given; any thread. PlacesDesktop's places never change.
#pragma once

#include <string>
#include <string_view>

#include "desktop/desktop.h"

namespace ombrel::desktop {

// The base of both platforms' services: the places, and the services that
// only read them.
class PlacesDesktop : public Desktop {
 public:
  explicit PlacesDesktop(Places places) : places_(std::move(places)) {}
  std::string ExePath() override { return places_.program; }
  std::string ConfigDir() override { return places_.configDir; }
  bool FirstRun() override;
  void WelcomeShown() override;
  std::string LogPath() override { return places_.logPath; }

 protected:
  const Places places_;
};

// A failed service with this message.
Done failure(std::string message);

// The failure for a path or address that holds a NUL, which no system call
// can take: "Could not <verb> <target without its NULs>: it holds a NUL
// character."
Done nulFailure(std::string_view verb, std::string_view target);

// FirstRun over the configuration folder `configDir`: false when its
// "welcome-shown" marker exists (or anything else at that name).
bool firstRun(const std::string& configDir);
// WelcomeShown over `configDir`: makes the folder (0755, parents too) and
// the marker ("1" and a line feed, 0644); failures are logged.
void markWelcomeShown(const std::string& configDir);

// The text of a message box: every NUL removed.
std::string withoutNuls(std::string_view text);

// True when `path` lies inside `folder`: it begins with the folder, its
// trailing separators removed, followed by a separator. An empty folder (or
// one made only of separators) holds nothing. Letter case counts; callers
// that ignore it lower both first.
bool insideFolder(std::string_view path, std::string_view folder, char separator);

// The text as one log line: every run of line ends becomes one space.
std::string oneLine(std::string_view text);

// The text with every line longer than `width` characters (UTF-8 code
// points) broken at spaces into lines of at most that width; a word longer
// than the width stands on a line of its own. Line ends already in the text
// stay; the spaces where a line is broken are dropped.
std::string wrapped(std::string_view text, std::size_t width);

}  // namespace ombrel::desktop
