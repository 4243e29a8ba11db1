// The PNG file format, as written for icons and pictures: 8-bit RGBA
// (colour type 6) with straight alpha, not interlaced, one zlib stream.
//
// Thread safety: pure function.
#pragma once

#include <cstdint>
#include <vector>

#include "icon/picture.h"

namespace ombrel::icon {

// The picture as a PNG file. A picture without pixels has no PNG form (the
// format forbids a width or height of 0): the result is then empty.
std::vector<std::uint8_t> PNG(const Picture& picture);

}  // namespace ombrel::icon
