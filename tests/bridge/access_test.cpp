/*
 * Checks four string functions on literal inputs: two decide whether an origin or a host is
 * accepted, one decodes a path segment and one replaces control bytes in text for the log. The
 * tests share only the site's host name and can run in any order.
 */
#include "bridge/access.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrel::bridge {
namespace {

// Taken from the program's own constant, so the rows follow if the host name changes.
const std::string site(util::SiteHost);

// The comparison covers the whole string and minds case, so a trailing slash, an explicit port on
// the site or a capital letter is enough to refuse.
TEST(AllowsOrigin, OnlyTheSiteAndLocalDevelopmentPages) {
  struct row {
    std::string origin;
    bool allowed;
  };
  // After the localhost colon the rows accept one to five digits: 99999 passes, while 123456, 12a
  // and an empty port fail.
  const row rows[] = {
      {"https://" + site, true},
      {"https://www." + site, true},
      {"http://localhost", true},
      {"http://localhost:5173", true},
      {"http://localhost:0", true},
      {"http://localhost:99999", true},  // the port is not range-checked
      {"https://" + site + "/", false},
      {"https://" + site + ":443", false},
      {"http://" + site, false},
      {"https://www." + site + "/", false},
      {"https://" + site + ".evil.example", false},
      {"https://evil" + site, false},
      {"https://evil.example/" + site, false},
      {"HTTPS://" + site, false},
      {"https://WWW." + site, false},
      {"https://m." + site, false},
      {"null", false},
      {"", false},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1:5173", false},
      {"https://localhost", false},
      {"https://localhost:5173", false},
      {"http://localhost:", false},
      {"http://localhost:123456", false},
      {"http://localhost:12a", false},
      {"http://localhost/", false},
      {"http://localhost:3000/", false},
      {"http://LOCALHOST", false},
      {"http://localhost.evil.example", false},
      {"http://localhost:3000 ", false},
      {"http://[::1]:3000", false},
  };
  for (const row& r : rows) EXPECT_EQ(AllowsOrigin(r.origin), r.allowed) << r.origin;
}

// The port is required and must be the bridge's own. Unlike an origin, the name is compared
// without regard to case.
TEST(AllowsHost, LoopbackNameAndOwnPortOnly) {
  EXPECT_TRUE(AllowsHost("127.0.0.1:47815", 47815));
  EXPECT_TRUE(AllowsHost("localhost:47815", 47815));
  EXPECT_TRUE(AllowsHost("LOCALHOST:47815", 47815));
  EXPECT_FALSE(AllowsHost("127.0.0.1", 47815));
  EXPECT_FALSE(AllowsHost("localhost", 47815));
  EXPECT_FALSE(AllowsHost("127.0.0.1:47816", 47815));
  EXPECT_FALSE(AllowsHost("evil.example:47815", 47815));
  EXPECT_FALSE(AllowsHost("[::1]:47815", 47815));
  EXPECT_FALSE(AllowsHost("127.0.0.1:47815.", 47815));
  EXPECT_FALSE(AllowsHost("", 47815));
}

TEST(UnescapePathSegment, DecodesEscapesKeepsPlus) {
  EXPECT_EQ(unescapePathSegment("a%5F0001.xrz"), "a_0001.xrz");
  EXPECT_EQ(unescapePathSegment("a+b"), "a+b");
  EXPECT_EQ(unescapePathSegment("%2e%2E%2Fa.xrz"), "../a.xrz");
  EXPECT_EQ(unescapePathSegment(""), "");
  // Built by length, since a plain literal would end at the zero byte and compare as empty.
  EXPECT_EQ(unescapePathSegment("%00"), std::string(1, '\0'));
  EXPECT_EQ(unescapePathSegment("%"), std::nullopt);
  EXPECT_EQ(unescapePathSegment("a%4"), std::nullopt);
  EXPECT_EQ(unescapePathSegment("a%zz"), std::nullopt);
  // The first percent sign is followed by another, not by two hex digits, so the whole segment is
  // refused.
  EXPECT_EQ(unescapePathSegment("%%41"), std::nullopt);
}

TEST(LogSafe, ControlBytesCannotBreakALogLine) {
  EXPECT_EQ(logSafe("a\nb\rc\x7f"), "a?b?c?");
  EXPECT_EQ(logSafe("plain text"), "plain text");
}

}  // namespace
}  // namespace ombrel::bridge
