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

// The ICO file holding the pictures, in the list's order. Icons are square;
// a picture that is not is stored with its own height.
// REQUIRES: fewer than 65536 pictures, each with pixels.
std::vector<std::uint8_t> ICO(std::span<const Picture> pictures);

}  // namespace ombrel::icon
