// The logger's session list: the CSV text it sends turned into SessionInfo
// records, the session-file-name rule every session name must pass, and the
// number by which sessions are ordered.
//
// Thread safety: every function here is pure and may run on any thread at
// once; the name rule is a fixed check with no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrel::link {

// One session as the logger lists it. Every field but Name is absent when the
// list has no such column, the row lacks it, or the value is empty or
// unreadable. The field order is the key order of the JSON form.
struct SessionInfo {
  std::optional<std::string> BestLap{};         // "bestLap", column "best"
  std::optional<std::int64_t> BestLapNumber{};  // "bestLapNumber", column "nbest"
  std::optional<std::int64_t> Bytes{};          // "bytes", column "size"
  std::optional<std::string> Championship{};    // "championship", column "campionato"
  std::optional<std::string> Date{};            // "date", column "date"
  std::optional<std::string> Driver{};          // "driver", column "pilota"
  std::optional<std::int64_t> Laps{};           // "laps", column "nlap"
  std::string Name{};                           // "name", column "name"
  std::optional<std::string> Time{};            // "time", column "hour"
  std::optional<std::string> Track{};           // "track", column "track_name"
  std::optional<std::string> Vehicle{};         // "vehicle", column "veicolo"

  // The decimal digits of the name before its first ".", read as a number;
  // -1 when there are none, they overflow, or one is not an ASCII digit.
  std::int64_t Sequence() const;

  bool operator==(const SessionInfo&) const = default;
};

// The sessions ordered by Sequence, ascending; equal numbers keep the
// logger's order. The list given is not changed.
std::vector<SessionInfo> bySequence(const std::vector<SessionInfo>& sessions);

// The JSON object of a session: keys in field order, absent fields left out.
nlohmann::ordered_json ToJSON(const SessionInfo& s);

struct parsedList {
  std::vector<SessionInfo> sessions;  // rows naming a session file, in list order
  std::vector<std::string> header;    // header fields as written; empty without a header row
  std::int64_t rows = 0;              // non-blank lines after the header
  std::int64_t skipped = 0;           // data rows that named no session file
};

// Reads the logger's list. Never fails: invalid UTF-8 is repaired, rows that
// name no session file are counted in `skipped` (with a debug line).
parsedList parseSessionList(std::span<const std::uint8_t> raw);
parsedList parseSessionList(std::string_view raw);

// The comma-separated fields of one line (at least one). Double quotes toggle
// quoting and are dropped; fields are trimmed of spaces and NULs.
std::vector<std::string> csvFields(std::string_view line);

// True when the whole text is 1 to 64 of [A-Za-z0-9_-], one ".", and xrz, xrk
// or drk in any letter case.
bool IsSessionFileName(std::string_view name);

// A decimal integer with an optional sign within the 64-bit range; nullopt
// for anything else (spaces, decimal points, units, overflow).
std::optional<std::int64_t> intptr(std::string_view text);

// The column order of a list without a header row ("the 5S order").
extern const std::array<std::string_view, 14> fiveSColumns;

// The text with each run of invalid UTF-8 bytes replaced by one U+FFFD.
std::string validUTF8(std::string_view text);

}  // namespace ombrel::link
