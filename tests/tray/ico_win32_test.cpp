// The tray's ICO files as Windows reads them: rebuilt as an icon group
// resource, LookupIconIdFromDirectoryEx chooses the picture of each size the
// notification area may ask for, and the icon made from it draws the bolt's
// own pixels.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "icon/bolt.h"
#include "tray/ico_directory.h"
#include "support/icon_kind.h"

namespace ombrel::tray {
namespace {

// The icon drawn at its size onto white, as the notification area shows it.
std::vector<icon::Rgba> drawn(HICON h, int size) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  // A negative height makes the bitmap top-down, so pixel (x, y) is at y * size + x, as the
  // comparison in the test indexes it.
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  auto* px = static_cast<std::uint32_t*>(bits);
  // The background has to be white before the icon is drawn, since the test blends its expected
  // colours over 255.
  std::fill(px, px + size * size, 0x00FFFFFFu);
  EXPECT_TRUE(DrawIconEx(dc, 0, 0, h, size, size, 0, nullptr, DI_NORMAL));
  // GDI may batch its calls; the drawing must be finished before the bitmap's memory is read
  // directly.
  GdiFlush();
  std::vector<icon::Rgba> out;
  for (int i = 0; i < size * size; ++i) {
    // A pixel is 0x00RRGGBB: 0x00FF8000 gives red 255, green 128, blue 0. The alpha is set to 255
    // because the result lies on an opaque background.
    out.push_back({static_cast<std::uint8_t>(px[i] >> 16), static_cast<std::uint8_t>(px[i] >> 8),
                   static_cast<std::uint8_t>(px[i]), 255});
  }
  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first. The pixels were copied to out before their memory goes with the bitmap.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return out;
}

TEST(TrayIconOnWindows, EachSizeGetsItsOwnPictureWithTheBoltsPixels) {
  for (icon::Kind kind : {icon::Kind::Idle, icon::Kind::Found, icon::Kind::Working, icon::Kind::Failed}) {
    std::vector<std::uint8_t> ico = icon::TrayICO(kind);
    std::optional<icoDirectory> dir = readIco(ico);
    ASSERT_TRUE(dir);
    for (int size : icon::kTraySizes) {
      // The answer is the number stored in the resource entry, which counts from 1, with 0 for
      // failure; hence the lower bound and the number - 1 below.
      int number = LookupIconIdFromDirectoryEx(dir->resource.data(), TRUE, size, size, LR_DEFAULTCOLOR);
      ASSERT_GE(number, 1) << "kind " << kind << " size " << size;
      ASSERT_LE(number, static_cast<int>(dir->pictures.size()));
      const icoPicture& chosen = dir->pictures[number - 1];
      EXPECT_EQ(chosen.width, size) << "kind " << kind;
      // The function below takes a pointer to non-const bytes, so it gets a copy of the picture.
      std::vector<BYTE> bytes(chosen.data.begin(), chosen.data.end());
      HICON h = CreateIconFromResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), TRUE, 0x00030000, size, size,
                                         LR_DEFAULTCOLOR);
      ASSERT_TRUE(h) << "kind " << kind << " size " << size << ": " << GetLastError();
      std::vector<icon::Rgba> got = drawn(h, size);
      DestroyIcon(h);
      const icon::Picture want = icon::Tray(kind, size);
      int wrong = 0;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          const icon::Rgba s = want.At(x, y);
          const icon::Rgba d = got[y * size + x];
          // Blends a colour over white, adding 127 to round to the nearest: 100 at alpha 128 gives
          // (12800 + 32385 + 127) / 255 = 177.
          auto over = [&](int c) { return (c * s.A + 255 * (255 - s.A) + 127) / 255; };
          // Each channel may be off by up to 3, which leaves room for GDI rounding its blend
          // differently.
          if (std::abs(over(s.R) - d.R) > 3 || std::abs(over(s.G) - d.G) > 3 || std::abs(over(s.B) - d.B) > 3) {
            ++wrong;
          }
        }
      }
      // Wrong pixels are counted and reported once per size, not one failure for each pixel.
      EXPECT_EQ(wrong, 0) << "kind " << kind << " size " << size;
    }
  }
}

}  // namespace
}  // namespace ombrel::tray

#endif  // _WIN32
