#include <windows.h>
#include <io.h>

#include <algorithm>
#include <string>

#include "util/console_text.h"
#include "util/utf16.h"

namespace ombrel::util {
namespace {

// The console behind the stream, or null when it leads to a pipe, a file or
// nowhere. GetConsoleMode succeeds on console handles only.
HANDLE consoleOf(std::FILE* stream) {
  if (!stream) return nullptr;
  int fd = _fileno(stream);
  if (fd < 0) return nullptr;
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return nullptr;
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// The console takes at most this many UTF-16 units a call on older Windows.
constexpr std::size_t kChunk = 8192;

}  // namespace

void WriteText(std::FILE* stream, std::string_view utf8) {
  if (!stream) return;
  HANDLE console = consoleOf(stream);
  if (!console) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
    return;
  }
  std::fflush(stream);  // bytes written to the stream before stay before
  std::wstring wide = Widen(utf8);
  std::size_t done = 0;
  while (done < wide.size()) {
    std::size_t n = std::min(kChunk, wide.size() - done);
    // A surrogate pair is never split between two calls.
    if (n < wide.size() - done && n > 1 && IS_HIGH_SURROGATE(wide[done + n - 1])) --n;
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(n), &written, nullptr) || written == 0) return;
    done += written;
  }
}

}  // namespace ombrel::util
