/*
 * Compares the Origin and Host values of a request with what the bridge accepts, and cleans up
 * text taken from requests. The functions are independent of each other and keep no state beyond
 * the constant origin list.
 */
#include "bridge/access.h"

#include <cctype>

#include "util/text.h"

namespace ombrel::bridge {

const std::array<std::string, 2>& siteOrigins() {
  static const std::array<std::string, 2> origins = {
      "https://" + std::string(util::SiteHost),
      "https://www." + std::string(util::SiteHost),
  };
  return origins;
}

bool AllowsOrigin(std::string_view origin) {
  for (const std::string& o : siteOrigins()) {
    if (origin == o) return true;
  }
  constexpr std::string_view local = "http://localhost";
  if (!origin.starts_with(local)) return false;
  std::string_view rest = origin.substr(local.size());
  if (rest.empty()) return true;
  if (rest.front() != ':') return false;
  rest.remove_prefix(1);
  // The port is not range-checked: a development server may say anything.
  if (rest.empty() || rest.size() > 5) return false;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool AllowsHost(std::string_view host, int port) {
  std::string lower = util::Lower(host);
  return lower == util::Sprintf("127.0.0.1:%d", port) || lower == util::Sprintf("localhost:%d", port);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> unescapePathSegment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // For "%4" at the end, size minus i is 2, so the escape is refused before text[i + 2] is read.
    if (text.size() - i < 3) return std::nullopt;  // fewer than two digits follow
    int hi = hexValue(text[i + 1]);
    int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, "A". The result is not decoded again: "%2541" becomes "%41".
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string logSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
    // cast keeps UTF-8 text intact.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

}  // namespace ombrel::bridge
