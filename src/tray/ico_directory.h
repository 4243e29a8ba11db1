// The pictures of an ICO file, and its directory rebuilt in the form Windows
// keeps an icon group resource in (14-byte entries that name each picture by
// a number instead of its place in the file), which is the form
// LookupIconIdFromDirectoryEx reads.
//
// Thread safety: pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ombrel::tray {

struct icoPicture {
  int width = 0;  // in pixels; a size byte of 0 in the file stands for 256
  int height = 0;
  int bitCount = 0;
  std::span<const std::uint8_t> data;  // the picture's bytes, inside the file
};

struct icoDirectory {
  std::vector<icoPicture> pictures;  // in file order
  // The icon group resource: the file's 6-byte header, then one 14-byte
  // entry per picture, picture i numbered i + 1.
  std::vector<std::uint8_t> resource;
};

// The directory of the ICO file; nullopt unless it is one: a header of type
// 1 with at least one picture, and every picture's bytes inside the file.
// The result points into `file`, which must outlive it.
std::optional<icoDirectory> readIco(std::span<const std::uint8_t> file);

}  // namespace ombrel::tray
