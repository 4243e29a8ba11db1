#include <windows.h>

#include "util/os_error.h"
#include "util/utf16.h"

namespace ombrel::util {

namespace {

// Carries Windows' error numbers with their text in the one format.
class windowsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override { return OsErrorText(static_cast<DWORD>(code)); }
};

}  // namespace

std::string OsErrorText(long long code) {
  DWORD number = static_cast<DWORD>(code);
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, number, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 && buf ? Narrow(std::wstring_view(buf, n)) : std::string();
  if (buf) LocalFree(buf);
  // Windows ends its messages with a full stop and CR LF; the text goes
  // inside a sentence of ours.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(number);
  return text + " (error " + std::to_string(number) + ")";
}

std::error_code OsError(long long code) {
  static const windowsCategory category;
  return {static_cast<int>(static_cast<DWORD>(code)), category};
}

}  // namespace ombrel::util
