/*
 * Builds the shared record; WithClock copies the shared pointer, so both records use one address
 * cache, still on its first clock.
 */
#include "link/surroundings.h"

#include <utility>

namespace ombrel::link {

Surroundings NewSurroundings(util::Clock& clock, link::Words words) {
  return {clock, std::move(words), std::make_shared<InterfaceCache>(clock)};
}

Surroundings WithClock(const Surroundings& around, util::Clock& clock) {
  return {clock, around.Words, around.Interfaces};
}

}  // namespace ombrel::link
