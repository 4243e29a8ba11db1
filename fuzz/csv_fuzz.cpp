// Feeds arbitrary bytes to the session-list reader and checks what it
// promises: counts that add up, names that pass the name rule, and texts that
// are valid UTF-8 (writing the JSON form would throw otherwise).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ombrel::link;
  parsedList p = parseSessionList(std::span<const std::uint8_t>(data, size));
  if (p.rows < 0 || p.skipped < 0 || static_cast<std::int64_t>(p.sessions.size()) + p.skipped != p.rows) {
    std::abort();
  }
  for (const SessionInfo& s : p.sessions) {
    if (!IsSessionFileName(s.Name)) std::abort();
    (void)s.Sequence();
    (void)ToJSON(s).dump(2);
  }
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (csvFields(line).empty()) std::abort();
  (void)intptr(line);
  return 0;
}
