#include "util/os_error.h"

namespace ombrel::util {

std::string OsErrorText(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return OsErrorText(ec.value());
  return ec.message();
}

}  // namespace ombrel::util
