/*
 * Pins the exact output of the text helpers with small tables of inputs and expected strings: hex
 * dumps, the escaping of control codes and broken UTF-8, byte counts for people, formatting,
 * trimming and letter case. The tests share no state, and each table's checks name the failing row
 * by its input.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace ombrel::util {
namespace {

TEST(Text, Hex) {
  const std::vector<std::uint8_t> bytes{0x3C, 0x68, 0x00};
  // The limit counts bytes, and the dots stand only for bytes left out: three bytes at a limit of
  // 2 get them, at a limit of 3 they do not.
  EXPECT_EQ(Hex(bytes, 2), "3c 68 ...");
  EXPECT_EQ(Hex(bytes, 3), "3c 68 00");
  EXPECT_EQ(Hex(bytes, 24), "3c 68 00");
  EXPECT_EQ(Hex(std::vector<std::uint8_t>{}, 24), "");
  // A char of 0xff may be negative; widened without a cast to unsigned it would print as ffffffff.
  EXPECT_EQ(Hex(std::string_view("\xff\x0a"), 32), "ff 0a");
}

TEST(Text, Printable) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"a_0001.xrz 12/05/2025", "a_0001.xrz 12/05/2025"},
      {"", ""},
      {"a\tb", "a\tb"},  // tab stays
      {"\x1b]0;pwned\x07\x1b[2J", "\\x1b]0;pwned\\x07\\x1b[2J"},
      {"line\nforged\r", "line\\x0aforged\\x0d"},
      {std::string_view("\0x", 2), "\\x00x"},
      {"\x7f", "\\x7f"},
      {"\x1f \x20", "\\x1f  "},
      {"Lonato, Sud \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\x81", "Lonato, Sud \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8f\x81"},
      {"\xc2\x80 \xc2\x9b"
       "31m \xc2\x9f",
       "\\u0080 \\u009b31m \\u009f"},            // C1 as code points
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},  // U+00A0 and past are text
      {"\x9b\x85", "\\x9b\\x85"},                // lone continuation bytes never reach the terminal
      {"\xe2\x82", "\\xe2\\x82"},                // a sequence cut short
      {"\xc0\xaf \xed\xa0\x80 \xf5\x80\x80\x80",
       "\\xc0\\xaf \\xed\\xa0\\x80 \\xf5\\x80\\x80\\x80"},  // overlong, surrogate, too high
      {"\xff\x1b", "\\xff\\x1b"},
  };
  // A failing row names its input in hex, since the raw text could hold the very escape sequences
  // under test and act on the terminal.
  for (const Case& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << Hex(c.text, 64);
}

// Kilobytes round to the nearest whole: 1535 bytes are 1.499 KB and show as 1, 1536 are 1.5 and
// show as 2. The unit is chosen before rounding, so 1048575 stays "1024 KB", and above a megabyte
// the unit no longer changes.
TEST(Text, HumanBytes) {
  struct Case {
    std::int64_t n;
    const char* text;
  } cases[] = {
      {0, "0 B"},     {1023, "1023 B"},     {-5, "-5 B"},        {1024, "1 KB"},      {1535, "1 KB"},
      {1536, "2 KB"}, {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {2621440, "2.5 MB"}, {10737418240LL, "10240.0 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(HumanBytes(c.n), c.text) << c.n;
}

TEST(Text, SprintfAndCapitalize) {
  std::string longText(1000, 'x');
  // A result of 1001 characters shows that long output is not cut at a small buffer's size.
  EXPECT_EQ(Sprintf("%s!", longText.c_str()), longText + "!");
  EXPECT_EQ(Sprintf("%lld%%", static_cast<long long>(-9000000000LL)), "-9000000000%");
  EXPECT_EQ(Capitalize(""), "");
  EXPECT_EQ(Capitalize("this PC"), "This PC");
  EXPECT_EQ(Capitalize("This"), "This");
}

TEST(Text, TrimLowerUpper) {
  struct Case {
    std::string_view in, trimmed;
    std::string lower, upper;
  } cases[] = {
      {"", "", "", ""},
      {" \t\r\n\v\f", "", " \t\r\n\v\f", " \t\r\n\v\f"},
      {"  Host: 127.0.0.1\r\n", "Host: 127.0.0.1", "  host: 127.0.0.1\r\n", "  HOST: 127.0.0.1\r\n"},
      {"a b", "a b", "a b", "A B"},
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9"},  // bytes above ASCII stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(Lower(c.in), c.lower) << c.in;
    EXPECT_EQ(Upper(c.in), c.upper) << c.in;
  }
}

}  // namespace
}  // namespace ombrel::util
