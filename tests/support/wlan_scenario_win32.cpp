/*
 * Prepares and reads the scenario for a Windows Wi-Fi test. The constructor empties the folder and
 * writes the scenario, whose first line names the record file. Record and Calls read that file
 * afresh on each call, so they show what has been written by then.
 */
#include "support/wlan_scenario.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <sstream>

#include "support/files.h"

namespace ombrel::test {

namespace fs = std::filesystem;

std::string LoopbackAdapter() {
  ULONG size = 64 * 1024;
  std::vector<unsigned char> buf(size);
  auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data());
  // One call with 64 KB: any error gives the same "" as finding no match.
  if (GetAdaptersAddresses(AF_INET, 0, nullptr, first, &size) != NO_ERROR) return "";
  for (auto* a = first; a != nullptr; a = a->Next) {
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
      if (in->sin_family == AF_INET && ntohl(in->sin_addr.s_addr) == 0x7F000001) return a->AdapterName;
    }
  }
  return "";
}

wlanScenario::wlanScenario(const std::string& name, const std::vector<std::string>& lines) {
  const fs::path dir = emptyFolder(scratch("wifi-" + name));
  path_ = dir / "scenario.txt";
  record_ = dir / "record.txt";
  std::string text = "record|" + record_.string() + "\n";
  for (const std::string& l : lines) text += l + "\n";
  writeFile(path_, text);
}

std::pair<std::string, std::string> wlanScenario::Variable() const { return {"OMBREL_WLAN_SCENARIO", path_.string()}; }

std::string wlanScenario::Record() const {
  std::error_code ec;
  // Before the record file exists this is "", and Calls then returns an empty list.
  return fs::exists(record_, ec) ? readFile(record_) : "";
}

std::vector<std::string> wlanScenario::Calls(const std::string& prefix) const {
  std::vector<std::string> out;
  std::istringstream in(Record());
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

}  // namespace ombrel::test
