/*
 * Counts the calling thread's affinity set, falling back to the standard library's count, which
 * may be 0.
 */
#include <sched.h>

#include <thread>

#include "util/cores.h"

namespace ombrel::util {

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (int n = CPU_COUNT(&set); n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace ombrel::util
