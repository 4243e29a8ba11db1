// Stands in until the real handler lands; it says so and fails.
#include "cli/commands.h"

namespace ombrel::cli {

int RunList(const options&) { return fail(1, "The list command is not in this build yet."); }

}  // namespace ombrel::cli
