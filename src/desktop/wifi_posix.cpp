#include "desktop/wifi.h"
#include "desktop/wifi_unavailable.h"

namespace ombrel::desktop {

std::unique_ptr<Wifi> NewSystemWifi() {
  return NewUnavailableWifi("This computer's Wi-Fi cannot be switched from Ombrel Link.");
}

}  // namespace ombrel::desktop
