/*
 * Changes and reads variables through the C library.
 */
#include <cstdlib>

#include "support/env.h"

namespace ombrel::test {

void PutEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  // Copied at once, since a later setenv may invalidate the pointer. A variable set to empty text
  // is not nullopt.
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace ombrel::test
