// The four looks of the tray's bolt icon.
#pragma once

namespace ombrel::icon {

enum Kind : int { KindIdle = 0, KindFound = 1, KindWorking = 2, KindFailed = 3 };

}  // namespace ombrel::icon
