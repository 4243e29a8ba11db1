// Appending fixed-width numbers to a byte buffer and reading them back, for
// the icon file formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// The little-endian number at `at`. REQUIRES: the bytes are there.
inline std::uint32_t readLE16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}

inline std::uint32_t readLE32(std::span<const std::uint8_t> b, std::size_t at) {
  return readLE16(b, at) | readLE16(b, at + 2) << 16;
}

}  // namespace ombrel::icon
