#include "link/sessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/log.h"
#include "support/log_capture.h"

namespace ombrel::link {
namespace {

std::string names(const parsedList& p) {
  std::string out;
  for (std::size_t i = 0; i < p.sessions.size(); ++i) out += (i ? "|" : "") + p.sessions[i].Name;
  return out;
}

// An empty list and a list holding one empty string both give "", so callers that care about the
// difference must check the size as well.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "|" : "") + v[i];
  return out;
}

TEST(SessionList, RowsHeaderAndCounts) {
  // The header and blank lines are left out of rows, but skipped rows are counted in it, so the
  // number of sessions is rows minus skipped.
  struct Case {
    const char* what;
    std::string text;
    std::string names, header;
    std::int64_t rows, skipped;
  };
  // A first row is a header only if its first cell is "name" in either case. In
  // "size,name\n10,a_1.xrz" it is not, so names are read from the first column: "size" and "10"
  // both fail, giving 2 rows and 2 skipped. The text with NULs needs an explicit length, as a
  // plain literal would stop at the first NUL; its 8 bytes take in the literal's closing NUL.
  const Case cases[] = {
      {"empty", "", "", "", 0, 0},
      {"blank lines only", " \r\n\t\n\n\r", "", "", 0, 0},
      {"NUL-only lines are not rows", std::string("\0\0\n \0 \n", 8), "", "", 0, 0},
      {"header with CR LF", "Name,Size\r\na_0001.xrz,1234\r\n", "a_0001.xrz", "Name|Size", 1, 0},
      {"no header: 5S order", "a_0001.xrz,1234\n", "a_0001.xrz", "", 1, 0},
      {"header not first column is a data row", "size,name\n10,a_1.xrz\n", "", "", 2, 2},
      {"lone CR separates rows", "a_1.xrz,1\ra_2.xrz,2", "a_1.xrz|a_2.xrz", "", 2, 0},
      {"blank lines are not counted", "NAME\n\n  \na_1.xrz\n\t\n", "a_1.xrz", "NAME", 1, 0},
      {"header trimmed, case kept", " Name , SiZe \na_1.xrz,5\n", "a_1.xrz", "Name|SiZe", 1, 0},
      {"bad names skipped", "notes.txt\na b.xrz\n../a.xrz\na.xrz.bak\n" + std::string(65, 'a') + ".xrz\n", "", "", 5,
       5},
      {"good names of either case", "A_1.XRK\nx.drk\n" + std::string(64, 'a') + ".xrz\n",
       "A_1.XRK|x.drk|" + std::string(64, 'a') + ".xrz", "", 3, 0},
      {"duplicates kept in list order", "b_2.xrz\na_1.xrz\nb_2.xrz\n", "b_2.xrz|a_1.xrz|b_2.xrz", "", 3, 0},
      {"name from the name column", "size,x\n", "", "", 1, 1},
      {"name column elsewhere", "name,size\n,\n", "", "name|size", 1, 1},
      {"a first row that is no header is data", "date,name\nq_1.xrz,\n", "q_1.xrz", "", 2, 1},
      {"header-only", "name,size,date\n", "", "name|size|date", 0, 0},
  };
  for (const Case& c : cases) {
    parsedList p = parseSessionList(c.text);
    EXPECT_EQ(names(p), c.names) << c.what;
    EXPECT_EQ(joined(p.header), c.header) << c.what;
    EXPECT_EQ(p.rows, c.rows) << c.what;
    EXPECT_EQ(p.skipped, c.skipped) << c.what;
  }
}

TEST(SessionList, FieldsFromColumns) {
  // A full 5S row, then a headered list with columns in another order, tabs,
  // quotes, extra and missing fields.
  parsedList p = parseSessionList(
      "a_0012.xrz,2048,12/05/2024,10:31:07,14,9,00:48.512,Ann,\"Lonato, South\",KZ2,Winter,x,y,z,extra\n");
  // With no header, columns are taken by position. The fields after the championship do not cause
  // the row to be rejected.
  ASSERT_EQ(p.sessions.size(), 1u);
  const SessionInfo& s = p.sessions[0];
  EXPECT_EQ(s.Bytes, 2048);
  EXPECT_EQ(s.Date, "12/05/2024");
  EXPECT_EQ(s.Time, "10:31:07");
  EXPECT_EQ(s.Laps, 14);
  EXPECT_EQ(s.BestLapNumber, 9);
  EXPECT_EQ(s.BestLap, "00:48.512");
  EXPECT_EQ(s.Driver, "Ann");
  // The quoted comma belongs to the track; if it split the field, the vehicle and championship
  // would each read one column too early.
  EXPECT_EQ(s.Track, "Lonato, South");
  EXPECT_EQ(s.Vehicle, "KZ2");
  EXPECT_EQ(s.Championship, "Winter");

  // The header decides the columns here, with "Pilota" filling Driver and "nlap" filling Laps. A
  // blank cell, a cell missing from a short row and a column the header lacks all end as nullopt,
  // whereas "+0" is a real zero.
  p = parseSessionList("NAME,Pilota,nlap,Size\nb_7.xrz,\tBo\t,\t,+0\nc_8.xrz,x\n");
  ASSERT_EQ(p.sessions.size(), 2u);
  EXPECT_EQ(p.sessions[0].Driver, "Bo");
  EXPECT_EQ(p.sessions[0].Laps, std::nullopt);
  EXPECT_EQ(p.sessions[0].Bytes, 0);
  EXPECT_EQ(p.sessions[1].Driver, "x");
  EXPECT_EQ(p.sessions[1].Bytes, std::nullopt);
  EXPECT_EQ(p.sessions[1].Date, std::nullopt);
}

TEST(SessionList, JSONKeysInOrderAbsentLeftOut) {
  // "12 KB" is not an integer, so the first session has no size and its JSON has no "bytes" key.
  // The zeros in the second row are values and must be written out. Keys come out in alphabetical
  // order, not column order.
  parsedList p = parseSessionList("a_0002.xrz,12 KB\na_0003.xrz,0,d,h,0,1,b,p,t,v,c\n");
  ASSERT_EQ(p.sessions.size(), 2u);
  EXPECT_EQ(ToJSON(p.sessions[0]).dump(), R"({"name":"a_0002.xrz"})");
  EXPECT_EQ(ToJSON(p.sessions[1]).dump(),
            R"({"bestLap":"b","bestLapNumber":1,"bytes":0,"championship":"c","date":"d","driver":"p",)"
            R"("laps":0,"name":"a_0003.xrz","time":"h","track":"t","vehicle":"v"})");
}

TEST(SessionList, InvalidUTF8IsRepaired) {
  // A run of bad bytes becomes a single U+FFFD (EF BF BD), while bad bytes parted by good text get
  // one each. Some literals are split before "b" because it is a hex digit and would otherwise be
  // read as part of the escape.
  const struct {
    std::string in, out;
  } cases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"a\xFF\xFE"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // one run, one replacement
      {"a\xFF"
       "b\xC0\xAF",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},                     // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},      // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xE2\x82", "\xEF\xBF\xBD"},          // cut short
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(validUTF8(c.in), c.out) << c.in;
  parsedList p = parseSessionList("name,pilota\na_1.xrz,Jo\xE9\n");
  ASSERT_EQ(p.sessions.size(), 1u);
  EXPECT_EQ(p.sessions[0].Driver, "Jo\xEF\xBF\xBD");
  // Parsing has already repaired the driver's name, so dump() is given valid UTF-8.
  EXPECT_NO_THROW((void)ToJSON(p.sessions[0]).dump());
}

TEST(SessionList, CsvFields) {
  // Quotes switch comma splitting off and on and are dropped, even when doubled: "a""b" gives ab,
  // with no quote kept. An unclosed quote runs to the end of the line. A tab at the end of a field
  // survives here, although a parsed session's driver comes out without its tabs.
  const struct {
    std::string line, fields;
  } cases[] = {
      {"", ""},
      {",", "|"},
      {"a,b,,c", "a|b||c"},
      {"\"x, y\",z", "x, y|z"},
      {"a\"b\"c", "abc"},
      {"\"a\"\"b\"", "ab"},
      {" a \t, b ", "a \t|b"},
      {std::string("\0 a\0,b", 6), "a|b"},
      {"\"open, never closed", "open, never closed"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> f = csvFields(c.line);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(joined(f), c.fields) << c.line;
  }
  // Empty fields must be counted, since columns are found by position.
  EXPECT_EQ(csvFields("a,b,,c").size(), 4u);
  EXPECT_EQ(csvFields("").size(), 1u);
}

// The stem is 1 to 64 ASCII letters, digits, "_" or "-", followed by one of three extensions in
// either case. Slashes, backslashes and a second dot are refused, so an accepted name cannot carry
// a path.
TEST(SessionList, IsSessionFileName) {
  const std::string stem64(64, 'Z');
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"a_0012.xrz", true},
      {"A_1.XRK", true},
      {"x.drk", true},
      {"x-Y_9.XrZ", true},
      {stem64 + ".xrz", true},
      {stem64 + "Z.xrz", false},
      {".xrz", false},
      {"a.xrz.bak", false},
      {"a.b.xrz", false},
      {"a b.xrz", false},
      {"../a.xrz", false},
      {"a/b.xrz", false},
      {"a\\b.xrz", false},
      {"a.xr", false},
      {"a.xrzz", false},
      {"a.txt", false},
      {"", false},
      {"a", false},
      {" a.xrz", false},
      {"a.xrz\n", false},
      {"\xC3\xA9.xrz", false},
      {std::string("a\0.xrz", 6), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSessionFileName(c.name), c.ok) << c.name;
}

// intptr accepts a whole string or nothing: an optional sign and decimal digits within the int64
// range. One past either limit gives nullopt instead of wrapping.
TEST(SessionList, IntptrAndSequence) {
  const struct {
    std::string text;
    std::optional<std::int64_t> value;
  } ints[] = {
      {"0", 0},
      {"+12", 12},
      {"-7", -7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
      {"12 KB", std::nullopt},
      {"1,000", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : ints) EXPECT_EQ(intptr(c.text), c.value) << c.text;

  // The digits before the first dot are joined into one number: "run-7b3.xrk" gives 73 and
  // "a1.b2.xrz" gives 1. No digits, or a number beyond int64, gives -1. A non-ASCII digit also
  // gives -1 even with an ASCII digit after it, while a letter such as é is passed over.
  const struct {
    std::string name;
    std::int64_t seq;
  } seqs[] = {
      {"a_0012.xrz", 12},
      {"run-7b3.xrk", 73},
      {"abc.xrz", -1},
      {"12", 12},
      {"a1.b2.xrz", 1},
      {"x99999999999999999999.xrz", -1},
      {"x9223372036854775807.xrz", INT64_MAX},
      {"a\xD9\xA3"
       "1.xrz",
       -1},                           // an Arabic-Indic digit
      {"a\xF0\x9D\x9F\x8E.xrz", -1},  // a mathematical digit
      {"\xC3\xA9"
       "5.xrz",
       5},
  };
  for (const auto& c : seqs) EXPECT_EQ(SessionInfo{.Name = c.name}.Sequence(), c.seq) << c.name;
}

TEST(SessionList, SkippedRowLogsItsFirst40Bytes) {
  ombrel::test::logCapture log;
  ASSERT_TRUE(log.open());
  util::Verbose = true;
  (void)parseSessionList("this row is far too long to be a session file name, and is cut\n");
  util::Verbose = false;
  std::string line = log.text();
  EXPECT_NE(line.find("[list] skipped a row that does not name a session file: "
                      "this row is far too long to be a session\n"),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace ombrel::link
