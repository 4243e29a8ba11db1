// Fuzzes what the bridge does with bytes from a browser: the head reader's
// collector (fed in pieces whose sizes come from the input), the head
// parser, percent-decoding of a session name and the routing decision.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bridge/access.h"
#include "bridge/http.h"
#include "bridge/route.h"
#include "util/log.h"

using namespace ombrel::bridge;
using ombrel::util::SetLogOutput;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = [] {
    SetLogOutput(nullptr);  // refusals are logged; keep the run's output readable
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;

  // The first byte chooses the piece size of the collector (1 to 256 bytes).
  std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  std::span<const std::uint8_t> rest(data + 1, size - 1);

  headCollector head;
  headCollector::step step = headCollector::step::More;
  for (std::size_t at = 0; at < rest.size() && step == headCollector::step::More; at += piece) {
    step = head.Add(rest.subspan(at, std::min(piece, rest.size() - at)));
  }

  std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  std::string_view toParse = step == headCollector::step::Done ? head.Head() : text;
  if (auto req = parseRequest(toParse)) {
    (void)req->header("host");
    routeDecision d = route(*req, 47815);
    if (d.what == routeDecision::action::Session && !d.name.empty()) {
      // A name handed on must never hold a path separator or a dot-dot.
      if (d.name.find('/') != std::string::npos || d.name.find('\\') != std::string::npos ||
          d.name.find("..") != std::string::npos) {
        __builtin_trap();
      }
    }
    (void)responseHead(d.code, d.extra, d.body.size(), d.origin);
  }

  if (auto decoded = unescapePathSegment(text)) {
    if (decoded->size() > text.size()) __builtin_trap();
  }
  (void)AllowsOrigin(text);
  (void)AllowsHost(text, 47815);
  return 0;
}
