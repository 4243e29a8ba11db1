// Fitting the tooltip (and the Windows balloon) into what each platform
// takes.
//
// Linux: a StatusNotifierItem's tooltip has a title and a text, which hosts
// read as markup. The first line of the tooltip is the title, the rest the
// text, with its markup characters escaped.
//
// Windows: the notification area's records have fixed fields, counted in
// UTF-16 code units with room for the final NUL: the tooltip takes 127 units,
// a balloon's title 63 and its text 255. A longer text is cut between
// characters (utf16_fit.h).
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrel::tray {

struct sniTooltip {
  std::string title;
  std::string body;  // markup
  bool operator==(const sniTooltip&) const = default;
};
sniTooltip splitTooltip(std::string_view text);

// The fields' room, the NUL not counted (NOTIFYICONDATAW's szTip, szInfoTitle
// and szInfo; the backend checks that they agree).
inline constexpr std::size_t kTipUnits = 127;
inline constexpr std::size_t kBalloonTitleUnits = 63;
inline constexpr std::size_t kBalloonTextUnits = 255;

std::string_view fitTip(std::string_view text);

struct balloonText {
  std::string title;
  std::string text;
  bool operator==(const balloonText&) const = default;
};
balloonText fitBalloon(std::string_view title, std::string_view text);

}  // namespace ombrel::tray
