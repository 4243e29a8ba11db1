/*
 * Resets folders without throwing, reporting errors as non-fatal test failures, and moves whole
 * files as raw bytes.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace ombrel::test {

namespace fs = std::filesystem;

fs::path scratchRoot() { return fs::path(OMBREL_TEST_TMP); }

fs::path emptyFolder(const fs::path& dir) {
  std::error_code ec;
  // A missing folder is no error here, so a first run passes.
  fs::remove_all(dir, ec);
  if (ec) ADD_FAILURE() << "could not remove " << dir.string() << ": " << ec.message();
  fs::create_directories(dir, ec);
  if (ec) ADD_FAILURE() << "could not create " << dir.string() << ": " << ec.message();
  return dir;
}

fs::path scratch(const std::string& name) { return emptyFolder(scratchRoot() / name); }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that fails to open gives an iterator already at its end, hence the empty text.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

std::string readStream(std::FILE* stream) {
  // C requires a flush or a reposition between writing and reading one stream. The position is
  // left at the end.
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, stream)) text.append(buf, n);
  return text;
}

}  // namespace ombrel::test
