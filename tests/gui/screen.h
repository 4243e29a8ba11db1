// The X display of the test run as it looks from outside Wine: a screenshot
// of the whole screen taken by ImageMagick's import, read back as a picture
// and kept as a PNG file (a CI artefact) for people to look at.
//
// Thread safety: one screenshot at a time per file name.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "icon/picture.h"

namespace ombrel::test {

// The folder screenshots are kept in (under the build folder).
std::filesystem::path screenshotFolder();

// Takes a screenshot of the display named by DISPLAY, saves it as `png` and
// returns its pixels; an error text when there is no display or no import.
std::expected<icon::Picture, std::string> Screenshot(const std::filesystem::path& png);

// Writes the picture as a PNG file.
void SavePNG(const icon::Picture& picture, const std::filesystem::path& png);

// The part of `picture` at (left, top), `width` × `height`, cut to the
// picture.
icon::Picture Crop(const icon::Picture& picture, int left, int top, int width, int height);

}  // namespace ombrel::test
