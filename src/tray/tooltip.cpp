/*
 * Divides or shortens tooltip and balloon texts to suit each platform's fields.
 */
#include "tray/tooltip.h"

#include "util/text.h"
#include "tray/utf16_fit.h"

namespace ombrel::tray {

sniTooltip splitTooltip(std::string_view text) {
  const std::size_t feed = text.find('\n');
  if (feed == std::string_view::npos) return {std::string(text), ""};
  // Only the first feed splits: "A\nB\nC" gives title "A" and, before escaping, body "B\nC".
  return {std::string(text.substr(0, feed)), util::MarkupEscaped(text.substr(feed + 1))};
}

// The view points into the caller's text.
std::string_view fitTip(std::string_view text) { return fitUTF16(text, kTipUnits); }

balloonText fitBalloon(std::string_view title, std::string_view text) {
  return {std::string(fitUTF16(title, kBalloonTitleUnits)), std::string(fitUTF16(text, kBalloonTextUnits))};
}

}  // namespace ombrel::tray
