#include "util/same_content.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "util/fs_platform.h"

namespace ombrel::util {

namespace {

std::filesystem::path toPath(const std::string& s) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

// Reads up to the buffer's size; fewer bytes only at the end of the file.
std::streamsize readSome(std::ifstream& in, std::array<char, 64 * 1024>& buf) {
  in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
  return in.gcount();
}

}  // namespace

bool SameContent(const std::string& a, const std::string& b) {
  const std::optional<std::uint64_t> sizeA = fsys::RegularFileSize(a);
  const std::optional<std::uint64_t> sizeB = fsys::RegularFileSize(b);
  if (!sizeA || !sizeB || *sizeA != *sizeB) return false;
  std::ifstream inA(toPath(a), std::ios::binary);
  std::ifstream inB(toPath(b), std::ios::binary);
  if (!inA || !inB) return false;
  // Two buffers of 64 KiB each, kept off the stack.
  auto bufA = std::make_unique<std::array<char, 64 * 1024>>();
  auto bufB = std::make_unique<std::array<char, 64 * 1024>>();
  std::uint64_t compared = 0;
  for (;;) {
    const std::streamsize gotA = readSome(inA, *bufA);
    const std::streamsize gotB = readSome(inB, *bufB);
    if (gotA != gotB || inA.bad() || inB.bad()) return false;
    if (gotA == 0) break;
    if (!std::equal(bufA->begin(), bufA->begin() + gotA, bufB->begin())) return false;
    compared += static_cast<std::uint64_t>(gotA);
  }
  // Both read to their ends, and as long as they were when looked at.
  return compared == *sizeA;
}

}  // namespace ombrel::util
