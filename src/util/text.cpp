/*
 * Stateless text helpers: strict number parsing, printf-style formatting, case and white space
 * changes, and making foreign bytes fit to display. Formatting goes through one routine that
 * measures first and allocates only for long results. The display side rests on one strict UTF-8
 * decoder, whose length of 0 means malformed input and whose callers then move on by a single
 * byte.
 */
#include "util/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <vector>

namespace ombrel::util {

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Reached by "" and by a lone sign alike.
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. At -922337203685477580 a digit
    // 8 still fits and gives exactly the minimum; for a 9 the limit becomes -922337203685477579,
    // so the text is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart: 9223372036854775808 parses only with a "-" in front.
  if (value == kMin) return std::nullopt;
  return -value;
}

std::string VSprintf(const char* format, std::va_list args) {
  std::va_list copy;
  // Formatting consumes an argument list, so the first pass uses a copy and leaves `args` intact
  // for a second one.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // The count excludes the closing NUL: 255 characters fit in the buffer, 256 need the second
  // pass.
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  // One byte more than the text, for the NUL that vsnprintf writes; the resize below cuts it off.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string Sprintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string out = VSprintf(format, args);
  va_end(args);
  return out;
}

std::string Hex(std::span<const std::uint8_t> data, std::size_t limit) {
  static constexpr char digits[] = "0123456789abcdef";
  std::size_t n = data.size() < limit ? data.size() : limit;
  std::string out;
  // Room for n pairs, the spaces between them and the 4 characters of the ending.
  out.reserve(n * 3 + 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out.push_back(' ');
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0f]);
  }
  if (data.size() > limit) out += " ...";
  return out;
}

std::string Hex(std::string_view data, std::size_t limit) {
  return Hex(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), limit);
}

std::string HumanBytes(std::int64_t n) {
  // Negative counts also end up here and are printed as bytes.
  if (n < 1024) return Sprintf("%lld B", static_cast<long long>(n));
  if (n < 1048576) return Sprintf("%.0f KB", static_cast<double>(n) / 1024.0);
  return Sprintf("%.1f MB", static_cast<double>(n) / 1048576.0);
}

std::string Capitalize(std::string_view text) {
  std::string out(text);
  // The cast matters: toupper is undefined for negative values, which bytes from 0x80 up are where
  // char is signed.
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view Trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

DecodedChar decodeUTF8(std::string_view s) {
  if (s.empty()) return {};
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start overlong forms, so
  // none of them is accepted as a first byte.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (s.size() < len) return {};
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // The byte ranges alone let some bad forms through: E0 80 80 gives 0, below the three-byte
  // minimum; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, len};
}

DecodedChar FirstChar(std::string_view s) {
  DecodedChar c = decodeUTF8(s);
  // Length 1 rather than 0, so that a caller stepping through a text by this length always moves
  // on.
  if (c.len == 0) c = {0xFFFD, 1};
  return c;
}

std::string Printable(std::string_view text) {
  auto plain = [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b < 0x7f) || b == '\t';
  };
  // Plain ASCII is copied without decoding; a line end or any byte from 0x80 up leads to the loop.
  if (std::all_of(text.begin(), text.end(), plain)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    DecodedChar d = decodeUTF8(text);
    if (d.len == 0) {
      out += Sprintf("\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(text.front())));
      // Only one byte is dropped, so decoding resumes at the very next one: a cut-off E2 82 before
      // "A" becomes two escapes and then "A".
      text.remove_prefix(1);
      continue;
    }
    if ((d.cp < 0x20 && d.cp != '\t') || d.cp == 0x7f) {
      out += Sprintf("\\x%02x", static_cast<unsigned>(d.cp));
    } else if (d.cp >= 0x80 && d.cp <= 0x9f) {
      out += Sprintf("\\u%04x", static_cast<unsigned>(d.cp));
    } else {
      out.append(text.substr(0, d.len));
    }
    text.remove_prefix(d.len);
  }
  return out;
}

// One pass over the input, so the "&" of an added entity is not escaped again; an entity already
// in the text is, "&lt;" becoming "&amp;lt;".
std::string MarkupEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace ombrel::util
