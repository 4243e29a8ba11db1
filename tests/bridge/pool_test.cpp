/*
 * Tables of inputs and expected results for the arithmetic that sizes the bridge's worker pool.
 * The core count decides the cap and whether workers take connections; the cap and the pool's
 * current counts decide how many workers to start. A failing row prints its core count or
 * description, and the rows after it still run.
 */
#include "bridge/pool.h"

#include <gtest/gtest.h>

#include <utility>

namespace ombrel::bridge {
namespace {

TEST(WorkerCap, AboutOnePerCoreAtLeastTwoAtMostEight) {
  struct row {
    unsigned cores;
    int cap;
  };
  for (row r : {row{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 4}, {8, 8}, {9, 8}, {64, 8}, {4096, 8}}) {
    EXPECT_EQ(workerCap(r.cores), r.cap) << r.cores << " cores";
  }
}

TEST(WorkersTakeConnections, EverywhereButOnOneCore) {
  for (auto [cores, take] : {std::pair{0u, true}, {1u, false}, {2u, true}, {8u, true}}) {
    EXPECT_EQ(workersTakeConnections(cores), take) << cores << " cores";
  }
}

TEST(WorkersToStart, OnePerRequestNoIdleWorkerTakesUpToTheCapParkedOnesAside) {
  struct row {
    const char* what;
    poolCount now;
    int cap;
    int start;
  };
  // The four counts read as queued, existing, idle and parked. With {3, 4, 0, 2} and a cap of 4,
  // three requests lack a worker, but 4 - (4 - 2) leaves two places, so 2 start.
  const row rows[] = {
      {"nothing queued", {0, 0, 0, 0}, 4, 0},
      {"nothing queued, workers idle", {0, 3, 3, 0}, 4, 0},
      {"the first request of an idle bridge", {1, 0, 0, 0}, 4, 1},
      {"an idle worker takes it", {1, 1, 1, 0}, 4, 0},
      {"two queued, one idle worker", {2, 1, 1, 0}, 4, 1},
      {"a burst beyond the cap", {20, 0, 0, 0}, 4, 4},
      {"every worker busy", {5, 4, 0, 0}, 4, 0},
      {"one place left", {5, 3, 0, 0}, 4, 1},
      {"workers with the logger leave their places", {3, 4, 0, 4}, 4, 3},
      {"some with the logger", {3, 4, 0, 2}, 4, 2},
      {"queued requests already have idle workers", {2, 2, 2, 0}, 4, 0},
      {"more workers than the cap (parked ones back)", {1, 6, 0, 0}, 4, 0},
      {"a cap of two", {10, 1, 0, 0}, 2, 1},
  };
  for (const row& r : rows) EXPECT_EQ(workersToStart(r.now, r.cap), r.start) << r.what;
}

}  // namespace
}  // namespace ombrel::bridge
