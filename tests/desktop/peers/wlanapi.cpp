// A stand-in wlanapi.dll for the Windows tests: the test set-up copies it
// into the Wine prefix's system folder, where the program's
// LoadLibraryExW(..., LOAD_LIBRARY_SEARCH_SYSTEM32) finds it in place of
// Wine's own (which reports no adapter and aborts the process in
// WlanConnect). It plays the scenario in the file named by
// OMBREL_WLAN_SCENARIO, read again at each WlanOpenHandle when the file named
// is another one; without the variable it reports no adapter, as Wine's does.
//
// The scenario, one line each, fields separated by "|":
//   adapter|{GUID}|Description     a Wi-Fi interface (the GUID may be a real
//                                  adapter's, whose addresses GetAdaptersAddresses
//                                  then gives: the joined network's address)
//   on|SSID|PROFILE                the network the (first) adapter is on, joined
//                                  with the saved profile PROFILE
//   profile|PROFILE|SSID           another saved profile
//   network|SSID|QUALITY|open|secured[|when:PATH]
//                                  a network in range (listed as given); with
//                                  when:, only while the file PATH exists (a
//                                  network that comes into range later, or goes)
//   key|SSID|KEY                   the key SSID takes; another key fails the join
//                                  with a security reason (0x48014)
//   join|SSID|complete|never|fail:HEX|error:N
//                                  how a join of SSID goes (complete when not said)
//   location|denied                scans, lists and the current connection give 5
//   record|PATH                    where the calls are written, one line each
//
// The record holds each WlanConnect's mode and the profile XML with the key
// taken out ("keyMaterial=***"), and whether the key was the scenario's
// ("key=matches", "key=differs", "key=none"): the key itself never reaches it.
#include <windows.h>
#include <wlanapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct network {
  std::string ssid;
  ULONG quality = 0;
  bool secured = false;
  std::string when;  // listed only while this file exists; "" for always
};

struct scenario {
  std::string source;  // the file it was read from
  std::vector<std::pair<GUID, std::wstring>> adapters;
  std::optional<std::pair<std::string, std::string>> on;  // ssid, profile
  bool onTemporary = false;
  std::map<std::string, std::string> profiles;  // profile -> ssid
  std::vector<network> networks;
  std::map<std::string, std::string> keys;
  std::map<std::string, std::string> joins;
  bool locationDenied = false;
  std::string record;
};

std::mutex mu;
scenario world;  // guarded by mu
WLAN_NOTIFICATION_CALLBACK callback = nullptr;
PVOID callbackContext = nullptr;
std::vector<std::thread> pending;  // notices on their way

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '|')) out.push_back(field);
  return out;
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w) {
  if (w == nullptr || *w == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(s.empty() ? 0 : s.size() - 1);
  return s;
}

GUID parseGuid(const std::string& text) {
  GUID g{};
  unsigned long d1 = 0;
  unsigned d2 = 0, d3 = 0, b[8] = {};
  std::sscanf(text.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
              &b[4], &b[5], &b[6], &b[7]);
  g.Data1 = d1;
  g.Data2 = static_cast<unsigned short>(d2);
  g.Data3 = static_cast<unsigned short>(d3);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<unsigned char>(b[i]);
  return g;
}

// Reads the scenario again when another file is named (or none any more).
void refresh() {
  wchar_t path[1024] = {};
  const DWORD n = GetEnvironmentVariableW(L"OMBREL_WLAN_SCENARIO", path, 1024);
  const std::string source = n > 0 && n < 1024 ? narrow(path) : "";
  if (source == world.source) return;
  world = scenario{};
  world.source = source;
  if (source.empty()) return;
  std::ifstream in{std::filesystem::path(path)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto f = fields(line);
    if (f.empty()) continue;
    if (f[0] == "adapter" && f.size() >= 3) world.adapters.push_back({parseGuid(f[1]), wide(f[2])});
    if (f[0] == "on" && f.size() >= 3) {
      world.on = {f[1], f[2]};
      world.profiles[f[2]] = f[1];
    }
    if (f[0] == "profile" && f.size() >= 3) world.profiles[f[1]] = f[2];
    if (f[0] == "network" && f.size() >= 4) {
      std::string when = f.size() >= 5 && f[4].rfind("when:", 0) == 0 ? f[4].substr(5) : "";
      world.networks.push_back({f[1], std::stoul(f[2]), f[3] == "secured", when});
    }
    if (f[0] == "key" && f.size() >= 3) world.keys[f[1]] = f[2];
    if (f[0] == "join" && f.size() >= 3) world.joins[f[1]] = f[2];
    if (f[0] == "location" && f.size() >= 2) world.locationDenied = f[1] == "denied";
    if (f[0] == "record" && f.size() >= 2) world.record = f[1];
  }
}

void note(const std::string& line) {
  if (world.record.empty()) return;
  std::ofstream out{std::filesystem::path(wide(world.record)), std::ios::app | std::ios::binary};
  out << line << "\n";
}

// The text between <tag> and </tag>; "" when absent.
std::string element(const std::string& xml, const std::string& tag) {
  const auto open = xml.find("<" + tag + ">");
  const auto close = xml.find("</" + tag + ">");
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return xml.substr(open + tag.size() + 2, close - open - tag.size() - 2);
}

std::string unescaped(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
      s.replace(at, std::strlen(from), to);
    }
  }
  return s;
}

std::string masked(std::string xml) {
  const auto open = xml.find("<keyMaterial>");
  const auto close = xml.find("</keyMaterial>");
  if (open != std::string::npos && close != std::string::npos && close > open) {
    xml.replace(open + 13, close - open - 13, "***");
  }
  for (auto& c : xml) {
    if (c == '\n') c = ' ';
  }
  return xml;
}

// Sends a connection notice from a thread of the DLL's, as Windows does.
void notify(GUID iface, DWORD code, DWORD reason, const std::string& ssid, const std::string& profile) {
  if (callback == nullptr) return;
  WLAN_NOTIFICATION_CALLBACK cb = callback;
  PVOID context = callbackContext;
  pending.emplace_back([=] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WLAN_CONNECTION_NOTIFICATION_DATA c{};
    c.wlanConnectionMode = wlan_connection_mode_temporary_profile;
    const std::wstring wprofile = wide(profile);
    wcsncpy(c.strProfileName, wprofile.c_str(), WLAN_MAX_NAME_LENGTH - 1);
    c.dot11Ssid.uSSIDLength = static_cast<ULONG>(ssid.size());
    std::memcpy(c.dot11Ssid.ucSSID, ssid.data(), ssid.size());
    c.wlanReasonCode = reason;
    WLAN_NOTIFICATION_DATA d{};
    d.NotificationSource = WLAN_NOTIFICATION_SOURCE_ACM;
    d.NotificationCode = code;
    d.InterfaceGuid = iface;
    d.dwDataSize = sizeof c;
    d.pData = &c;
    cb(&d, context);
  });
}

void settle() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(mu);
    done.swap(pending);
  }
  for (auto& t : done) t.join();
}

const HANDLE kHandle = reinterpret_cast<HANDLE>(0x5157);

}  // namespace

extern "C" {

__declspec(dllexport) PVOID WINAPI WlanAllocateMemory(DWORD size) { return std::calloc(1, size); }
__declspec(dllexport) VOID WINAPI WlanFreeMemory(PVOID memory) { std::free(memory); }

__declspec(dllexport) DWORD WINAPI WlanOpenHandle(DWORD, PVOID, PDWORD negotiated, PHANDLE handle) {
  std::lock_guard<std::mutex> lock(mu);
  refresh();
  note("open");
  if (negotiated) *negotiated = 2;
  *handle = kHandle;
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI WlanCloseHandle(HANDLE, PVOID) {
  settle();
  std::lock_guard<std::mutex> lock(mu);
  callback = nullptr;
  note("close");
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI WlanEnumInterfaces(HANDLE, PVOID, PWLAN_INTERFACE_INFO_LIST* out) {
  std::lock_guard<std::mutex> lock(mu);
  const size_t n = world.adapters.size();
  auto* list = static_cast<WLAN_INTERFACE_INFO_LIST*>(
      std::calloc(1, sizeof(WLAN_INTERFACE_INFO_LIST) + n * sizeof(WLAN_INTERFACE_INFO)));
  list->dwNumberOfItems = static_cast<DWORD>(n);
  for (size_t i = 0; i < n; ++i) {
    list->InterfaceInfo[i].InterfaceGuid = world.adapters[i].first;
    wcsncpy(list->InterfaceInfo[i].strInterfaceDescription, world.adapters[i].second.c_str(), 255);
    list->InterfaceInfo[i].isState =
        world.on && i == 0 ? wlan_interface_state_connected : wlan_interface_state_disconnected;
  }
  *out = list;
  note("interfaces");
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    WlanGetAvailableNetworkList(HANDLE, const GUID*, DWORD, PVOID, PWLAN_AVAILABLE_NETWORK_LIST* out) {
  std::lock_guard<std::mutex> lock(mu);
  note("networks");
  if (world.locationDenied) return ERROR_ACCESS_DENIED;
  std::vector<network> listed;
  for (const network& net : world.networks) {
    std::error_code ec;
    if (net.when.empty() || std::filesystem::exists(std::filesystem::path(wide(net.when)), ec)) listed.push_back(net);
  }
  const size_t n = listed.size();
  auto* list = static_cast<WLAN_AVAILABLE_NETWORK_LIST*>(
      std::calloc(1, sizeof(WLAN_AVAILABLE_NETWORK_LIST) + n * sizeof(WLAN_AVAILABLE_NETWORK)));
  list->dwNumberOfItems = static_cast<DWORD>(n);
  for (size_t i = 0; i < n; ++i) {
    WLAN_AVAILABLE_NETWORK& a = list->Network[i];
    a.dot11Ssid.uSSIDLength = static_cast<ULONG>(listed[i].ssid.size());
    std::memcpy(a.dot11Ssid.ucSSID, listed[i].ssid.data(), a.dot11Ssid.uSSIDLength);
    a.wlanSignalQuality = listed[i].quality;
    a.bSecurityEnabled = listed[i].secured;
    a.dot11BssType = dot11_BSS_type_infrastructure;
  }
  *out = list;
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI WlanQueryInterface(HANDLE, const GUID*, WLAN_INTF_OPCODE opcode, PVOID, PDWORD size,
                                                      PVOID* data, PWLAN_OPCODE_VALUE_TYPE) {
  std::lock_guard<std::mutex> lock(mu);
  if (opcode != wlan_intf_opcode_current_connection) return ERROR_NOT_SUPPORTED;
  note("current");
  if (world.locationDenied) return ERROR_ACCESS_DENIED;
  if (!world.on) return ERROR_INVALID_STATE;
  auto* a = static_cast<WLAN_CONNECTION_ATTRIBUTES*>(std::calloc(1, sizeof(WLAN_CONNECTION_ATTRIBUTES)));
  a->isState = wlan_interface_state_connected;
  a->wlanConnectionMode = world.onTemporary ? wlan_connection_mode_temporary_profile : wlan_connection_mode_profile;
  wcsncpy(a->strProfileName, wide(world.on->second).c_str(), WLAN_MAX_NAME_LENGTH - 1);
  a->wlanAssociationAttributes.dot11Ssid.uSSIDLength = static_cast<ULONG>(world.on->first.size());
  std::memcpy(a->wlanAssociationAttributes.dot11Ssid.ucSSID, world.on->first.data(), world.on->first.size());
  *size = sizeof *a;
  *data = a;
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI WlanScan(HANDLE, const GUID*, const PDOT11_SSID, const PWLAN_RAW_DATA, PVOID) {
  std::lock_guard<std::mutex> lock(mu);
  note("scan");
  return world.locationDenied ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    WlanRegisterNotification(HANDLE, DWORD source, WINBOOL, WLAN_NOTIFICATION_CALLBACK cb, PVOID context, PVOID,
                             PDWORD) {
  std::lock_guard<std::mutex> lock(mu);
  callback = source == WLAN_NOTIFICATION_SOURCE_NONE ? nullptr : cb;
  callbackContext = context;
  note(callback ? "notices on" : "notices off");
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI WlanConnect(HANDLE, const GUID* iface, const PWLAN_CONNECTION_PARAMETERS p, PVOID) {
  std::lock_guard<std::mutex> lock(mu);
  if (p->wlanConnectionMode == wlan_connection_mode_profile) {
    const std::string profile = narrow(p->strProfile);
    note("connect profile " + profile);
    const auto known = world.profiles.find(profile);
    if (known == world.profiles.end()) return ERROR_NOT_FOUND;
    world.on = {known->second, profile};
    world.onTemporary = false;
    notify(*iface, wlan_notification_acm_connection_complete, 0, known->second, profile);
    return ERROR_SUCCESS;
  }
  if (p->wlanConnectionMode != wlan_connection_mode_temporary_profile) {
    note("connect in another mode");
    return ERROR_INVALID_PARAMETER;
  }
  const std::string xml = narrow(p->strProfile);
  const std::string ssid = unescaped(element(element(xml, "SSID"), "name"));
  const std::string given = unescaped(element(xml, "keyMaterial"));
  const auto key = world.keys.find(ssid);
  std::string keyVerdict = "none";
  if (xml.find("<keyMaterial>") != std::string::npos) {
    keyVerdict = key != world.keys.end() && key->second == given ? "matches" : "differs";
  }
  note("connect temporary ssid=" + ssid + " key=" + keyVerdict + " xml=" + masked(xml));
  const std::string how = world.joins.count(ssid) ? world.joins[ssid] : "complete";
  if (how.rfind("error:", 0) == 0) return static_cast<DWORD>(std::stoul(how.substr(6)));
  // The previous connection is dropped as the join begins.
  world.on.reset();
  if (how == "never") return ERROR_SUCCESS;
  DWORD reason = 0;
  if (how.rfind("fail:", 0) == 0) reason = static_cast<DWORD>(std::stoul(how.substr(5), nullptr, 16));
  if (reason == 0 && key != world.keys.end() && keyVerdict != "matches") reason = 0x48014;
  if (reason != 0) {
    notify(*iface, wlan_notification_acm_connection_attempt_fail, reason, ssid, ssid);
    return ERROR_SUCCESS;
  }
  world.on = {ssid, ssid};
  world.onTemporary = true;
  notify(*iface, wlan_notification_acm_connection_complete, 0, ssid, ssid);
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI WlanDisconnect(HANDLE, const GUID*, PVOID) {
  std::lock_guard<std::mutex> lock(mu);
  note("disconnect");
  world.on.reset();
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI WlanReasonCodeToString(DWORD reason, DWORD size, PWCHAR text, PVOID) {
  _snwprintf(text, size, L"stand-in reason 0x%lx.", static_cast<unsigned long>(reason));
  return ERROR_SUCCESS;
}

}  // extern "C"
