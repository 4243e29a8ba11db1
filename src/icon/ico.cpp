#include "icon/ico.h"

#include <cstddef>

#include "icon/bytes.h"
#include "icon/png.h"

namespace ombrel::icon {
namespace {

constexpr int kBitmapLimit = 256;  // pictures this wide or wider are stored as PNG

// A directory size byte: 0 stands for 256 and more.
std::uint8_t sizeByte(int n) { return n < kBitmapLimit ? static_cast<std::uint8_t>(n) : 0; }

// The picture as ICO bitmap data: a 40-byte information header, the colour
// rows (blue, green, red, alpha), then the mask rows with a set bit for every
// fully transparent pixel; both bottom row first, mask rows padded to whole
// 32-bit words.
std::vector<std::uint8_t> bmpEntry(const Picture& picture) {
  const auto w = static_cast<std::uint32_t>(picture.Width());
  const auto h = static_cast<std::uint32_t>(picture.Height());
  const std::uint32_t maskRow = 4 * ((w + 31) / 32);
  std::vector<std::uint8_t> out;
  out.reserve(40 + 4 * w * h + maskRow * h);
  appendLE32(out, 40);
  appendLE32(out, w);
  appendLE32(out, 2 * h);  // colour rows and mask rows together
  appendLE16(out, 1);      // planes
  appendLE16(out, 32);     // bits per pixel
  appendLE32(out, 0);      // no compression
  appendLE32(out, 4 * w * h + maskRow * h);
  for (int i = 0; i < 4; ++i) appendLE32(out, 0);  // resolution and palette: unused

  for (int y = picture.Height() - 1; y >= 0; --y) {
    for (int x = 0; x < picture.Width(); ++x) {
      const Rgba p = picture.At(x, y);
      out.insert(out.end(), {p.B, p.G, p.R, p.A});
    }
  }
  for (int y = picture.Height() - 1; y >= 0; --y) {
    const std::size_t row = out.size();
    out.resize(row + maskRow, 0);
    for (int x = 0; x < picture.Width(); ++x) {
      if (picture.At(x, y).A == 0) out[row + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> ICO(std::span<const Picture> pictures) {
  const auto count = static_cast<std::uint32_t>(pictures.size());
  std::vector<std::vector<std::uint8_t>> data;
  data.reserve(pictures.size());
  for (const Picture& p : pictures) data.push_back(p.Width() < kBitmapLimit ? bmpEntry(p) : PNG(p));

  std::vector<std::uint8_t> out;
  appendLE16(out, 0);  // reserved
  appendLE16(out, 1);  // an icon, not a cursor
  appendLE16(out, count);
  std::uint32_t offset = kIcoHeaderBytes + kIcoEntryBytes * count;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    out.push_back(sizeByte(pictures[i].Width()));
    out.push_back(sizeByte(pictures[i].Height()));
    out.push_back(0);     // no palette
    out.push_back(0);     // reserved
    appendLE16(out, 1);   // planes
    appendLE16(out, 32);  // bits per pixel
    const auto bytes = static_cast<std::uint32_t>(data[i].size());
    appendLE32(out, bytes);
    appendLE32(out, offset);
    offset += bytes;
  }
  for (const auto& d : data) out.insert(out.end(), d.begin(), d.end());
  return out;
}

}  // namespace ombrel::icon
