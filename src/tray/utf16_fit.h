// Cutting a UTF-8 text to a limit counted in UTF-16 code units, for the
// fixed-size text fields of Windows records (a notification-area tooltip
// holds 127 units and the final NUL).
//
// Thread safety: pure function.
#pragma once

#include <cstddef>
#include <string_view>

namespace ombrel::tray {

// The longest start of `text` that takes at most `units` UTF-16 code units,
// cut between characters: one outside the Basic Multilingual Plane takes two
// units (a surrogate pair) and is never split. A byte that starts no
// well-formed UTF-8 sequence counts as one character of one unit.
std::string_view fitUTF16(std::string_view text, std::size_t units);

}  // namespace ombrel::tray
