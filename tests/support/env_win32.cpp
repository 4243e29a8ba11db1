#include <cstdlib>

#include "util/utf16.h"
#include "support/env.h"

namespace ombrel::test {

// Through the C runtime, which also sets the process's own environment
// block that the Win32 calls and child processes read.
void PutEnv(const std::string& name, const std::optional<std::string>& value) {
  _wputenv_s(ombrel::util::Widen(name).c_str(), value ? ombrel::util::Widen(*value).c_str() : L"");
}

std::optional<std::string> GetEnv(const std::string& name) {
  const wchar_t* v = _wgetenv(ombrel::util::Widen(name).c_str());
  return v ? std::optional<std::string>(ombrel::util::Narrow(v)) : std::nullopt;
}

}  // namespace ombrel::test
