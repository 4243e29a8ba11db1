/*
 * Platform-neutral console ownership test, working from a count alone.
 */
#include "cli/console.h"

namespace ombrel::cli {

// A failed count gives 0, so the console is kept.
bool consoleMadeForThisProcess(std::uint32_t consoleProcesses) { return consoleProcesses == 1; }

}  // namespace ombrel::cli
