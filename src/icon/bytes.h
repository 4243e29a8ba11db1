// Appending fixed-width numbers to a byte buffer, for the icon file formats.
#pragma once

#include <cstdint>
#include <vector>

namespace ombrel::icon {

inline void appendLE16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void appendLE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  appendLE16(out, v & 0xFFFF);
  appendLE16(out, v >> 16);
}

inline void appendBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace ombrel::icon
