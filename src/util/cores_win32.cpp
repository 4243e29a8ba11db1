/*
 * Counts the set bits of the process's affinity mask (0b1011 gives 3); a failed call or zero mask
 * uses the standard library's count.
 */
#include <windows.h>

#include <bit>
#include <cstdint>
#include <thread>

#include "util/cores.h"

namespace ombrel::util {

unsigned UsableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uintptr_t>(process)));
  }
  return std::thread::hardware_concurrency();
}

}  // namespace ombrel::util
