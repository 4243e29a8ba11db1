// Kind: which of the four bolt icons shows the application's state.
#pragma once

namespace ombrel::icon {

// A signed integer, as the tray's state code hands it around.
enum class Kind : int {
  Idle = 0,     // outline bolt, flat colour: waiting for the logger
  Found = 1,    // filled gradient bolt: the logger is there
  Working = 2,  // filled gradient bolt with a green dot: the logger is in use
  Failed = 3,   // outline bolt with a red dot: the bridge could not start
};

}  // namespace ombrel::icon
