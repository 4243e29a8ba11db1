#include "link/sessions.h"

#include "util/text.h"

#include <algorithm>
#include <limits>

#include "util/log.h"

namespace ombrel::link {

// A name's position here is the index of its field in a headerless row, so "nlap" reads field 4.
// The names stay lower case because lookups compare them exactly with lower-cased headers.
const std::array<std::string_view, 14> fiveSColumns = {"name",       "size",       "date",   "hour",       "nlap",
                                                       "nbest",      "best",       "pilota", "track_name", "veicolo",
                                                       "campionato", "venue_type", "mode",   "trk"};

namespace {

// First code points of the blocks of ten decimal digits (Unicode category Nd)
// outside ASCII; U+1D7CE starts a run of fifty mathematical digits.
constexpr char32_t kDigitZeros[] = {
    0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,  0x0CE6,  0x0D66,  0x0DE6,
    0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,
    0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50,
    0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0};

bool isOtherDigit(char32_t cp) {
  if (cp >= 0x1D7CE && cp <= 0x1D7FF) return true;
  // Each entry covers itself and the nine code points after it: 0x0660 matches up to 0x0669. ASCII
  // digits are not in the table and give false.
  for (char32_t zero : kDigitZeros) {
    if (cp >= zero && cp < zero + 10) return true;
  }
  return false;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimSpacesTabs(std::string_view s) {
  while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
  return s;
}

// Lower-cases a column name far enough to compare it with the (ASCII) column
// names: ASCII letters, plus the two non-ASCII letters whose lower case is an
// ASCII letter (U+0130 to "i", the Kelvin sign U+212A to "k").
std::string lowerColumn(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    util::DecodedChar d = util::FirstChar(s);
    if (d.cp == 0x130) {
      out += 'i';
    } else if (d.cp == 0x212A) {
      out += 'k';
    } else if (d.cp < 0x80) {
      char c = static_cast<char>(d.cp);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      out.append(s.substr(0, d.len));
    }
    s.remove_prefix(d.len);
  }
  return out;
}

// The kept lines of the list: line ends normalised, trimmed, blank and
// NUL-only lines dropped.
std::vector<std::string_view> keptLines(std::string_view text, std::string& storage) {
  // The returned lines are views into storage, so the caller must keep it alive and unchanged
  // while using them.
  storage.clear();
  storage.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      storage += '\n';
      // CR LF counts as one line end, and a lone CR also ends a line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      storage += text[i];
    }
  }
  std::vector<std::string_view> lines;
  std::string_view rest = storage;
  while (true) {
    std::size_t nl = rest.find('\n');
    std::string_view line = trimSpacesTabs(rest.substr(0, nl));
    bool blank = line.find_first_not_of('\0') == std::string_view::npos;
    if (!blank) lines.push_back(line);
    // Tested after the line is handled, so a last line without a line end is kept. A text that
    // ends in one yields an empty last piece, which was dropped as blank.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::string> textValue(const std::vector<std::string>& columns, const std::vector<std::string>& fields,
                                     std::string_view want) {
  // If a header repeats a column name, the first one wins.
  auto it = std::find(columns.begin(), columns.end(), want);
  if (it == columns.end()) return std::nullopt;
  auto at = static_cast<std::size_t>(it - columns.begin());
  // A row may have fewer fields than there are columns; the missing ones count as absent.
  if (at >= fields.size()) return std::nullopt;
  // Fields arrive already trimmed of spaces and NULs; this also removes tabs, so a field of only
  // tabs is absent.
  std::string_view v = trimSpacesTabs(fields[at]);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<std::int64_t> intValue(const std::vector<std::string>& columns, const std::vector<std::string>& fields,
                                     std::string_view want) {
  auto v = textValue(columns, fields, want);
  if (!v) return std::nullopt;
  return intptr(*v);
}

}  // namespace

std::string validUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inBad = false;
  while (!text.empty()) {
    util::DecodedChar d = util::decodeUTF8(text);
    if (d.len == 0) {
      if (!inBad) out += "\xEF\xBF\xBD";
      inBad = true;
      text.remove_prefix(1);
      continue;
    }
    inBad = false;
    out.append(text.substr(0, d.len));
    text.remove_prefix(d.len);
  }
  return out;
}

std::optional<std::int64_t> intptr(std::string_view text) { return util::ParseDecimal(text); }

bool IsSessionFileName(std::string_view name) {
  // Splits at the first dot, so a second one lands in the extension and fails the length test:
  // "a.b.xrk" leaves "b.xrk", five characters.
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > 64) return false;
  for (std::size_t i = 0; i < dot; ++i) {
    char c = name[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  char lower[3];
  for (int i = 0; i < 3; ++i) {
    char c = ext[static_cast<std::size_t>(i)];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view e(lower, 3);
  return e == "xrz" || e == "xrk" || e == "drk";
}

std::int64_t SessionInfo::Sequence() const {
  std::string_view stem = Name;
  stem = stem.substr(0, stem.find('.'));
  std::string digits;
  while (!stem.empty()) {
    util::DecodedChar d = util::FirstChar(stem);
    if (d.cp >= '0' && d.cp <= '9') {
      digits += static_cast<char>(d.cp);
    } else if (isOtherDigit(d.cp)) {
      return -1;
    }
    stem.remove_prefix(d.len);
  }
  if (digits.empty()) return -1;
  return intptr(digits).value_or(-1);
}

// ordered_json keeps insertion order, so the order of these statements is the key order of the
// output.
nlohmann::ordered_json ToJSON(const SessionInfo& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (s.BestLap) j["bestLap"] = *s.BestLap;
  if (s.BestLapNumber) j["bestLapNumber"] = *s.BestLapNumber;
  if (s.Bytes) j["bytes"] = *s.Bytes;
  if (s.Championship) j["championship"] = *s.Championship;
  if (s.Date) j["date"] = *s.Date;
  if (s.Driver) j["driver"] = *s.Driver;
  if (s.Laps) j["laps"] = *s.Laps;
  j["name"] = s.Name;
  if (s.Time) j["time"] = *s.Time;
  if (s.Track) j["track"] = *s.Track;
  if (s.Vehicle) j["vehicle"] = *s.Vehicle;
  return j;
}

// Splits at commas outside quotes: a,"b, c",d gives three fields, the second being b, c. A doubled
// quote toggles twice and leaves nothing behind, and an unclosed quote makes the rest of the line
// one field.
std::vector<std::string> csvFields(std::string_view line) {
  std::vector<std::string> fields;
  std::string current;
  bool quoted = false;
  // Quotes are already gone here, so spaces that stood inside them at a field's edges are trimmed
  // too.
  auto finish = [&] {
    std::string_view f = current;
    auto trimmable = [](char c) { return c == ' ' || c == '\0'; };
    while (!f.empty() && trimmable(f.front())) f.remove_prefix(1);
    while (!f.empty() && trimmable(f.back())) f.remove_suffix(1);
    fields.emplace_back(f);
    current.clear();
  };
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      finish();
    } else {
      current += c;
    }
  }
  // Runs even for an empty line, which is why callers may read element 0 without checking.
  finish();
  return fields;
}

parsedList parseSessionList(std::span<const std::uint8_t> raw) {
  return parseSessionList(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

parsedList parseSessionList(std::string_view raw) {
  parsedList result;
  std::string text = validUTF8(raw);
  std::string storage;
  std::vector<std::string_view> lines = keptLines(text, storage);
  if (lines.empty()) return result;

  std::vector<std::string> columns;
  std::size_t first = 0;
  std::vector<std::string> head = csvFields(lines[0]);
  if (lowerColumn(head[0]) == "name") {
    for (const std::string& h : head) columns.push_back(lowerColumn(h));
    result.header = std::move(head);
    first = 1;
  } else {
    columns.assign(fiveSColumns.begin(), fiveSColumns.end());
  }
  result.rows = static_cast<std::int64_t>(lines.size() - first);

  for (std::size_t i = first; i < lines.size(); ++i) {
    std::vector<std::string> fields = csvFields(lines[i]);
    std::string name = textValue(columns, fields, "name").value_or(fields[0]);
    if (!IsSessionFileName(name)) {
      ++result.skipped;
      std::string cut(lines[i].substr(0, 40));
      util::Debugf("list", "skipped a row that does not name a session file: %s", cut.c_str());
      continue;
    }
    SessionInfo s;
    s.Name = std::move(name);
    s.BestLap = textValue(columns, fields, "best");
    s.BestLapNumber = intValue(columns, fields, "nbest");
    s.Bytes = intValue(columns, fields, "size");
    s.Championship = textValue(columns, fields, "campionato");
    s.Date = textValue(columns, fields, "date");
    s.Driver = textValue(columns, fields, "pilota");
    s.Laps = intValue(columns, fields, "nlap");
    s.Time = textValue(columns, fields, "hour");
    s.Track = textValue(columns, fields, "track_name");
    s.Vehicle = textValue(columns, fields, "veicolo");
    result.sessions.push_back(std::move(s));
  }
  return result;
}

std::vector<SessionInfo> bySequence(const std::vector<SessionInfo>& sessions) {
  // Sorting (number, position) pairs keeps equal numbers in list order and
  // reads each name once.
  std::vector<std::pair<std::int64_t, std::size_t>> keys;
  keys.reserve(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) keys.emplace_back(sessions[i].Sequence(), i);
  // Pairs compare by number, then position, so a plain sort is enough: numbers 7, 3, 7 become
  // (3,1), (7,0), (7,2). Names without a usable number have -1 and come first.
  std::sort(keys.begin(), keys.end());
  std::vector<SessionInfo> ordered;
  ordered.reserve(sessions.size());
  for (const auto& k : keys) ordered.push_back(sessions[k.second]);
  return ordered;
}

}  // namespace ombrel::link
