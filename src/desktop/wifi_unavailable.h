// The Wi-Fi of a system that offers no control the program can use, for
// both platforms' NewSystemWifi to fall back on.
//
// Thread safety: stateless; any thread.
#pragma once

#include <memory>
#include <string>

#include "desktop/wifi.h"

namespace ombrel::desktop {

// A Wifi whose every call fails with NoService and `why` (a whole sentence).
std::unique_ptr<Wifi> NewUnavailableWifi(std::string why);

}  // namespace ombrel::desktop
