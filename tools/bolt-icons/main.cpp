// bolt-icons: writes the tray's bolt icons as PNG files for a look, or the
// program's icon as an ICO file.
//
//   bolt-icons FOLDER [SIZE ...]
//
// writes idle-16.png, found-16.png, working-16.png and failed-16.png for each
// size (16, 32 and 48 unless sizes are given), and bolts.png: the four side by
// side at 64 pixels on a light background, the picture in docs/bolts.png.
//
//   bolt-icons --ico FILE SIZE ...
//
// writes the filled bolt (the program's icon) at the sizes, in their order,
// as one ICO file: the Windows programs' icon resource.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "icon/bolt.h"
#include "icon/ico.h"
#include "icon/png.h"
#include "util/text.h"

namespace {

using ombrel::icon::Kind;
using ombrel::icon::Picture;
using ombrel::icon::Rgba;

struct named {
  Kind kind;
  const char* name;
};
constexpr named kKinds[] = {
    {ombrel::icon::Kind::Idle, "idle"},
    {ombrel::icon::Kind::Found, "found"},
    {ombrel::icon::Kind::Working, "working"},
    {ombrel::icon::Kind::Failed, "failed"},
};

constexpr int kSheetIcon = 64;
constexpr int kSheetMargin = 16;
constexpr int kSheetGap = 24;
constexpr Rgba kSheetBackground{0xF4, 0xF4, 0xF6, 0xFF};

// The picture drawn onto an opaque background at (left, top).
void paint(Picture& onto, const Picture& icon, int left, int top) {
  // Nothing is clipped here, so the whole icon has to fit inside the target at (left, top).
  for (int y = 0; y < icon.Height(); ++y) {
    for (int x = 0; x < icon.Width(); ++x) {
      const Rgba s = icon.At(x, y);
      const Rgba d = onto.At(left + x, top + y);
      // Adding 127 before the division by 255 rounds to the nearest value. With alpha 128, black
      // over 0xF4 gives (0 + 244 * 127 + 127) / 255 = 122, where plain truncation would give 121.
      const auto blend = [&](int sc, int dc) {
        return static_cast<std::uint8_t>((sc * s.A + dc * (255 - s.A) + 127) / 255);
      };
      onto.Set(left + x, top + y, {blend(s.R, d.R), blend(s.G, d.G), blend(s.B, d.B), 0xFF});
    }
  }
}

Picture sheet() {
  const int count = static_cast<int>(std::size(kKinds));
  // Four icons make 2 * 16 + 4 * 64 + 3 * 24 = 360 pixels across and 2 * 16 + 64 = 96 down.
  Picture out(2 * kSheetMargin + count * kSheetIcon + (count - 1) * kSheetGap, 2 * kSheetMargin + kSheetIcon);
  // The background has to be filled first, because paint reads the target's pixels to blend with
  // them.
  for (int y = 0; y < out.Height(); ++y) {
    for (int x = 0; x < out.Width(); ++x) out.Set(x, y, kSheetBackground);
  }
  for (int i = 0; i < count; ++i) {
    // The left edges fall at 16, 104, 192 and 280, so the last icon ends at 344 and leaves the
    // 16-pixel margin.
    paint(out, ombrel::icon::Tray(kKinds[i].kind, kSheetIcon), kSheetMargin + i * (kSheetIcon + kSheetGap),
          kSheetMargin);
  }
  return out;
}

bool write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "bolt-icons: could not write %s.\n", path.string().c_str());
    return false;
  }
  return true;
}

bool write(const std::filesystem::path& path, const Picture& picture) {
  return write(path, ombrel::icon::PNG(picture));
}

int usage() {
  std::fprintf(stderr,
               "Usage: bolt-icons FOLDER [SIZE ...]  (sizes from 1 to 1024 pixels; 16 32 48 by default)\n"
               "       bolt-icons --ico FILE SIZE ...  (sizes from 1 to 256 pixels)\n");
  return 2;
}

// The sizes given from argv[first] on, each from 1 to limit; none on a bad one.
std::vector<int> parseSizes(int argc, char** argv, int first, int limit) {
  std::vector<int> sizes;
  for (int i = first; i < argc; ++i) {
    const auto size = ombrel::util::ParseDecimal(argv[i]);
    if (!size || *size < 1 || *size > limit) return {};
    sizes.push_back(static_cast<int>(*size));
  }
  return sizes;
}

int writeICO(const std::filesystem::path& file, const std::vector<int>& sizes) {
  std::vector<Picture> pictures;
  for (int size : sizes) pictures.push_back(ombrel::icon::Tray(ombrel::icon::Kind::Found, size));
  if (!write(file, ombrel::icon::ICO(pictures))) return 1;
  std::printf("bolt-icons: wrote %s with %zu sizes\n", file.string().c_str(), sizes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--ico") {
    const std::vector<int> sizes = parseSizes(argc, argv, 3, 256);
    if (sizes.empty()) return usage();
    return writeICO(argv[2], sizes);
  }
  if (argc < 2 || argv[1][0] == '-') return usage();
  const std::filesystem::path folder = argv[1];
  std::vector<int> sizes = parseSizes(argc, argv, 2, 1024);
  if (sizes.empty() && argc > 2) return usage();
  if (sizes.empty()) sizes = {16, 32, 48};

  std::error_code err;
  std::filesystem::create_directories(folder, err);
  if (err) {
    std::fprintf(stderr, "bolt-icons: could not create %s: %s.\n", folder.string().c_str(), err.message().c_str());
    return 1;
  }
  for (int size : sizes) {
    for (const named& k : kKinds) {
      const std::string file = std::string(k.name) + "-" + std::to_string(size) + ".png";
      if (!write(folder / file, ombrel::icon::Tray(k.kind, size))) return 1;
    }
  }
  if (!write(folder / "bolts.png", sheet())) return 1;
  std::printf("bolt-icons: wrote %zu icons and bolts.png into %s\n", sizes.size() * std::size(kKinds),
              folder.string().c_str());
  return 0;
}
