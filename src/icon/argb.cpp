/*
 * Serialises pictures into one buffer, moving each pixel's alpha from last place to first.
 */
#include "icon/argb.h"

#include "icon/bytes.h"

namespace ombrel::icon {

std::vector<std::uint8_t> ARGB32(std::span<const Picture> pictures) {
  std::vector<std::uint8_t> out;
  for (const Picture& p : pictures) {
    appendBE32(out, static_cast<std::uint32_t>(p.Width()));
    appendBE32(out, static_cast<std::uint32_t>(p.Height()));
    std::span<const std::uint8_t> rgba = p.Bytes();
    // A pixel stored as 1, 2, 3 with alpha 4 is written as 4, 1, 2, 3.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
      out.insert(out.end(), {rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2]});
    }
  }
  return out;
}

}  // namespace ombrel::icon
