/*
 * Walks the text character by character, counting UTF-16 units, and returns the prefix that fits.
 */
#include "tray/utf16_fit.h"

#include "util/text.h"

namespace ombrel::tray {

std::string_view fitUTF16(std::string_view text, std::size_t units) {
  std::size_t bytes = 0;
  std::size_t used = 0;
  while (bytes < text.size()) {
    util::DecodedChar c = util::FirstChar(text.substr(bytes));
    const std::size_t need = c.cp > 0xFFFF ? 2 : 1;
    // Stops at the first misfit, even if a later character is narrower.
    if (used + need > units) break;
    used += need;
    bytes += c.len;
  }
  return text.substr(0, bytes);
}

}  // namespace ombrel::tray
