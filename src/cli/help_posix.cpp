#include "cli/help.h"

namespace ombrel::cli {

// The Debian package keeps the guides with its documents.
const char* const kGuidePlace = "/usr/share/doc/ombrel-link/docs/MYCHRON_WIFI.md";

}  // namespace ombrel::cli
