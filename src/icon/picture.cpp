/*
 * Keeps pixels in one row-major byte array, four bytes per pixel, and works out each pixel's
 * offset from its coordinates without checking them.
 */
#include "icon/picture.h"

#include <algorithm>
#include <cstddef>

namespace ombrel::icon {

Picture::Picture(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      rgba_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4, 0) {}

Rgba Picture::At(int x, int y) const {
  // In a picture 10 wide, (3, 2) starts at byte 92.
  const std::uint8_t* p = &rgba_[(static_cast<std::size_t>(y) * width_ + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void Picture::Set(int x, int y, Rgba pixel) {
  std::uint8_t* p = &rgba_[(static_cast<std::size_t>(y) * width_ + x) * 4];
  p[0] = pixel.R;
  p[1] = pixel.G;
  p[2] = pixel.B;
  p[3] = pixel.A;
}

}  // namespace ombrel::icon
