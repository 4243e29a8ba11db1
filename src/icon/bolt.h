// The bolt icon, drawn at run time: an outline or gradient-filled lightning
// bolt, with a green or red dot, one picture per kind and size, and the ICO
// file (Windows) or pixel list (Linux) the tray shows for each kind.
//
// Every pixel follows from a six-point polygon, a colour gradient and two
// discs, computed in 64-bit floating point with 8 × 8 samples per pixel, so
// the same pixels come out on every machine.
//
// Thread safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "icon/kind.h"
#include "icon/picture.h"

namespace ombrel::icon {

// The sizes in a tray ICO, in file order.
inline constexpr std::array<int, 6> kTraySizes{16, 20, 24, 32, 40, 48};
// The sizes Linux notification areas pick from (panels of 16 to 48 pixels),
// in the order they are handed over.
inline constexpr std::array<int, 5> kPixmapSizes{16, 22, 24, 32, 48};

// The size × size picture of the kind; empty for a size of 0 or less. A value
// outside the four kinds draws the plain outline bolt. A 48-pixel picture
// takes some hundred thousand point tests: build once and keep.
Picture Tray(Kind kind, int size);

// The ICO file of the kind at the six tray sizes.
std::vector<std::uint8_t> TrayICO(Kind kind);

// The kind at the Linux sizes, in the ARGB32 form of icon/argb.h.
std::vector<std::uint8_t> TrayARGB(Kind kind);

}  // namespace ombrel::icon
