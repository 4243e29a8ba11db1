// The Wi-Fi seam on Linux: NetworkManager on the system bus, through sd-bus.
// Each call opens its own connection to the bus (sd_bus_open_system, which
// follows DBUS_SYSTEM_BUS_ADDRESS) and closes it before it returns, so a
// NetworkManager that restarts, or starts late, is found by the next call.
//
// A join adds a connection that NetworkManager keeps in memory only and
// forgets once it is deactivated ("persist": "volatile"), never connects by
// itself and never takes the default route, so the computer's internet stays
// where it was. The password goes into that connection's secrets and nowhere
// else.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "desktop/nm_bus_posix.h"
#include "desktop/wifi.h"
#include "desktop/wifi_nm.h"
#include "desktop/wifi_unavailable.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/text.h"

namespace ombrel::desktop {

namespace {

using namespace std::chrono_literals;
using util::Sprintf;
using namespace nm;

constexpr const char* kArea = "wifi";
constexpr std::uint32_t kWifiDevice = 2;  // NMDeviceType
// How often a join under way is looked at besides its signals.
constexpr auto kJoinPoll = 200ms;

struct accessPoint {
  std::string path;
  std::string ssid;
  int strength = 0;
  nmSecurity security = nmSecurity::Open;
};

answer<accessPoint> readAccessPoint(sd_bus* bus, const std::string& path) {
  accessPoint ap{path, "", 0, nmSecurity::Open};
  auto ssid = ssidOf(bus, path);
  if (!ssid) return std::unexpected(ssid.error());
  ap.ssid = *ssid;
  auto strength = basic<std::uint8_t>(bus, path, kApIface, "Strength");
  auto flags = u32(bus, path, kApIface, "Flags");
  auto wpa = u32(bus, path, kApIface, "WpaFlags");
  auto rsn = u32(bus, path, kApIface, "RsnFlags");
  if (!strength || !flags || !wpa || !rsn) return std::unexpected(std::string("an access point went away"));
  ap.strength = std::clamp<int>(*strength, 0, 100);
  ap.security = securityOf(*flags, *wpa, *rsn);
  return ap;
}

// The access points a device lists now; one that vanishes while it is read
// is left out.
std::vector<accessPoint> accessPoints(sd_bus* bus, const std::string& device) {
  std::vector<accessPoint> out;
  auto paths = callForPaths(bus, device, kWirelessIface, "GetAllAccessPoints");
  if (!paths) {
    util::Debugf(kArea, "could not list the access points of %s: %s", device.c_str(), paths.error().c_str());
    return out;
  }
  for (const std::string& p : *paths) {
    if (auto ap = readAccessPoint(bus, p); ap && !ap->ssid.empty()) out.push_back(std::move(*ap));
  }
  return out;
}

// The Wi-Fi devices NetworkManager manages.
answer<std::vector<std::string>> wifiDevices(sd_bus* bus) {
  auto all = callForPaths(bus, kManager, kManagerIface, "GetDevices");
  if (!all) return all;
  std::vector<std::string> wifi;
  for (const std::string& d : *all) {
    if (auto type = u32(bus, d, kDeviceIface, "DeviceType"); type && *type == kWifiDevice) wifi.push_back(d);
  }
  return wifi;
}

// The network an active connection is on: the SSID of the access point it
// was activated on, else of the device's active access point, else the
// connection's name.
std::string networkOf(sd_bus* bus, const std::string& device, const std::string& active) {
  for (auto ap : {objectPath(bus, active, kActiveIface, "SpecificObject"),
                  objectPath(bus, device, kWirelessIface, "ActiveAccessPoint")}) {
    if (!ap || *ap == kNone) continue;
    if (auto ssid = ssidOf(bus, *ap); ssid && !ssid->empty()) return *ssid;
  }
  return text(bus, active, kActiveIface, "Id").value_or("");
}

// What a device is on now.
struct onNow {
  std::string active;      // its active connection; "" when none
  std::string connection;  // that connection's settings path
  std::string network;     // its network's name
};

onNow deviceOnNow(sd_bus* bus, const std::string& device) {
  onNow now;
  auto active = objectPath(bus, device, kDeviceIface, "ActiveConnection");
  if (!active || *active == kNone) return now;
  now.active = *active;
  now.connection = objectPath(bus, *active, kActiveIface, "Connection").value_or("");
  now.network = networkOf(bus, device, *active);
  return now;
}

// Deletes a connection of ours; one NetworkManager forgot already is fine.
void forget(sd_bus* bus, const std::string& connection) {
  if (connection.empty()) return;
  if (auto done = callPlain(bus, connection, kSettingsIface, "Delete", ""); !done) {
    util::Debugf(kArea, "the connection %s is gone already (%s)", connection.c_str(), done.error().c_str());
  }
}

// The reasons NetworkManager signals while a join is under way.
struct joinSignals {
  std::map<std::string, std::uint32_t> activeReason;  // by active connection
};

int onActiveState(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* seen = static_cast<joinSignals*>(userdata);
  std::uint32_t state = 0, reason = 0;
  if (sd_bus_message_read(m, "uu", &state, &reason) >= 0) {
    const char* path = sd_bus_message_get_path(m);
    if (path) seen->activeReason[path] = reason;
  }
  return 0;
}

class nmWifi final : public Wifi {
 public:
  std::expected<WifiView, WifiFailure> Look() override {
    systemBus bus;
    auto devices = adapters(bus);
    if (!devices) return std::unexpected(devices.error());
    WifiView view;
    for (const std::string& d : *devices) {
      WifiAdapter adapter;
      adapter.Id = d;
      adapter.Name = text(bus.get(), d, kDeviceIface, "Interface").value_or(d);
      onNow now = deviceOnNow(bus.get(), d);
      if (!now.active.empty()) adapter.Network = now.network;
      adapter.Connection = now.connection;
      view.Adapters.push_back(std::move(adapter));
      // One entry per name on each adapter, at its strongest access point.
      std::map<std::string, WifiNetwork> byName;
      for (const accessPoint& ap : accessPoints(bus.get(), d)) {
        WifiNetwork& n = byName[ap.ssid];
        if (n.Name.empty() || ap.strength > n.Signal) {
          n = WifiNetwork{ap.ssid, ap.strength, ap.security != nmSecurity::Open, d};
        }
      }
      for (auto& [name, n] : byName) view.InRange.push_back(std::move(n));
    }
    // Strongest first; among equals by name, then adapter, so that the order
    // never changes from one look to the next.
    std::sort(view.InRange.begin(), view.InRange.end(), [](const WifiNetwork& a, const WifiNetwork& b) {
      return std::tie(b.Signal, a.Name, a.Adapter) < std::tie(a.Signal, b.Name, b.Adapter);
    });
    return view;
  }

  std::expected<void, WifiFailure> RequestScan() override {
    systemBus bus;
    auto devices = adapters(bus);
    if (!devices) return std::unexpected(devices.error());
    std::optional<std::string> refused;
    bool asked = false;
    for (const std::string& d : *devices) {
      busError e;
      reply m;
      int r = sd_bus_call_method(bus.get(), kService, d.c_str(), kWirelessIface, "RequestScan", e.get(), m.out(),
                                 "a{sv}", 0);
      if (r >= 0) {
        asked = true;
      } else {
        // A scan already under way, or one asked for moments ago, is refused;
        // the list it makes shows all the same.
        refused = e.text(r);
        util::Debugf(kArea, "NetworkManager did not scan on %s: %s", d.c_str(), refused->c_str());
      }
    }
    if (!asked && refused) return std::unexpected(notAnswering(*refused));
    return {};
  }

  std::expected<WifiJoined, WifiFailure> Join(const WifiNetwork& network, const std::optional<std::string>& password,
                                              std::chrono::nanoseconds wait) override {
    systemBus bus;
    if (auto missing = absent(bus)) return std::unexpected(*missing);
    sd_bus* b = bus.get();
    const std::string& device = network.Adapter;
    // The strongest access point of that name the adapter sees now.
    std::optional<accessPoint> best;
    for (accessPoint& ap : accessPoints(b, device)) {
      if (ap.ssid == network.Name && (!best || ap.strength > best->strength)) best = std::move(ap);
    }
    if (!best) return std::unexpected(joinFailed(network.Name, "it is no longer in range"));
    if (best->security == nmSecurity::Other) {
      return std::unexpected(
          joinFailed(network.Name, "it asks for a kind of password Ombrel Link cannot give (not WPA or WPA2)"));
    }
    const bool secured = best->security == nmSecurity::Psk;
    if (secured && (!password || password->empty())) {
      return std::unexpected(WifiFailure{
          WifiTrouble::WrongPassword,
          Sprintf("%s needs a password. Give the one set on the logger and try again.", network.Name.c_str())});
    }

    if (secured) {
      if (auto unfit = unfitPassword(network.Name, *password)) return std::unexpected(*unfit);
    }

    onNow before = deviceOnNow(b, device);
    WifiJoined joined;
    joined.Adapter = device;
    joined.Network = network.Name;
    joined.Previous = before.connection;
    joined.PreviousName = before.connection.empty() ? "" : before.network;

    // Listen before asking, so that no change of state slips by.
    joinSignals seen;
    sd_bus_slot* slot = nullptr;
    if (int r = sd_bus_match_signal(b, &slot, kService, nullptr, kActiveIface, "StateChanged", onActiveState, &seen);
        r < 0) {
      util::Debugf(kArea, "could not listen for NetworkManager's signals (%s); only looking",
                   util::OsErrorText(-r).c_str());
    }
    struct slotGuard {
      sd_bus_slot* s;
      ~slotGuard() { sd_bus_slot_unref(s); }
    } guard{slot};

    util::Debugf(kArea, "joining %s on %s (%s)", network.Name.c_str(), device.c_str(),
                 secured ? "with a password" : "open");
    auto made = addAndActivate(b, device, best->path, network.Name, secured ? password : std::nullopt);
    if (!made) return std::unexpected(joinFailed(network.Name, made.error()));
    joined.Connection = made->connection;

    const auto deadline = std::chrono::steady_clock::now() + wait;
    nmJoinState state;
    state.secured = secured;
    for (;;) {
      auto activeState = u32(b, made->active, kActiveIface, "State");
      state.gone = !activeState;
      state.activeState = activeState.value_or(0);
      reply reason;
      if (property(b, device, kDeviceIface, "StateReason", "(uu)", reason)) {
        std::uint32_t ds = 0, dr = 0;
        if (sd_bus_message_read(reason.get(), "(uu)", &ds, &dr) >= 0) {
          state.deviceState = ds;
          state.deviceReason = dr;
        }
      }
      std::string address = state.activeState == 2 ? addressOf(b, made->active) : "";
      state.hasAddress = !address.empty();
      // The signals that came while the state was read: NetworkManager sends
      // the reason of an end before it removes the connection, so a
      // connection read as gone has had its reason queued by now.
      while (sd_bus_process(b, nullptr) > 0) {
      }
      if (auto it = seen.activeReason.find(made->active); it != seen.activeReason.end())
        state.activeReason = it->second;
      switch (joinStepOf(state)) {
        case nmJoinStep::Joined:
          util::Debugf(kArea, "joined %s on %s with %s", network.Name.c_str(), device.c_str(), address.c_str());
          return joined;
        case nmJoinStep::WrongPassword:
          util::Debugf(kArea, "%s did not accept the password", network.Name.c_str());
          undo(b, *made, joined);
          return std::unexpected(wrongPassword(network.Name));
        case nmJoinStep::Failed: {
          std::string why = joinEndedWhy(state);
          util::Debugf(kArea, "could not join %s: %s", network.Name.c_str(), why.c_str());
          undo(b, *made, joined);
          return std::unexpected(joinFailed(network.Name, why));
        }
        case nmJoinStep::Waiting:
          break;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        util::Debugf(kArea, "%s was not joined within the wait; the connection is removed", network.Name.c_str());
        undo(b, *made, joined);
        return std::unexpected(joinTimedOut(network.Name, wait));
      }
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(std::min<std::chrono::nanoseconds>(
          deadline - now, std::chrono::duration_cast<std::chrono::nanoseconds>(kJoinPoll)));
      (void)sd_bus_wait(b, static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 1)));
    }
  }

  std::expected<bool, WifiFailure> Back(const WifiJoined& joined) override {
    systemBus bus;
    if (auto missing = absent(bus)) return std::unexpected(*missing);
    sd_bus* b = bus.get();
    onNow now = deviceOnNow(b, joined.Adapter);
    if (now.active.empty() || now.connection != joined.Connection) {
      util::Debugf(kArea, "%s is no longer on %s; the Wi-Fi is left as it is", joined.Adapter.c_str(),
                   joined.Network.c_str());
      return false;
    }
    if (auto done = deactivate(b, now.active); !done) {
      return std::unexpected(
          backFailed(joined.PreviousName.empty() ? "no network" : joined.PreviousName, done.error()));
    }
    forget(b, joined.Connection);
    if (!joined.Previous.empty()) {
      if (auto done = activate(b, joined.Previous, joined.Adapter); !done) {
        return std::unexpected(backFailed(joined.PreviousName, done.error()));
      }
    }
    util::Debugf(kArea, "left %s%s%s", joined.Network.c_str(), joined.Previous.empty() ? "" : "; back to ",
                 joined.PreviousName.c_str());
    return true;
  }

 private:
  // The Wi-Fi devices, or why there are none to use.
  std::expected<std::vector<std::string>, WifiFailure> adapters(const systemBus& bus) {
    if (auto missing = absent(bus)) return std::unexpected(*missing);
    auto devices = wifiDevices(bus.get());
    if (!devices) return std::unexpected(notAnswering(devices.error()));
    if (devices->empty()) return std::unexpected(noAdapter());
    // Switched off (in the desktop's menu, by a key or by airplane mode):
    // the adapters are there, yet see nothing and join nothing.
    busError e;
    int on = 1;
    if (sd_bus_get_property_trivial(bus.get(), kService, kManager, kManagerIface, "WirelessEnabled", e.get(), 'b',
                                    &on) >= 0 &&
        !on) {
      return std::unexpected(
          WifiFailure{WifiTrouble::NoAdapter, "This computer's Wi-Fi is switched off. Switch it on, then try again."});
    }
    return std::move(*devices);
  }

  // Why NetworkManager cannot be used now, said in the log the first time.
  std::optional<WifiFailure> absent(const systemBus& bus) {
    std::optional<std::string> why = absence(bus.get(), bus.failed());
    if (!why) {
      told_ = false;
      return std::nullopt;
    }
    if (!told_.exchange(true)) util::Debugf(kArea, "%s", why->c_str());
    return WifiFailure{WifiTrouble::NoService, *why};
  }

  static WifiFailure noAdapter() {
    return {WifiTrouble::NoAdapter,
            "NetworkManager reports no Wi-Fi adapter on this computer. Switch the Wi-Fi on, or plug in an adapter."};
  }

  // Takes back a join that did not come about: our connection dropped and
  // forgotten, and the adapter sent back to where it was.
  static void undo(sd_bus* b, const added& made, const WifiJoined& joined) {
    (void)deactivate(b, made.active);  // one that ended by itself is gone already
    forget(b, made.connection);
    if (!joined.Previous.empty()) {
      if (auto done = activate(b, joined.Previous, joined.Adapter); !done) {
        util::Warnf(kArea, "could not go back to %s: %s", joined.PreviousName.c_str(), done.error().c_str());
      }
    }
  }

  std::atomic<bool> told_{false};
};

}  // namespace

std::unique_ptr<Wifi> NewSystemWifi() {
  // Whether NetworkManager is there is asked on every call: it may start
  // after the program, or stop. Without a system bus at all there is none to
  // ask, now or later.
  systemBus bus;
  if (bus.failed()) {
    std::string why = absence(nullptr, bus.failed()).value_or("");
    util::Debugf(kArea, "%s", why.c_str());
    return NewUnavailableWifi(std::move(why));
  }
  return std::make_unique<nmWifi>();
}

}  // namespace ombrel::desktop
