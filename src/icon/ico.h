// The ICO file format: a directory of pictures, each stored as bitmap data
// (with its transparency mask) when narrower than 256 pixels and as a PNG
// file otherwise.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "icon/picture.h"

namespace ombrel::icon {

// The file's layout: a 6-byte header (reserved, type 1, picture count), then
// one 16-byte directory entry per picture.
inline constexpr std::uint32_t kIcoHeaderBytes = 6;
inline constexpr std::uint32_t kIcoEntryBytes = 16;

// The pixels that a directory entry's width or height byte stands for: 0
// stands for 256.
inline int IcoSize(std::uint8_t byte) { return byte == 0 ? 256 : byte; }

// The ICO file holding the pictures, in the list's order. Icons are square;
// a picture that is not is stored with its own height.
// REQUIRES: fewer than 65536 pictures, each with pixels.
std::vector<std::uint8_t> ICO(std::span<const Picture> pictures);

}  // namespace ombrel::icon
