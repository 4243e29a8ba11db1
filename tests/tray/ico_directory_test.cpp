/*
 * Checks that readIco turns an ICO file into a list of pictures and the bytes of an icon group
 * resource, and that it refuses files that are not whole. The first test feeds it the real tray
 * icons and compares each result with the raw bytes of the file's own directory. The second builds
 * small one-picture files with oneEntry, where a single directory field or the data length can be
 * set wrong, and looks only at whether they are read. The pictures point into the file's bytes, so
 * the file has to outlive whatever uses their data.
 */
#include "tray/ico_directory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "icon/bolt.h"
#include "icon/bytes.h"

namespace ombrel::tray {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(IcoDirectory, TrayIconsAsAnIconGroupResource) {
  const Bytes ico = icon::TrayICO(icon::Kind::Working);
  std::optional<icoDirectory> dir = readIco(ico);
  ASSERT_TRUE(dir);
  ASSERT_EQ(dir->pictures.size(), icon::kTraySizes.size());
  // Both layouts start with a 6-byte header, but a file entry takes 16 bytes and a resource entry
  // 14: the 4-byte offset at its end gives way to a 2-byte picture number.
  ASSERT_EQ(dir->resource.size(), 6 + 14 * icon::kTraySizes.size());
  EXPECT_EQ(Bytes(dir->resource.begin(), dir->resource.begin() + 6), Bytes(ico.begin(), ico.begin() + 6));
  for (std::size_t i = 0; i < icon::kTraySizes.size(); ++i) {
    const icoPicture& p = dir->pictures[i];
    EXPECT_EQ(p.width, icon::kTraySizes[i]);
    EXPECT_EQ(p.height, icon::kTraySizes[i]);
    EXPECT_EQ(p.bitCount, 32);
    // The picture's bytes are where the file's entry says.
    const std::size_t entry = 6 + 16 * i;
    const std::size_t bytes = ico[entry + 8] | ico[entry + 9] << 8 | ico[entry + 10] << 16 | ico[entry + 11] << 24;
    const std::size_t offset = ico[entry + 12] | ico[entry + 13] << 8 | ico[entry + 14] << 16 | ico[entry + 15] << 24;
    // Compares addresses, not contents: the picture is a view into ico and not a copy of it.
    EXPECT_EQ(p.data.data(), ico.data() + offset);
    EXPECT_EQ(p.data.size(), bytes);
    // The resource entry: the file's first 12 bytes, then the number i + 1.
    const std::size_t res = 6 + 14 * i;
    EXPECT_EQ(Bytes(dir->resource.begin() + res, dir->resource.begin() + res + 12),
              Bytes(ico.begin() + entry, ico.begin() + entry + 12));
    EXPECT_EQ(dir->resource[res + 12] | dir->resource[res + 13] << 8, i + 1);
  }
}

// An ICO of one picture with the given directory fields, and `data` bytes
// of picture after the directory.
Bytes oneEntry(std::uint32_t type, std::uint32_t count, std::uint8_t size, std::uint32_t bytes, std::uint32_t offset,
               std::size_t data) {
  Bytes out;
  icon::appendLE16(out, 0);
  icon::appendLE16(out, type);
  icon::appendLE16(out, count);
  // Width, height, colour count and a reserved byte; one size byte serves for both sides, so the
  // picture is square.
  out.insert(out.end(), {size, size, 0, 0});
  icon::appendLE16(out, 1);
  icon::appendLE16(out, 32);
  icon::appendLE32(out, bytes);
  icon::appendLE32(out, offset);
  // Header and entry fill 6 + 16 = 22 bytes, so an offset of 22 is the first byte of picture data.
  out.resize(out.size() + data, 0xAB);
  return out;
}

TEST(IcoDirectory, OnlyWholeIconFiles) {
  struct Case {
    std::string what;
    Bytes file;
    bool read;
  } cases[] = {
      {"a fitting picture", oneEntry(1, 1, 16, 10, 22, 10), true},
      {"a picture that ends the file exactly", oneEntry(1, 1, 16, 1, 22, 1), true},
      {"nothing", {}, false},
      {"half a header", {0, 0, 1}, false},
      {"a cursor", oneEntry(2, 1, 16, 10, 22, 10), false},
      {"no pictures", oneEntry(1, 0, 16, 10, 22, 10), false},
      {"more entries than bytes for them", oneEntry(1, 2, 16, 10, 22, 10), false},
      {"a picture past the end", oneEntry(1, 1, 16, 11, 22, 10), false},
      {"a picture starting past the end", oneEntry(1, 1, 16, 1, 40, 10), false},
      {"a picture whose end wraps around", oneEntry(1, 1, 16, 0xFFFFFFF0, 30, 10), false},
      {"an empty picture", oneEntry(1, 1, 16, 0, 22, 10), false},
  };
  // With 10 data bytes the file is 32 long. Two entries would need 6 + 32 = 38 bytes, and 11 bytes
  // from offset 22 would end at 33. The wrapping case adds up to 14 in 32 bits (0xFFFFFFF0 + 30),
  // which would seem to fit if the sum were not guarded.
  for (const Case& c : cases) EXPECT_EQ(readIco(c.file).has_value(), c.read) << c.what;

  Bytes reserved = oneEntry(1, 1, 16, 10, 22, 10);
  reserved[0] = 1;
  EXPECT_FALSE(readIco(reserved)) << "a reserved field that is not 0";
  // A size byte of 0 stands for 256.
  std::optional<icoDirectory> big = readIco(oneEntry(1, 1, 0, 10, 22, 10));
  ASSERT_TRUE(big);
  // The file was a temporary and is gone by now, so the width may be read here but not the
  // picture's data.
  EXPECT_EQ(big->pictures[0].width, 256);
}

}  // namespace
}  // namespace ombrel::tray
