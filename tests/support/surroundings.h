// Surroundings for tests: on the test's clock, in the command line's Windows
// words (the words most expectations are written in), with the addresses a
// test lists, or the system's.
#pragma once

#include <memory>
#include <utility>

#include "util/clock.h"
#include "link/interface_cache.h"
#include "link/surroundings.h"
#include "link/wording.h"

namespace ombrel::test {

// The command line's Windows words.
inline const link::Words& commandWords() {
  static const link::Words words = link::WordsFor("windows", false);
  return words;
}

inline link::Surroundings around(util::Clock& clock, link::InterfaceLister addresses = {},
                                 link::Words words = commandWords()) {
  return {clock, std::move(words), std::make_shared<link::InterfaceCache>(clock, std::move(addresses))};
}

}  // namespace ombrel::test
