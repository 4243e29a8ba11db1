#include "cli/help.h"

namespace ombrel::cli {

// The release zip has it beside the two programs.
const char* const kGuidePlace = "MYCHRON_WIFI.txt, beside ombrel-link.exe";

}  // namespace ombrel::cli
