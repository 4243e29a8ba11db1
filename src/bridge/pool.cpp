/*
 * Turns a core count and one count of the pool into limits: 0 cores gives a cap of 2, 6 gives 6,
 * 32 gives 8.
 */
#include "bridge/pool.h"

#include <algorithm>

namespace ombrel::bridge {

int workerCap(unsigned cores) { return std::clamp(static_cast<int>(std::min(cores, 64u)), 2, 8); }

bool workersTakeConnections(unsigned cores) { return cores != 1; }

int workersToStart(const poolCount& now, int cap) {
  const int untaken = now.queued - now.idle;
  const int room = cap - (now.workers - now.parked);
  return std::max(0, std::min(untaken, room));
}

}  // namespace ombrel::bridge
