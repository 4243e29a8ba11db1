// Files for tests: the build's scratch folder, fresh folders in it, and whole
// files and streams read back as text.
//
// Thread safety: the functions touch only the paths and streams they are
// given; tests that run at the same time use folders of their own names.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace ombrel::test {

// The build's scratch folder (OMBREL_TEST_TMP), as the build names it.
std::filesystem::path scratchRoot();

// Empties `dir`: removes it if a previous run left it behind, then creates it
// and its parents. Either failing is a test failure. Returns `dir`.
std::filesystem::path emptyFolder(const std::filesystem::path& dir);

// A fresh, empty folder `name` under the scratch folder.
std::filesystem::path scratch(const std::string& name);

// The whole file, bytes as they are; "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Writes `content` as the whole file, bytes as they are.
void writeFile(const std::filesystem::path& path, std::string_view content);

// Everything written to `stream` so far, read from its start.
std::string readStream(std::FILE* stream);

}  // namespace ombrel::test
