// Environment variables changed for one scope of a test, and put back as
// they were when the scope ends.
//
// Thread safety: the environment is the process's; use one ScopedEnv at a
// time, from the test's thread, while no other thread reads it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrel::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets the variable, or removes it for nullopt (on Windows an empty value
  // removes it too).
  void Set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The variable's value; nullopt when it is not set.
std::optional<std::string> GetEnv(const std::string& name);

// Sets the variable, or removes it for nullopt, for good.
void PutEnv(const std::string& name, const std::optional<std::string>& value);

}  // namespace ombrel::test
