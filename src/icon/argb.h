// The pixel form of notification-area icons on Linux desktops: a list of
// pictures, each a 32-bit big-endian width and height followed by its pixels
// row after row from the top, every pixel 32 bits big-endian with alpha in
// the top byte, then red, green and blue (straight alpha, as drawn).
//
// Thread safety: pure function.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "icon/picture.h"

namespace ombrel::icon {

// The pictures in that form, in the list's order.
std::vector<std::uint8_t> ARGB32(std::span<const Picture> pictures);

}  // namespace ombrel::icon
