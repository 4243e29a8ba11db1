#include "tray/ico_directory.h"

#include <cstddef>

#include "icon/bytes.h"

namespace ombrel::tray {

namespace {

constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kFileEntryBytes = 16;

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

int sizeOf(std::uint8_t byte) { return byte == 0 ? 256 : byte; }

}  // namespace

std::optional<icoDirectory> readIco(std::span<const std::uint8_t> file) {
  if (file.size() < kHeaderBytes || le16(file, 0) != 0 || le16(file, 2) != 1) return std::nullopt;
  const std::size_t count = le16(file, 4);
  if (count == 0 || file.size() < kHeaderBytes + kFileEntryBytes * count) return std::nullopt;

  icoDirectory dir;
  dir.resource.assign(file.begin(), file.begin() + kHeaderBytes);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = kHeaderBytes + kFileEntryBytes * i;
    const std::uint32_t bytes = le32(file, entry + 8);
    const std::uint32_t offset = le32(file, entry + 12);
    if (bytes == 0 || offset > file.size() || bytes > file.size() - offset) return std::nullopt;
    dir.pictures.push_back({sizeOf(file[entry]), sizeOf(file[entry + 1]), static_cast<int>(le16(file, entry + 6)),
                            file.subspan(offset, bytes)});
    // Width, height, colours, reserved, planes, bits per pixel and size stay
    // as they are; the offset becomes the picture's number.
    dir.resource.insert(dir.resource.end(), file.begin() + static_cast<std::ptrdiff_t>(entry),
                        file.begin() + static_cast<std::ptrdiff_t>(entry + 12));
    icon::appendLE16(dir.resource, static_cast<std::uint32_t>(i + 1));
  }
  return dir;
}

}  // namespace ombrel::tray
