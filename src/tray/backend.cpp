/*
 * Copies a menu title byte by byte, doubling each mark.
 */
#include "tray/backend.h"

namespace ombrel::tray {

std::string doubleMark(std::string_view title, char mark) {
  std::string out;
  // Only a minimum: every mark adds a byte.
  out.reserve(title.size());
  for (char c : title) {
    out += c;
    if (c == mark) out += c;
  }
  return out;
}

}  // namespace ombrel::tray
