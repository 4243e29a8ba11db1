// Who the bridge answers: the site's origins (and local development pages),
// requests addressed to the bridge itself by its loopback name and port, and
// the decoding of a session name taken from a request path.
//
// Thread safety: pure functions over constant data; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "util/product.h"

namespace ombrel::bridge {

// The two origins of the site: "https://" + SiteHost and "https://www." + SiteHost.
const std::array<std::string, 2>& siteOrigins();

// True when the bridge serves a page of this Origin: one of siteOrigins, or
// "http://localhost" with an optional ":" and 1 to 5 digits. Exact and
// case-sensitive.
bool AllowsOrigin(std::string_view origin);

// True when the Host value names this bridge: "127.0.0.1:PORT" or
// "localhost:PORT" with the bridge's own port, compared without regard to case.
bool AllowsHost(std::string_view host, int port);

// Undoes percent-encoding as for one path segment: "%41" becomes "A", a "+"
// stays a "+". Nothing when an escape is malformed ("%4", "%zz").
std::optional<std::string> unescapePathSegment(std::string_view text);

// The text with every control byte (below 0x20, and 0x7f) shown as "?", so
// that values taken from a request cannot break or forge lines of the log.
std::string logSafe(std::string_view text);

}  // namespace ombrel::bridge
