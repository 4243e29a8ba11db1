#include "util/console_text.h"

namespace ombrel::util {

// A POSIX terminal takes UTF-8 bytes as they are.
void WriteText(std::FILE* stream, std::string_view utf8) {
  if (!stream) return;
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace ombrel::util
