// Stands in until the real handler lands; it says so and fails.
#include "cli/commands.h"

namespace ombrel::cli {

int RunHeadless(const options&) { return fail(1, "The headless mode is not in this build yet."); }

}  // namespace ombrel::cli
