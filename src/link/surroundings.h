// What the parts of the program share and take from whoever builds them: the
// clock their waits run on, the guidance words their advice is written in and
// this computer's addresses. The entry point builds one record for the form it
// runs in; tests build theirs with a manual clock and addresses of their own.
// Nothing has a default, so a part that is not handed the record does not
// compile.
//
// Thread safety: the record is constant once built; the clock and the address
// cache may be used from any thread.
#pragma once

#include <memory>

#include "util/clock.h"
#include "link/interface_cache.h"
#include "link/wording.h"

namespace ombrel::link {

struct Surroundings {
  util::Clock& Clock;
  link::Words Words;
  std::shared_ptr<InterfaceCache> Interfaces;  // never null
};

// The record with `words` on `clock`, with this computer's own addresses read
// from the system at most every kInterfaceAge on that clock.
Surroundings NewSurroundings(util::Clock& clock, link::Words words);

// The same words and addresses on another clock: for what must run in real
// time (socket time-outs) where the rest runs on a test's clock.
Surroundings WithClock(const Surroundings& around, util::Clock& clock);

}  // namespace ombrel::link
