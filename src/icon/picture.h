// Picture: a rectangle of 8-bit red, green, blue and alpha pixels with
// straight alpha (colours are not multiplied by alpha), as the icons are drawn
// and encoded.
//
// Thread safety: a plain value.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ombrel::icon {

struct Rgba {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::uint8_t A = 0;

  bool operator==(const Rgba&) const = default;
};

class Picture {
 public:
  Picture() = default;
  // A width × height picture of fully transparent (0, 0, 0, 0) pixels; a
  // negative size counts as 0.
  Picture(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }

  // REQUIRES: 0 <= x < Width(), 0 <= y < Height(); (0, 0) is the top left.
  Rgba At(int x, int y) const;
  void Set(int x, int y, Rgba pixel);

  // R, G, B, A of every pixel, row after row from the top.
  std::span<const std::uint8_t> Bytes() const { return rgba_; }

  bool operator==(const Picture&) const = default;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> rgba_;
};

}  // namespace ombrel::icon
