// Small text helpers shared by log lines and user-facing messages.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::util {

// printf-style formatting into a std::string. Pass 64-bit integers with
// "%lld" and a cast to long long; texts with "%s" and .c_str().
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VSprintf(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));

// The first `limit` bytes as lower-case hex pairs joined by spaces, with " ..."
// appended when the data is longer than the limit.
std::string Hex(std::span<const std::uint8_t> data, std::size_t limit);
std::string Hex(std::string_view data, std::size_t limit);

// A byte count as "%d B", "%.0f KB" or "%.1f MB" (1024-based).
std::string HumanBytes(std::int64_t n);

// A whole decimal integer with an optional "+" or "-" sign and nothing around
// it, within the 64-bit range; nullopt for anything else.
std::optional<std::int64_t> ParseDecimal(std::string_view text);

// The text with its first character upper-cased (ASCII); "" stays "".
std::string Capitalize(std::string_view text);

// The text without the white space (space, tab, line ends, vertical tab,
// form feed) at either end.
std::string_view Trim(std::string_view text);
// The text with its ASCII letters in lower case, or in upper case.
std::string Lower(std::string_view text);
// The text with "&", "<" and ">" written as entities, for the simple markup
// that notification areas and notification services read.
std::string MarkupEscaped(std::string_view text);
std::string Upper(std::string_view text);

// The text as it may be shown on a terminal or written into a log or a
// report: every control character but tab (C0, DEL, and C1, the code points
// U+0080 to U+009F) and every byte that starts no well-formed UTF-8 sequence
// is written out as an escape: "\x1b" for a byte or a C0 or DEL character,
// "\u009b" for a C1 code point. Everything else, line ends aside (the caller
// writes its own), stays as it is; so a logger's text can neither retitle
// the terminal, clear it nor move its cursor.
std::string Printable(std::string_view text);

// One UTF-8 sequence decoded from the start of a text: its code point and its
// length in bytes.
struct DecodedChar {
  char32_t cp = 0;
  std::size_t len = 0;
};

// Decodes the UTF-8 sequence at the start of `s`; length 0 when the bytes
// there are not a well-formed sequence (overlong forms, surrogates and values
// past U+10FFFF are not) or `s` is empty.
DecodedChar decodeUTF8(std::string_view s);

// The character at the start of `s` (not empty): a byte that starts no
// well-formed sequence counts as one character, U+FFFD.
DecodedChar FirstChar(std::string_view s);

}  // namespace ombrel::util
