#include "link/os_error.h"

namespace ombrel::link {

std::string OsErrorText(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return OsErrorText(ec.value());
  return ec.message();
}

}  // namespace ombrel::link
