/*
 * Checks an ICO file's directory in one pass, collecting a view of each picture's bytes while
 * writing the matching resource entry, and gives up on the whole file at the first entry that does
 * not fit.
 */
#include "tray/ico_directory.h"

#include <cstddef>

#include "icon/bytes.h"
#include "icon/ico.h"

namespace ombrel::tray {

using icon::kIcoEntryBytes;
using icon::kIcoHeaderBytes;
using icon::readLE16;
using icon::readLE32;

std::optional<icoDirectory> readIco(std::span<const std::uint8_t> file) {
  if (file.size() < kIcoHeaderBytes || readLE16(file, 0) != 0 || readLE16(file, 2) != 1) return std::nullopt;
  const std::size_t count = readLE16(file, 4);
  // Two pictures need 6 + 2 * 16 = 38 bytes; past this check, the directory reads in the loop stay
  // in bounds.
  if (count == 0 || file.size() < kIcoHeaderBytes + kIcoEntryBytes * count) return std::nullopt;

  icoDirectory dir;
  dir.resource.assign(file.begin(), file.begin() + kIcoHeaderBytes);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = kIcoHeaderBytes + kIcoEntryBytes * i;
    const std::uint32_t bytes = readLE32(file, entry + 8);
    const std::uint32_t offset = readLE32(file, entry + 12);
    // The offset is tested first so that the subtraction cannot wrap: in a 100-byte file, offset
    // 90 leaves 10 bytes, and a picture of 20 is refused.
    if (bytes == 0 || offset > file.size() || bytes > file.size() - offset) return std::nullopt;
    dir.pictures.push_back({icon::IcoSize(file[entry]), icon::IcoSize(file[entry + 1]),
                            static_cast<int>(readLE16(file, entry + 6)), file.subspan(offset, bytes)});
    // Width, height, colours, reserved, planes, bits per pixel and size stay
    // as they are; the offset becomes the picture's number.
    dir.resource.insert(dir.resource.end(), file.begin() + static_cast<std::ptrdiff_t>(entry),
                        file.begin() + static_cast<std::ptrdiff_t>(entry + 12));
    // The count came from 16 bits, so i + 1 always fits.
    icon::appendLE16(dir.resource, static_cast<std::uint32_t>(i + 1));
  }
  return dir;
}

}  // namespace ombrel::tray
