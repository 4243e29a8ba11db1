// The lines mychron-sim prints after its ports: how to point Ombrel Link at
// it on the same computer, ready to paste into this system's shell.
#pragma once

#include <cstdint>
#include <string>

namespace ombrel::sim {

// One line per way, each ending in a line feed: `serve`, then the tray app.
std::string PasteLines(std::uint16_t tcpPort, std::uint16_t keepalivePort);

}  // namespace ombrel::sim
