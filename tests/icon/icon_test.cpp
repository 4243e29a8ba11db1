#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <span>
#include <utility>
#include <vector>

#include "icon/argb.h"
#include "icon/bolt.h"
#include "icon/ico.h"
#include "icon/kind.h"
#include "icon/picture.h"
#include "icon/png.h"
#include "support/icon_kind.h"

namespace ombrel::icon {

void PrintTo(const Rgba& p, std::ostream* os) {
  *os << "(" << int(p.R) << ", " << int(p.G) << ", " << int(p.B) << ", " << int(p.A) << ")";
}

namespace {

constexpr Kind kKinds[] = {Kind::Idle, Kind::Found, Kind::Working, Kind::Failed};
constexpr Rgba kTransparent{0, 0, 0, 0};
constexpr Rgba kViolet{0x8B, 0x5C, 0xF6, 255};

std::uint32_t le16(const std::vector<std::uint8_t>& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.at(at) << 24 | b.at(at + 1) << 16 | b.at(at + 2) << 8 | b.at(at + 3);
}

std::uint32_t crcOf(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) {
  return static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Distances from the dot's centre to the nearest and the farthest point of
// pixel (x, y), in icon units.
struct reach {
  double nearest;
  double farthest;
};
reach dotReach(int x, int y, int size) {
  const double cx = 0.78 * size, cy = 0.8 * size;
  const double nx = std::clamp(cx, double(x), x + 1.0) - cx, ny = std::clamp(cy, double(y), y + 1.0) - cy;
  const double fx = std::max(std::abs(x - cx), std::abs(x + 1 - cx));
  const double fy = std::max(std::abs(y - cy), std::abs(y + 1 - cy));
  return {std::hypot(nx, ny) / size, std::hypot(fx, fy) / size};
}

// The bolt is drawn exactly as defined, on every build: tests/icon/png_check.py
// works the same pictures out on its own (`png_check.py --crc`) and checks the
// program's PNG files pixel for pixel against them.
TEST(Bolt, SameAsTheReferenceDrawing) {
  const struct {
    Kind kind;
    std::uint32_t crc;  // of the RGBA of the six tray sizes, one after the other
  } cases[] = {
      {Kind::Idle, 0xf99c9a16}, {Kind::Found, 0x83695668}, {Kind::Working, 0xa8c422a2}, {Kind::Failed, 0xe0406078}};
  for (const auto& c : cases) {
    std::uint32_t crc = 0;
    for (int size : kTraySizes) crc = crcOf(Tray(c.kind, size).Bytes(), crc);
    EXPECT_EQ(crc, c.crc) << "kind " << c.kind;
  }
}

TEST(Bolt, SizeAndCorners) {
  EXPECT_EQ(Tray(Kind::Found, 0), Picture());
  EXPECT_EQ(Tray(Kind::Found, -3), Picture());
  for (Kind kind : kKinds) {
    for (int size : {16, 20, 24, 32, 40, 48, 64, 100}) {
      const Picture p = Tray(kind, size);
      ASSERT_EQ(p.Width(), size);
      ASSERT_EQ(p.Height(), size);
      const int e = size - 1;
      for (auto [x, y] : {std::pair{0, 0}, {e, 0}, {0, e}, {e, e}}) {
        EXPECT_EQ(p.At(x, y), kTransparent) << "kind " << kind << " size " << size << " at " << x << "," << y;
      }
    }
  }
}

// Pixels keep their own colour whatever their coverage: alpha is not
// multiplied in.
TEST(Bolt, StraightAlphaColours) {
  const struct {
    Kind kind;
    int x, y;
    Rgba want;
  } cases[] = {
      {Kind::Found, 28, 4, {161, 125, 249, 255}},    // top of the bolt: pale
      {Kind::Found, 36, 20, {129, 85, 231, 255}},    // right wing: deeper
      {Kind::Found, 22, 34, {135, 89, 239, 255}},    // lower stroke
      {Kind::Found, 30, 18, {140, 94, 246, 128}},    // half under the upper wing's edge
      {Kind::Working, 30, 18, {140, 94, 246, 128}},  // the dot leaves the bolt alone
      {Kind::Found, 20, 43, kTransparent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tray(c.kind, 48).At(c.x, c.y), c.want) << "kind " << c.kind << " at " << c.x << "," << c.y;
  }

  // The outline bolts are one flat colour; only alpha varies. Near the red
  // dot, its colour is blended in.
  for (Kind kind : {Kind::Idle, Kind::Failed}) {
    for (int size : kTraySizes) {
      const Picture p = Tray(kind, size);
      int partial = 0;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          const Rgba px = p.At(x, y);
          if (px.A == 0 || dotReach(x, y, size).nearest <= 0.2) continue;
          EXPECT_EQ((Rgba{px.R, px.G, px.B, 255}), kViolet) << "kind " << kind << " size " << size;
          if (px.A < 255) ++partial;
        }
      }
      EXPECT_GT(partial, 0) << "kind " << kind << " size " << size;
    }
  }
}

// The outline is drawn w = max(0.75, 0.045 · size) pixels either side of the
// edges: the column across the middle of the upper wing's flat edge adds up to
// 2 · w of ink, to the 1/8 pixel of the sample grid. (Below 17 pixels, where
// the 0.75 holds, the strokes run into each other; the reference drawing
// covers those sizes.)
TEST(Bolt, OutlineHalfWidth) {
  const double edgeY = (1 - 0.92) / 2 + 16.5 * 0.92 / 44;            // design y 18.5
  const double columnX = (1 - 32 * 0.92 / 44) / 2 + 24 * 0.92 / 44;  // design x 32
  for (int size : {32, 40, 48, 64, 96}) {
    const Picture p = Tray(Kind::Idle, size);
    const int x = static_cast<int>(columnX * size);
    int top = static_cast<int>(edgeY * size), bottom = top;
    ASSERT_GT(p.At(x, top).A, 0) << size;
    while (top > 0 && p.At(x, top - 1).A > 0) --top;
    while (bottom < size - 1 && p.At(x, bottom + 1).A > 0) ++bottom;
    double ink = 0;
    for (int y = top; y <= bottom; ++y) ink += p.At(x, y).A / 255.0;
    EXPECT_NEAR(ink, 2 * 0.045 * size, 0.125 + 1.0 / 64) << size;
  }
}

// The dot and the transparent ring around it, against the plain bolt of the
// same style.
TEST(Bolt, DotAndClearRing) {
  const struct {
    Kind dotted, plain;
    Rgba dot;
  } cases[] = {
      {Kind::Working, Kind::Found, {0x22, 0xC5, 0x5E, 255}},
      {Kind::Failed, Kind::Idle, {0xEF, 0x44, 0x44, 255}},
  };
  for (const auto& c : cases) {
    for (int size : {32, 48, 64}) {
      const Picture p = Tray(c.dotted, size), plain = Tray(c.plain, size);
      EXPECT_EQ(p.At(int(0.78 * size), int(0.8 * size)), c.dot) << size;
      int cleared = 0;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          const reach r = dotReach(x, y, size);
          if (r.farthest <= 0.2) {
            EXPECT_EQ(p.At(x, y), c.dot) << size << " at " << x << "," << y;
          } else if (r.nearest > 0.2 && r.farthest < 0.27) {
            EXPECT_EQ(p.At(x, y), kTransparent) << size << " at " << x << "," << y;
            if (plain.At(x, y).A > 0) ++cleared;
          } else if (r.nearest > 0.27) {
            EXPECT_EQ(p.At(x, y), plain.At(x, y)) << size << " at " << x << "," << y;
          }
        }
      }
      EXPECT_GT(cleared, 0) << "the ring cut no bolt pixel at " << size;
    }
  }
}

// Reads one bitmap entry back and checks it against the picture: its header,
// the colour rows (bottom first, blue green red alpha) and the mask (bottom
// first, a set bit for each fully transparent pixel, rows padded to 32 bits).
void expectBitmap(const std::vector<std::uint8_t>& ico, std::size_t at, const Picture& picture) {
  const std::uint32_t w = picture.Width(), h = picture.Height(), m = 4 * ((w + 31) / 32);
  const std::uint32_t header[] = {40, w, 2 * h, 1 | 32 << 16, 0, 4 * w * h + m * h, 0, 0, 0, 0};
  for (std::size_t i = 0; i < std::size(header); ++i) ASSERT_EQ(le32(ico, at + 4 * i), header[i]) << "field " << i;
  const std::size_t colours = at + 40, mask = colours + 4 * w * h;
  ASSERT_EQ(ico.size() >= mask + m * h, true);
  for (std::uint32_t row = 0; row < h; ++row) {
    const int y = static_cast<int>(h - 1 - row);
    for (std::uint32_t byte = 0; byte < m; ++byte) {
      for (int bit = 0; bit < 8; ++bit) {
        const std::uint32_t x = byte * 8 + bit;
        const bool set = ico[mask + row * m + byte] & (0x80 >> bit);
        if (x >= w) {
          ASSERT_FALSE(set) << "padding of row " << y;
          continue;
        }
        const Rgba p = picture.At(static_cast<int>(x), y);
        const std::size_t c = colours + 4 * (row * w + x);
        ASSERT_EQ((Rgba{ico[c + 2], ico[c + 1], ico[c], ico[c + 3]}), p) << w << " px at " << x << "," << y;
        ASSERT_EQ(set, p.A == 0) << w << " px at " << x << "," << y;
      }
    }
  }
}

TEST(Ico, TrayFile) {
  for (Kind kind : kKinds) {
    const std::vector<std::uint8_t> ico = TrayICO(kind);
    ASSERT_GE(ico.size(), 102u);
    EXPECT_EQ(std::vector(ico.begin(), ico.begin() + 6), (std::vector<std::uint8_t>{0, 0, 1, 0, 6, 0}));
    EXPECT_EQ(std::vector(ico.begin() + 6, ico.begin() + 22),
              (std::vector<std::uint8_t>{16, 16, 0, 0, 1, 0, 32, 0, 0x68, 0x04, 0, 0, 102, 0, 0, 0}));
    std::uint32_t offset = 102;
    for (std::size_t i = 0; i < kTraySizes.size(); ++i) {
      const std::uint32_t w = kTraySizes[i], m = w > 32 ? 8 : 4;
      const std::size_t entry = 6 + 16 * i;
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << w << " px");
      EXPECT_EQ(ico[entry], w);
      EXPECT_EQ(ico[entry + 1], w);
      EXPECT_EQ(le32(ico, entry + 8), 40 + 4 * w * w + m * w);
      EXPECT_EQ(le32(ico, entry + 12), offset);
      expectBitmap(ico, offset, Tray(kind, static_cast<int>(w)));
      offset += le32(ico, entry + 8);
    }
    EXPECT_EQ(ico.size(), offset);
  }
}

TEST(Ico, LargeAndUnevenPictures) {
  // 256 pixels and wider: 0 in the directory, PNG data.
  const Picture big = Tray(Kind::Working, 256), small(3, 2);
  const std::vector<Picture> pictures{big, small};
  const std::vector<std::uint8_t> ico = ICO(pictures);
  const std::vector<std::uint8_t> png = PNG(big);
  EXPECT_EQ(le16(ico, 4), 2u);
  EXPECT_EQ(ico[6], 0);
  EXPECT_EQ(ico[7], 0);
  EXPECT_EQ(le32(ico, 14), png.size());
  EXPECT_EQ(le32(ico, 18), 38u);
  EXPECT_EQ(std::vector(ico.begin() + 38, ico.begin() + 38 + png.size()), png);
  // A picture that is not square keeps its height.
  EXPECT_EQ(ico[22], 3);
  EXPECT_EQ(ico[23], 2);
  EXPECT_EQ(le32(ico, 34), 38 + png.size());
  expectBitmap(ico, 38 + png.size(), small);
  EXPECT_EQ(ico.size(), 38 + png.size() + 40 + 4 * 6 + 4 * 2);

  EXPECT_EQ(ICO({}), (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0}));
}

TEST(Argb, BigEndianPicturesAlphaFirst) {
  Picture wide(2, 1), dot(1, 1);
  wide.Set(0, 0, {0x11, 0x22, 0x33, 0x44});
  wide.Set(1, 0, {0xAA, 0xBB, 0xCC, 0xDD});
  dot.Set(0, 0, {1, 2, 3, 0});  // straight alpha: the colour stays under a clear pixel
  const std::vector<Picture> pictures{wide, dot};
  EXPECT_EQ(ARGB32(pictures),
            (std::vector<std::uint8_t>{0,    0,    0, 2, 0, 0, 0, 1, 0x44, 0x11, 0x22, 0x33, 0xDD, 0xAA,
                                       0xBB, 0xCC, 0, 0, 0, 1, 0, 0, 0,    1,    0,    1,    2,    3}));

  for (Kind kind : kKinds) {
    const std::vector<std::uint8_t> argb = TrayARGB(kind);
    std::vector<std::uint32_t> sizes;
    for (std::size_t at = 0; at + 8 <= argb.size();) {
      const std::uint32_t w = be32(argb, at), h = be32(argb, at + 4);
      EXPECT_EQ(w, h);
      const Picture p = Tray(kind, static_cast<int>(w));
      const Rgba middle = p.At(static_cast<int>(w / 2), static_cast<int>(h / 2));
      const std::size_t pixel = at + 8 + 4 * (h / 2 * w + w / 2);
      EXPECT_EQ((Rgba{argb[pixel + 1], argb[pixel + 2], argb[pixel + 3], argb[pixel]}), middle) << w << " px";
      sizes.push_back(w);
      at += 8 + 4 * w * h;
    }
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 22, 24, 32, 48})) << "kind " << kind;
  }
}

TEST(Png, Layout) {
  Picture p(3, 2);
  p.Set(2, 1, {1, 2, 3, 4});
  const std::vector<std::uint8_t> png = PNG(p);
  // Signature, then IHDR: 13 bytes of width, height, 8 bits, RGBA, deflate,
  // filters, no interlace, and their CRC.
  const std::vector<std::uint8_t> head{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                                       'R',  0,   0,   0,   3,    0,    0,    0,    2, 8, 6, 0,  0,   0};
  ASSERT_GT(png.size(), head.size() + 4);
  EXPECT_EQ(std::vector(png.begin(), png.begin() + head.size()), head);
  EXPECT_EQ(crcOf(std::span(png).subspan(12, 17)),
            std::uint32_t(png[29]) << 24 | png[30] << 16 | png[31] << 8 | png[32]);
  const std::vector<std::uint8_t> end{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::vector(png.end() - 12, png.end()), end);

  // The format has no empty picture.
  EXPECT_TRUE(PNG(Picture()).empty());
  EXPECT_TRUE(PNG(Picture(0, 5)).empty());
}

}  // namespace
}  // namespace ombrel::icon
