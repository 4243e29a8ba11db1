/*
 * Saves each variable's old value before changing it.
 */
#include "support/env.h"

namespace ombrel::test {

void ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value) {
  saved_.emplace_back(name, GetEnv(name));
  PutEnv(name, value);
}

ScopedEnv::~ScopedEnv() {
  // Newest first, so a name set twice ends at its value from before the first Set.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) PutEnv(it->first, it->second);
}

}  // namespace ombrel::test
