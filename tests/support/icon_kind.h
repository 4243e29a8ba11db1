// A bolt kind shows as its number in a failure's message.
//
// Thread safety: no state.
#pragma once

#include <ostream>

#include "icon/kind.h"

namespace ombrel::icon {

inline std::ostream& operator<<(std::ostream& os, Kind k) { return os << static_cast<int>(k); }

}  // namespace ombrel::icon
