// Feeds arbitrary text to every configuration value reader: the environment
// variables (split from the input at NUL bytes, one per variable) and the
// --device address. Checks what they promise: ports stay in range, a device
// address is taken apart without loss, and Overridden follows the final
// address and port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "link/config.h"
#include "util/log.h"

namespace {

std::vector<std::string> pieces(std::string_view input, std::size_t count) {
  std::vector<std::string> out;
  while (out.size() + 1 < count) {
    auto nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    out.emplace_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  out.emplace_back(input);
  out.resize(count);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ombrel::link;
  // Refused values are warned of; the fuzzer's output has no room for them.
  static const bool quiet = (ombrel::util::SetLogOutput(nullptr), true);
  (void)quiet;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const char* const names[] = {"DURUZAV_IRIV_DEVICE",
                                      "DURUZAV_IRIV_KEEPALIVE_PORT",
                                      "DURUZAV_IRIV_TIMEOUT_MS",
                                      "DURUZAV_IRIV_RETRY_DELAY_MS",
                                      "DURUZAV_IRIV_KEEPALIVE_STALL_MS",
                                      "DURUZAV_IRIV_ATTEMPTS",
                                      "--device"};
  std::vector<std::string> values = pieces(input, std::size(names));
  Config c = ConfigFromEnv([&](const std::string& name) {
    for (std::size_t i = 0; i + 1 < std::size(names); ++i) {
      if (name == names[i]) return values[i];
    }
    return std::string();
  });
  if (c.TCPPort < 0 || c.TCPPort > 65535 || c.KeepalivePort < 0 || c.KeepalivePort > 65535) std::abort();
  if (c.Attempts < 1) std::abort();
  if (c.ConnectTimeout > DefaultConfig().ConnectTimeout) std::abort();

  const std::string& device = values.back();
  c.SetDevice(device);
  std::string host = device.substr(0, device.find(':'));
  if (c.DeviceHost != (host == "localhost" ? "127.0.0.1" : host)) std::abort();
  if (c.Overridden != !(c.DeviceHost == "10.0.0.1" && c.TCPPort == 2000)) std::abort();

  (void)millis(input);
  if (auto p = port(input); p && (*p < 0 || *p > 65535)) std::abort();
  return 0;
}
