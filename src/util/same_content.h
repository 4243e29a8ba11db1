// Whether two files hold the same bytes: how the session folder tells a
// session that is already saved from a new one of the same name.
//
// Thread safety: no shared state; any thread.
#pragma once

#include <string>

namespace ombrel::util {

// True when `a` and `b` are both regular files (links are not followed) of
// the same size and with the same bytes. False when they differ, and when
// either cannot be read to its end: a file that cannot be compared never
// counts as a copy.
bool SameContent(const std::string& a, const std::string& b);

}  // namespace ombrel::util
