#include <cstdio>

#include "mychron-sim/paste.h"

namespace ombrel::sim {

std::string PasteLines(std::uint16_t tcpPort, std::uint16_t keepalivePort) {
  char out[512];
  std::snprintf(out, sizeof out,
                "DURUZAV_IRIV_KEEPALIVE_PORT=%u ombrel-link --device 127.0.0.1:%u serve\n"
                "DURUZAV_IRIV_KEEPALIVE_PORT=%u DURUZAV_IRIV_DEVICE=127.0.0.1:%u ombrel-link tray\n",
                unsigned{keepalivePort}, unsigned{tcpPort}, unsigned{keepalivePort}, unsigned{tcpPort});
  return out;
}

}  // namespace ombrel::sim
