// Windows' Wi-Fi through the Native Wifi API. wlanapi.dll is loaded at run
// time from the system folder only, so that the programs start where it is
// missing (Windows Server without the Wireless LAN feature) and a DLL beside
// the program or in the current folder is never taken; without it every call
// answers NoService. Each call opens a handle of its own, so a WLAN AutoConfig
// service that starts later is found.
//
// A join hands WlanConnect a temporary profile (nothing is saved), waits for
// the connection's completion notice and then for an IPv4 address on the
// interface (GetAdaptersAddresses). Both waits are the system's and run in
// real time. Notices arrive on a thread of the system's; the callback only
// queues them under mu_.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <wlanapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "desktop/wifi.h"
#include "desktop/wifi_unavailable.h"
#include "desktop/wifi_wlan.h"
#include "util/adapter_list.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/os_error.h"
#include "util/utf16.h"

namespace ombrel::desktop {

namespace {

constexpr std::string_view kArea = "wifi";
constexpr DWORD kClientVersion = 2;  // Windows Vista and later
// The pause between two looks for an address, so a join may be reported up to 200 ms after the
// address is there.
constexpr std::chrono::milliseconds kAddressPoll{200};

// The functions of wlanapi.dll the program uses.
struct wlanApi {
  // The pointers below are valid only while this stays loaded. The struct has no destructor, so
  // copying it is harmless; nativeWifi frees the library once, at its end.
  HMODULE dll = nullptr;
  decltype(&WlanOpenHandle) openHandle = nullptr;
  decltype(&WlanCloseHandle) closeHandle = nullptr;
  decltype(&WlanEnumInterfaces) enumInterfaces = nullptr;
  decltype(&WlanGetAvailableNetworkList) networkList = nullptr;
  decltype(&WlanQueryInterface) queryInterface = nullptr;
  decltype(&WlanScan) scan = nullptr;
  decltype(&WlanConnect) connect = nullptr;
  decltype(&WlanDisconnect) disconnect = nullptr;
  decltype(&WlanRegisterNotification) registerNotification = nullptr;
  decltype(&WlanFreeMemory) freeMemory = nullptr;
  decltype(&WlanReasonCodeToString) reasonText = nullptr;  // optional
};

// Looks up one function and stores it in `out`, whose type chooses the cast. A missing name leaves
// `out` null and returns false.
template <class F>
bool bind(HMODULE dll, const char* name, F& out) {
  out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  return out != nullptr;
}

std::optional<wlanApi> loadWlanApi() {
  wlanApi api;
  api.dll = LoadLibraryExW(L"wlanapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (api.dll == nullptr) {
    util::Infof(kArea, "wlanapi.dll is not in the system folder (%s): no Wi-Fi control",
                util::OsErrorText(GetLastError()).c_str());
    return std::nullopt;
  }
  // The chain stops at the first name that is missing and leaves the later pointers null. The
  // table is then dropped whole, so a nativeWifi can call any of these without a test.
  const bool all = bind(api.dll, "WlanOpenHandle", api.openHandle) &&
                   bind(api.dll, "WlanCloseHandle", api.closeHandle) &&
                   bind(api.dll, "WlanEnumInterfaces", api.enumInterfaces) &&
                   bind(api.dll, "WlanGetAvailableNetworkList", api.networkList) &&
                   bind(api.dll, "WlanQueryInterface", api.queryInterface) && bind(api.dll, "WlanScan", api.scan) &&
                   bind(api.dll, "WlanConnect", api.connect) && bind(api.dll, "WlanDisconnect", api.disconnect) &&
                   bind(api.dll, "WlanRegisterNotification", api.registerNotification) &&
                   bind(api.dll, "WlanFreeMemory", api.freeMemory);
  if (!all) {
    util::Warnf(kArea, "wlanapi.dll lacks a function of the Native Wifi API: no Wi-Fi control");
    FreeLibrary(api.dll);
    return std::nullopt;
  }
  // The result is ignored: reasonWords tests the pointer for null before it calls it.
  bind(api.dll, "WlanReasonCodeToString", api.reasonText);  // words for reason codes only
  return api;
}

// Braces, 32 digits and 4 hyphens make 38 characters, which with the closing NUL fit in 40. The
// letters are upper case; Back and adapterFor compare this text exactly, so a change of form here
// would stop an older record from matching its adapter.
std::string guidText(const GUID& g) {
  char s[40];
  std::snprintf(s, sizeof s, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned long>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return s;
}

// An SSID is counted bytes with no NUL at its end, so the length must be passed along. It is held
// to the 32 bytes of the array, whatever uSSIDLength says.
std::string ssidText(const DOT11_SSID& ssid) {
  const ULONG n = ssid.uSSIDLength < DOT11_SSID_MAX_LENGTH ? ssid.uSSIDLength : DOT11_SSID_MAX_LENGTH;
  return std::string(reinterpret_cast<const char*>(ssid.ucSSID), n);
}

// The reverse of ssidText. A name longer than 32 bytes is cut to fit the array, and the unused
// bytes stay zero.
DOT11_SSID ssidOf(std::string_view name) {
  DOT11_SSID s{};
  s.uSSIDLength = static_cast<ULONG>(name.size() < DOT11_SSID_MAX_LENGTH ? name.size() : DOT11_SSID_MAX_LENGTH);
  std::memcpy(s.ucSSID, name.data(), s.uSSIDLength);
  return s;
}

WifiFailure callFailure(wlanStep step, DWORD error) {
  return wlanCallFailure(step, error, util::OsErrorText(static_cast<long long>(error)));
}

// What GetAdaptersAddresses says of one adapter.
struct adapterFacts {
  std::string friendlyName;  // "Wi-Fi"
  // Set once one IPv4 address passes usableIPv4. An address Windows gave itself for want of a DHCP
  // answer (169.254.x.x) does not count.
  bool usableAddress = false;
};

// The adapter named by its GUID text ("{...}", as AdapterName gives it).
adapterFacts factsOf(const std::string& guid) {
  adapterFacts facts;
  const std::vector<unsigned char> buf = util::AdapterList(AF_INET);
  // The entries and the strings they point to all lie inside `buf`, so it must live as long as the
  // walk. An empty list leaves the facts at their defaults: no name and no address.
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.data()); !buf.empty() && a != nullptr; a = a->Next) {
    if (a->AdapterName == nullptr || _stricmp(a->AdapterName, guid.c_str()) != 0) continue;
    facts.friendlyName = util::Narrow(a->FriendlyName);
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr || sa->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
      if (usableIPv4(ntohl(in->sin_addr.s_addr))) facts.usableAddress = true;
    }
  }
  return facts;
}

// The network an interface is on, from its current connection.
struct currentNetwork {
  std::string ssid;
  std::string profile;  // a saved profile to go back to; "" for a temporary one
};

// A completion notice of a connection, as queued by the callback.
struct connectionNotice {
  GUID iface{};
  DWORD code = 0;
  DWORD reason = 0;
  std::string ssid;
};

// Frees what the Native Wifi API allocated.
template <class T>
class wlanMemory {
 public:
  // Keeps a reference to the function table, so it must not outlive the nativeWifi that owns it.
  explicit wlanMemory(const wlanApi& api) : api_(api) {}
  ~wlanMemory() {
    if (p_ != nullptr) api_.freeMemory(p_);
  }
  wlanMemory(const wlanMemory&) = delete;
  wlanMemory& operator=(const wlanMemory&) = delete;
  // For one call of the API on a fresh object: a second call would overwrite the pointer to the
  // first block, which would then not be freed.
  T** out() { return &p_; }
  T* get() const { return p_; }

 private:
  const wlanApi& api_;
  T* p_ = nullptr;
};

// One handle of the API, closed when done (which also ends its notices).
class wlanSession {
 public:
  // Takes over an open handle. Neither copying nor moving is possible, so the handle is closed
  // exactly once.
  wlanSession(const wlanApi& api, HANDLE h) : api_(api), h_(h) {}
  ~wlanSession() { api_.closeHandle(h_, nullptr); }
  wlanSession(const wlanSession&) = delete;
  wlanSession& operator=(const wlanSession&) = delete;
  HANDLE get() const { return h_; }

 private:
  const wlanApi& api_;
  HANDLE h_;
};

// Each public call opens a session, lists the interfaces and works through both; the session
// closes on every way out. What outlasts a call is the function table and the queue of notices.
// That queue serves one join at a time, as Join empties it at its start, so two joins must not
// overlap on one object.
class nativeWifi final : public Wifi {
 public:
  explicit nativeWifi(wlanApi api) : api_(api) {}
  // Sessions live only inside the calls, so no handle of this object is open when the library
  // goes.
  ~nativeWifi() override { FreeLibrary(api_.dll); }

  // Failing to open or to list the adapters fails the whole call. A failure on a single adapter
  // does not: the first one is noted in Partial and the rest is still read.
  std::expected<WifiView, WifiFailure> Look() override {
    auto session = open();
    if (!session) return std::unexpected(session.error());
    auto ifaces = adapters(**session);
    if (!ifaces) return std::unexpected(ifaces.error());
    WifiView view;
    std::vector<WifiNetwork> seen;
    for (const WLAN_INTERFACE_INFO& info : *ifaces) {
      WifiAdapter adapter;
      adapter.Id = guidText(info.InterfaceGuid);
      adapter.Name = factsOf(adapter.Id).friendlyName;
      // GetAdaptersAddresses may not list the interface; the driver's description then stands in
      // for the friendly name.
      if (adapter.Name.empty()) adapter.Name = util::Narrow(info.strInterfaceDescription);
      // There are three outcomes: an error, no network (an empty optional), or the network. Only
      // the last fills the adapter's fields.
      auto now = current(**session, info.InterfaceGuid);
      if (!now && !view.Partial) view.Partial = now.error();
      if (now && *now) {
        adapter.Network = (*now)->ssid;
        adapter.Connection = (*now)->profile;
      }
      view.Adapters.push_back(std::move(adapter));

      wlanMemory<WLAN_AVAILABLE_NETWORK_LIST> list(api_);
      const DWORD rc = api_.networkList((*session)->get(), &info.InterfaceGuid, 0, nullptr, list.out());
      if (rc != ERROR_SUCCESS) {
        if (!view.Partial) view.Partial = callFailure(wlanStep::Networks, rc);
        // The adapter is in the view already and stays there; it just adds no networks.
        continue;
      }
      for (DWORD i = 0; i < list.get()->dwNumberOfItems; ++i) {
        const WLAN_AVAILABLE_NETWORK& n = list.get()->Network[i];
        // The list is freed at the end of this round, so everything taken from it is copied. The
        // adapter's id goes along so that Join can later use the interface that saw the network.
        seen.push_back({ssidText(n.dot11Ssid), wlanSignalPercent(n.wlanSignalQuality), n.bSecurityEnabled != FALSE,
                        guidText(info.InterfaceGuid)});
      }
    }
    if (view.Partial && view.Partial->Kind == WifiTrouble::LocationOff) {
      // What could be read is not the whole picture: show none of it.
      for (WifiAdapter& a : view.Adapters) {
        a.Network.reset();
        a.Connection.clear();
      }
      seen.clear();
    }
    // The same network seen by two adapters, or listed twice by one, comes out as one entry.
    view.InRange = mergeNetworks(std::move(seen));
    return view;
  }

  // Asks each adapter even after one has refused, and then reports the first refusal. An error
  // therefore does not mean that no scan was started. WlanScan returns before the scan is done, so
  // the results show in a later Look.
  std::expected<void, WifiFailure> RequestScan() override {
    auto session = open();
    if (!session) return std::unexpected(session.error());
    auto ifaces = adapters(**session);
    if (!ifaces) return std::unexpected(ifaces.error());
    std::optional<WifiFailure> first;
    for (const WLAN_INTERFACE_INFO& info : *ifaces) {
      const DWORD rc = api_.scan((*session)->get(), &info.InterfaceGuid, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS && !first) first = callFailure(wlanStep::Scan, rc);
    }
    if (first) return std::unexpected(*first);
    return {};
  }

  std::expected<WifiJoined, WifiFailure> Join(const WifiNetwork& network, const std::optional<std::string>& password,
                                              std::chrono::nanoseconds wait) override {
    // Checked before anything is touched, so a password that cannot fit does not cost the PC its
    // present network.
    if (password && !wlanKeyFits(*password)) return std::unexpected(wlanKeyRefused(network.Name));
    // One deadline covers both waits: time spent on the completion notice is taken from the time
    // left for the address.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto session = open();
    if (!session) return std::unexpected(session.error());
    auto iface = adapterFor(**session, network.Adapter);
    if (!iface) return std::unexpected(iface.error());
    const GUID guid = *iface;

    // The network's name appears twice because the temporary profile is named after the network
    // (see wlanProfileXml). The last two fields stay empty until the network before is known.
    WifiJoined joined{guidText(guid), network.Name, network.Name, "", ""};
    // This must come before the connect, which takes the adapter off that network. If it cannot be
    // read the join still goes ahead, and with Previous empty Back can only disconnect.
    if (auto before = current(**session, guid); before && *before) {
      joined.Previous = (*before)->profile;
      joined.PreviousName = (*before)->ssid;
    } else if (!before) {
      util::Infof(kArea, "joining %s without knowing the network this PC was on: %s", network.Name.c_str(),
                  before.error().Message.c_str());
    }
    {
      util::MutexLock lock(mu_);
      // A notice left from an earlier try at the same network would otherwise answer the wait
      // below at once.
      notices_.clear();
    }
    // Registered before connecting, so that a quick completion is not missed. The notices belong
    // to this session's handle and `this` comes back as the callback's context.
    const DWORD reg = api_.registerNotification((*session)->get(), WLAN_NOTIFICATION_SOURCE_ACM, TRUE, &onNotice, this,
                                                nullptr, nullptr);
    // The join is still tried, but with no notice to end the wait it runs to the deadline and is
    // reported as timed out.
    if (reg != ERROR_SUCCESS) util::Warnf(kArea, "no connection notices: %s", util::OsErrorText(reg).c_str());

    util::Infof(kArea, "joining %s (%s) on %s, not saved", network.Name.c_str(), password ? "secured" : "open",
                joined.Adapter.c_str());
    // The request was not taken up, so there is no half-made connection to abandon.
    if (const DWORD rc = connectTemporary(**session, guid, network.Name, password); rc != ERROR_SUCCESS) {
      return std::unexpected(callFailure(wlanStep::Connect, rc));
    }

    const std::optional<connectionNotice> notice = awaitNotice(guid, network.Name, deadline);
    // The attempt may still be running, so abandon is asked to disconnect before it goes back.
    if (!notice) {
      util::Infof(kArea, "%s: no completion within the wait", network.Name.c_str());
      return std::unexpected(abandon(**session, guid, joined, wlanJoinTimedOut(network.Name, wait), true));
    }
    // Windows sends the completion notice for failed attempts too, with a reason other than 0.
    // Both the code and the reason must be good for the join to count.
    if (notice->reason != 0 || notice->code != wlan_notification_acm_connection_complete) {
      util::Infof(kArea, "%s: the join failed, reason 0x%lx", network.Name.c_str(),
                  static_cast<unsigned long>(notice->reason));
      // The attempt has ended by itself, so there is nothing to disconnect; only the way back to
      // the old network remains.
      return std::unexpected(abandon(
          **session, guid, joined, wlanJoinFailure(network.Name, notice->reason, reasonWords(notice->reason)), false));
    }
    // A completed connection has no address until DHCP answers. The address is looked for before
    // the clock, so one that is there already is taken even when the deadline has just passed.
    while (!factsOf(joined.Adapter).usableAddress) {
      if (std::chrono::steady_clock::now() >= deadline) {
        util::Infof(kArea, "%s: joined, but no address within the wait", network.Name.c_str());
        return std::unexpected(abandon(**session, guid, joined, wlanJoinTimedOut(network.Name, wait), true));
      }
      std::this_thread::sleep_for(kAddressPoll);
    }
    util::Infof(kArea, "on %s (before: %s)", network.Name.c_str(),
                joined.PreviousName.empty() ? "none" : joined.PreviousName.c_str());
    return joined;
  }

  // True means that Windows accepted the request to rejoin or to disconnect, not that the PC is on
  // the old network yet: nothing here waits for completion. False means there was nothing to undo,
  // because the adapter is gone or is no longer on the joined network.
  std::expected<bool, WifiFailure> Back(const WifiJoined& joined) override {
    auto session = open();
    if (!session) return std::unexpected(session.error());
    auto ifaces = adapters(**session);
    if (!ifaces && ifaces.error().Kind == WifiTrouble::NoAdapter) return false;  // nothing to go back on
    if (!ifaces) return std::unexpected(ifaces.error());
    const WLAN_INTERFACE_INFO* info = nullptr;
    for (const WLAN_INTERFACE_INFO& i : *ifaces) {
      // Points into `ifaces`, which must stay alive and unchanged to the end of the call.
      if (guidText(i.InterfaceGuid) == joined.Adapter) info = &i;
    }
    if (info == nullptr) {
      util::Infof(kArea, "not going back: the adapter that joined %s is gone", joined.Network.c_str());
      return false;
    }
    auto now = current(**session, info->InterfaceGuid);
    if (!now) return std::unexpected(now.error());
    // Whoever has changed networks since the join is left where they are. An adapter on no network
    // counts as having left as well.
    if (!*now || (*now)->ssid != joined.Network) {
      util::Infof(kArea, "not going back: this PC has left %s already", joined.Network.c_str());
      return false;
    }
    if (!joined.Previous.empty()) {
      util::Infof(kArea, "back to %s", joined.PreviousName.c_str());
      const DWORD rc = connectProfile(**session, info->InterfaceGuid, joined.Previous);
      if (rc == ERROR_SUCCESS) return true;
      util::Warnf(kArea, "could not rejoin %s: %s", joined.PreviousName.c_str(), util::OsErrorText(rc).c_str());
      // Leave the logger's network all the same: Windows then joins a saved network by itself.
      (void)api_.disconnect((*session)->get(), &info->InterfaceGuid, nullptr);
      // The error is returned even when the disconnect worked, since the network asked for was not
      // rejoined. It carries the reason of the failed connect.
      return std::unexpected(wlanBackFailure(joined.PreviousName, util::OsErrorText(rc)));
    }
    util::Infof(kArea, "leaving %s (this PC was on no network before)", joined.Network.c_str());
    if (const DWORD rc = api_.disconnect((*session)->get(), &info->InterfaceGuid, nullptr); rc != ERROR_SUCCESS) {
      return std::unexpected(callFailure(wlanStep::Disconnect, rc));
    }
    return true;
  }

 private:
  // The session is held by pointer because it can be neither copied nor moved into the result.
  std::expected<std::unique_ptr<wlanSession>, WifiFailure> open() {
    DWORD negotiated = 0;
    HANDLE h = nullptr;
    const DWORD rc = api_.openHandle(kClientVersion, nullptr, &negotiated, &h);
    if (rc != ERROR_SUCCESS) return std::unexpected(callFailure(wlanStep::Open, rc));
    return std::make_unique<wlanSession>(api_, h);
  }

  // The Wi-Fi interfaces; NoAdapter when there are none.
  std::expected<std::vector<WLAN_INTERFACE_INFO>, WifiFailure> adapters(const wlanSession& s) {
    wlanMemory<WLAN_INTERFACE_INFO_LIST> list(api_);
    const DWORD rc = api_.enumInterfaces(s.get(), nullptr, list.out());
    if (rc != ERROR_SUCCESS) return std::unexpected(callFailure(wlanStep::Interfaces, rc));
    // An empty list is a success to the API but a failure of its own kind here, and Back relies on
    // that kind to tell a missing adapter from a real error. Callers may take a returned vector to
    // have at least one entry.
    if (list.get() == nullptr || list.get()->dwNumberOfItems == 0) return std::unexpected(wlanNoAdapter());
    std::vector<WLAN_INTERFACE_INFO> out;
    if (list.get() != nullptr)
      out.assign(list.get()->InterfaceInfo, list.get()->InterfaceInfo + list.get()->dwNumberOfItems);
    return out;
  }

  // The interface named by `id`; the first one when `id` is empty (a
  // network known by name only). Never an interface when none is reported.
  std::expected<GUID, WifiFailure> adapterFor(const wlanSession& s, const std::string& id) {
    auto ifaces = adapters(s);
    if (!ifaces) return std::unexpected(ifaces.error());
    for (const WLAN_INTERFACE_INFO& i : *ifaces) {
      // With an empty id the first interface matches at once; otherwise the text must be exactly
      // what guidText gives.
      if (id.empty() || guidText(i.InterfaceGuid) == id) return i.InterfaceGuid;
    }
    return std::unexpected(wlanNoAdapter());
  }

  // The network the interface is on; nullopt when it is on none.
  std::expected<std::optional<currentNetwork>, WifiFailure> current(const wlanSession& s, const GUID& iface) {
    DWORD size = 0;
    wlanMemory<WLAN_CONNECTION_ATTRIBUTES> attrs(api_);
    // The API allocates the answer and writes its address through out(); `attrs` frees it on
    // return, so the strings are copied out first.
    const DWORD rc = api_.queryInterface(s.get(), &iface, wlan_intf_opcode_current_connection, nullptr, &size,
                                         reinterpret_cast<PVOID*>(attrs.out()), nullptr);
    if (rc == ERROR_INVALID_STATE) return std::optional<currentNetwork>();  // not connected
    if (rc != ERROR_SUCCESS) return std::unexpected(callFailure(wlanStep::Current, rc));
    const WLAN_CONNECTION_ATTRIBUTES* a = attrs.get();
    // An interface that is still associating or authenticating counts as being on no network.
    if (a == nullptr || a->isState != wlan_interface_state_connected) return std::optional<currentNetwork>();
    currentNetwork now{ssidText(a->wlanAssociationAttributes.dot11Ssid), ""};
    // A temporary profile cannot be joined again by name.
    if (a->wlanConnectionMode == wlan_connection_mode_profile || a->wlanConnectionMode == wlan_connection_mode_auto) {
      now.profile = util::Narrow(a->strProfileName);
    }
    return std::optional<currentNetwork>(std::move(now));
  }

  DWORD connectTemporary(const wlanSession& s, const GUID& iface, const std::string& name,
                         const std::optional<std::string>& password) {
    std::string xml = wlanProfileXml(name, password);
    std::wstring wxml = util::Widen(xml);
    // The profile's text holds the password, so this copy is overwritten as soon as the wide one
    // is made. SecureZeroMemory is not optimised away as a plain memset before destruction may be.
    SecureZeroMemory(xml.data(), xml.size());
    DOT11_SSID ssid = ssidOf(name);
    WLAN_CONNECTION_PARAMETERS p{};
    p.wlanConnectionMode = wlan_connection_mode_temporary_profile;
    // In this mode strProfile is the profile's XML itself; in connectProfile it is a saved
    // profile's name. It and the SSID are locals that must stay as they are until connect returns.
    p.strProfile = wxml.c_str();
    p.pDot11Ssid = &ssid;
    p.dot11BssType = dot11_BSS_type_infrastructure;
    const DWORD rc = api_.connect(s.get(), &iface, &p, nullptr);
    // The size is in bytes, hence the factor. This must come after the connect, which reads the
    // text.
    SecureZeroMemory(wxml.data(), wxml.size() * sizeof(wchar_t));
    return rc;
  }

  // Asks for a saved profile by name; the SSID and key come from that profile, so neither is
  // passed. Success means only that the request was accepted.
  DWORD connectProfile(const wlanSession& s, const GUID& iface, const std::string& profile) {
    const std::wstring wprofile = util::Widen(profile);
    WLAN_CONNECTION_PARAMETERS p{};
    p.wlanConnectionMode = wlan_connection_mode_profile;
    p.strProfile = wprofile.c_str();
    p.dot11BssType = dot11_BSS_type_infrastructure;
    return api_.connect(s.get(), &iface, &p, nullptr);
  }

  // After a failed join: drops what was half made (when asked) and puts the
  // adapter back on the network it was on, so that a second try, or the
  // racer, starts from where the computer was. Returns `why`.
  WifiFailure abandon(const wlanSession& s, const GUID& iface, const WifiJoined& joined, WifiFailure why,
                      bool disconnect) {
    // A failure here is logged and the rejoin below is tried all the same. The caller gets `why`
    // unchanged, so the cause of the failed join is not hidden by trouble on the way back.
    if (disconnect) {
      if (const DWORD rc = api_.disconnect(s.get(), &iface, nullptr); rc != ERROR_SUCCESS) {
        util::Warnf(kArea, "could not leave %s: %s", joined.Network.c_str(), util::OsErrorText(rc).c_str());
      }
    }
    if (!joined.Previous.empty()) {
      if (const DWORD rc = connectProfile(s, iface, joined.Previous); rc != ERROR_SUCCESS) {
        util::Warnf(kArea, "could not rejoin %s: %s", joined.PreviousName.c_str(), util::OsErrorText(rc).c_str());
      }
    }
    return why;
  }

  std::string reasonWords(DWORD reason) {
    // An empty answer has wlanJoinFailure print the reason's number instead.
    if (api_.reasonText == nullptr) return "";
    wchar_t words[512] = {};
    // The size counts characters, not bytes.
    if (api_.reasonText(reason, static_cast<DWORD>(std::size(words)), words, nullptr) != ERROR_SUCCESS) return "";
    std::string text = util::Narrow(words);
    // The words go in brackets in the middle of a sentence, so "Not found.\r\n" must become "Not
    // found".
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
    return text;
  }

  // Waits for the completion (or failure) notice of the join of `ssid`.
  std::optional<connectionNotice> awaitNotice(const GUID& iface, const std::string& ssid,
                                              std::chrono::steady_clock::time_point deadline) EXCLUDES(mu_) {
    util::MutexLock lock(mu_);
    std::optional<connectionNotice> found;
    // Runs with mu_ held, first before any sleep, so a notice queued between the connect and this
    // wait is found too.
    auto arrived = [&]() REQUIRES(mu_) {
      for (const connectionNotice& n : notices_) {
        // Both must match: a notice of another adapter, or of the network being left, does not
        // settle this join.
        if (IsEqualGUID(n.iface, iface) && n.ssid == ssid) {
          found = n;
          return true;
        }
      }
      return false;
    };
    // mu_ is released while waiting, or queue() could not add a notice. A wake-up without a match
    // waits on; at the deadline `found` is still empty, which Join takes as a timeout.
    cv_.wait_until(lock.Native(), deadline, arrived);
    return found;
  }

  static void WINAPI onNotice(PWLAN_NOTIFICATION_DATA data, PVOID context) {
    if (data == nullptr || data->NotificationSource != WLAN_NOTIFICATION_SOURCE_ACM) return;
    // Scans and other events of the same source are dropped here, so they neither fill the queue
    // nor wake the waiter.
    if (data->NotificationCode != wlan_notification_acm_connection_complete &&
        data->NotificationCode != wlan_notification_acm_connection_attempt_fail) {
      return;
    }
    // The size is tested before the cast, so that no field is read past the end of the data.
    if (data->pData == nullptr || data->dwDataSize < sizeof(WLAN_CONNECTION_NOTIFICATION_DATA)) return;
    const auto* c = static_cast<const WLAN_CONNECTION_NOTIFICATION_DATA*>(data->pData);
    // The data is the system's and valid only during the callback, so the notice takes copies.
    static_cast<nativeWifi*>(context)->queue(
        {data->InterfaceGuid, data->NotificationCode, c->wlanReasonCode, ssidText(c->dot11Ssid)});
  }

  void queue(connectionNotice notice) EXCLUDES(mu_) {
    {
      util::MutexLock lock(mu_);
      notices_.push_back(std::move(notice));
    }
    // Called after mu_ is released, so the woken thread need not wait for it again.
    cv_.notify_all();
  }

  // Constant after construction.
  const wlanApi api_;

  // Guarded by mu_: the notices of the join under way, queued by the
  // system's thread.
  util::Mutex mu_;
  std::condition_variable_any cv_;
  std::vector<connectionNotice> notices_ GUARDED_BY(mu_);
};

}  // namespace

// Does not return null: without the library the caller gets a Wifi whose calls all fail with the
// missing text. Otherwise the loaded library passes to the nativeWifi, which frees it.
std::unique_ptr<Wifi> NewSystemWifi() {
  std::optional<wlanApi> api = loadWlanApi();
  if (!api) return NewUnavailableWifi(wlanMissingText());
  return std::make_unique<nativeWifi>(*api);
}

}  // namespace ombrel::desktop
