#include "icon/png.h"

#include <zlib.h>

#include <cstddef>
#include <iterator>
#include <new>
#include <string_view>

#include "icon/bytes.h"

namespace ombrel::icon {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Length, type, data and the CRC-32 of type and data.
void appendChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
  appendBE32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const std::uint8_t* crcFrom = out.data() + typeAt;
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), crcFrom, static_cast<uInt>(out.size() - typeAt));
  appendBE32(out, static_cast<std::uint32_t>(crc));
}

// Every row behind filter type 0 (none), deflated into one zlib stream.
std::vector<std::uint8_t> imageData(const Picture& picture) {
  const std::size_t rowBytes = static_cast<std::size_t>(picture.Width()) * 4;
  std::vector<std::uint8_t> raw;
  raw.reserve((rowBytes + 1) * picture.Height());
  const auto pixels = picture.Bytes();
  for (int y = 0; y < picture.Height(); ++y) {
    raw.push_back(0);
    const auto row = pixels.subspan(y * rowBytes, rowBytes);
    raw.insert(raw.end(), row.begin(), row.end());
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(size);
  // With room for the worst case, only a failed allocation inside zlib can
  // make this fail.
  if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    throw std::bad_alloc();
  }
  packed.resize(size);
  return packed;
}

}  // namespace

std::vector<std::uint8_t> PNG(const Picture& picture) {
  if (picture.Width() == 0 || picture.Height() == 0) return {};
  std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
  std::vector<std::uint8_t> header;
  appendBE32(header, static_cast<std::uint32_t>(picture.Width()));
  appendBE32(header, static_cast<std::uint32_t>(picture.Height()));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  appendChunk(out, "IHDR", header);
  appendChunk(out, "IDAT", imageData(picture));
  appendChunk(out, "IEND", {});
  return out;
}

}  // namespace ombrel::icon
