// The scenario of the stand-in wlanapi.dll (desktop/peers/wlanapi.cpp) for
// the Windows tests: written into a fresh folder of its own with the record
// of the calls beside it, and read back from that record. The program under
// test finds it through OMBREL_WLAN_SCENARIO (Variable()).
//
// The joined network's address is the loopback adapter's: a scenario names
// that adapter's GUID (LoopbackAdapter()) as the Wi-Fi interface, so that the
// program's own GetAdaptersAddresses finds 127.0.0.1 on it once joined.
//
// Windows only. Thread safety: one test thread uses a wlanScenario; the
// record may be read while the program writes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/refused_port.h"

namespace ombrel::test {

// The GUID text ("{...}") of the adapter that holds 127.0.0.1; "" when none.
std::string LoopbackAdapter();

class wlanScenario {
 public:
  // Writes the scenario `lines` (a record line first) under the scratch
  // folder "wifi-" + name.
  wlanScenario(const std::string& name, const std::vector<std::string>& lines);

  // The environment variable that hands the scenario to a program.
  std::pair<std::string, std::string> Variable() const;
  const std::filesystem::path& Path() const { return path_; }
  // A file of the scenario's folder, for a network listed "when:" it exists.
  std::filesystem::path Beside(const std::string& name) const { return path_.parent_path() / name; }

  // Every call recorded so far, one line each.
  std::string Record() const;
  // The recorded calls that start with `prefix`, in order.
  std::vector<std::string> Calls(const std::string& prefix) const;

 private:
  std::filesystem::path path_, record_;
};

// The logger's ports on 127.0.0.1 while the logger is out of reach (this PC
// not on its network yet): a TCP port that refuses every connection and a
// UDP port where nothing answers the keepalive (RefusedPort), held until
// Release() so that no other test's simulator takes them meanwhile; the
// simulator then starts on them.
class keptPorts {
 public:
  keptPorts() : tcp_(std::in_place), udp_(std::in_place, true), tcpPort_(tcp_->Port()), udpPort_(udp_->Port()) {}

  std::uint16_t Tcp() const { return tcpPort_; }
  std::uint16_t Udp() const { return udpPort_; }
  // Lets both go (again: nothing).
  void Release() {
    tcp_.reset();
    udp_.reset();
  }

 private:
  std::optional<RefusedPort> tcp_, udp_;
  std::uint16_t tcpPort_, udpPort_;
};

}  // namespace ombrel::test
