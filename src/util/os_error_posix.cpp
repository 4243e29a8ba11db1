#include <system_error>

#include "util/os_error.h"

namespace ombrel::util {

// The generic category's words are strerror's, looked up thread-safely.
std::string OsErrorText(long long code) { return OsError(code).message(); }

std::error_code OsError(long long code) { return {static_cast<int>(code < 0 ? -code : code), std::generic_category()}; }

}  // namespace ombrel::util
