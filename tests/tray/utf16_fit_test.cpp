#include "tray/utf16_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrel::tray {
namespace {

TEST(FitUTF16, CutsBetweenCharactersCountingSurrogatePairsAsTwo) {
  const std::string flag = "\U0001F3C1";  // four bytes, two UTF-16 units
  struct Case {
    std::string text;
    std::size_t units;
    std::string fits;
  } cases[] = {
      {"", 127, ""},
      {"Ombrel Link", 127, "Ombrel Link"},
      {std::string(127, 'a'), 127, std::string(127, 'a')},
      {std::string(128, 'a'), 127, std::string(127, 'a')},
      // A pair that would end on unit 128 stays out whole.
      {std::string(126, 'a') + flag, 127, std::string(126, 'a')},
      {std::string(125, 'a') + flag + "b", 127, std::string(125, 'a') + flag},
      // Two- and three-byte characters take one unit.
      {"\u00e9\u00e9\u2026\u2026", 3, "\u00e9\u00e9\u2026"},
      {"line\nbreak", 6, "line\nb"},
      // A stray byte counts one unit (it shows as U+FFFD).
      {"ab\xff"
       "cd",
       3, "ab\xff"},
      {flag + flag, 3, flag},
      {flag, 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fitUTF16(c.text, c.units), c.fits) << c.text.size() << " bytes to " << c.units;
}

}  // namespace
}  // namespace ombrel::tray
