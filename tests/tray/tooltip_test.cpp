// The tooltip in each platform's form: a title and a markup text on Linux,
// and on Windows the tooltip and the balloon cut to their fields.
#include "tray/tooltip.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrel::tray {
namespace {

TEST(TooltipFit, TheFirstLineIsTheTitleAndTheRestMarkup) {
  const struct {
    std::string text;
    sniTooltip want;
  } cases[] = {
      {"", {"", ""}},
      {"Ombrel Link", {"Ombrel Link", ""}},
      {"Ombrel Link: downloading\n42% of 3.1 MB, 5 s left", {"Ombrel Link: downloading", "42% of 3.1 MB, 5 s left"}},
      {"Ombrel Link\n", {"Ombrel Link", ""}},
      {"Ombrel Link\nSession <1> & more\nthird line", {"Ombrel Link", "Session &lt;1&gt; &amp; more\nthird line"}},
      {"A & B\nC", {"A & B", "C"}},  // the title is plain text
      {"\nonly text", {"", "only text"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitTooltip(c.text), c.want) << c.text;
}

TEST(TooltipFit, WindowsFieldsTakeWhatFitsBetweenCharacters) {
  const std::string flag = "\U0001F3C1";  // two UTF-16 units
  const struct {
    const char* what;
    std::string text;
    std::string want;
  } tips[] = {
      {"short", "Ombrel Link", "Ombrel Link"},
      {"exactly full", std::string(127, 'a'), std::string(127, 'a')},
      {"one over", std::string(127, 'a') + "b", std::string(127, 'a')},
      {"a pair across the end stays out", std::string(126, 'a') + flag, std::string(126, 'a')},
      {"the model's cut tooltip: 126 and an ellipsis", std::string(126, 'a') + "\u2026",
       std::string(126, 'a') + "\u2026"},
  };
  for (const auto& c : tips) EXPECT_EQ(fitTip(c.text), c.want) << c.what;

  const std::string title(70, 't'), text(300, 'x');
  EXPECT_EQ(fitBalloon(title, text), (balloonText{std::string(63, 't'), std::string(255, 'x')}));
  EXPECT_EQ(fitBalloon("Saved", "2 sessions"), (balloonText{"Saved", "2 sessions"}));
  EXPECT_EQ(fitBalloon(std::string(62, 't') + flag, std::string(254, 'x') + flag),
            (balloonText{std::string(62, 't'), std::string(254, 'x')}));
}

}  // namespace
}  // namespace ombrel::tray
