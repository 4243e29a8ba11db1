// NetworkManager's objects on the system bus, as the Wi-Fi seam reads and
// asks them through sd-bus: a connection to the bus, their properties, the
// calls that add, activate and deactivate connections, and whether
// NetworkManager is there at all. A failure comes back as the bus's (or
// NetworkManager's) own words, for the log and for the seam's sentences.
//
// Thread safety: a systemBus is used by one thread at a time; the functions
// keep no state of their own.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "desktop/bus_posix.h"
#include "util/os_error.h"

namespace ombrel::desktop::nm {

inline constexpr const char* kService = "org.freedesktop.NetworkManager";
inline constexpr const char* kManager = "/org/freedesktop/NetworkManager";
inline constexpr const char* kManagerIface = "org.freedesktop.NetworkManager";
inline constexpr const char* kDeviceIface = "org.freedesktop.NetworkManager.Device";
inline constexpr const char* kWirelessIface = "org.freedesktop.NetworkManager.Device.Wireless";
inline constexpr const char* kApIface = "org.freedesktop.NetworkManager.AccessPoint";
inline constexpr const char* kActiveIface = "org.freedesktop.NetworkManager.Connection.Active";
inline constexpr const char* kIp4Iface = "org.freedesktop.NetworkManager.IP4Config";
inline constexpr const char* kSettingsIface = "org.freedesktop.NetworkManager.Settings.Connection";
inline constexpr const char* kNone = "/";
// A method call NetworkManager does not answer within this is given up.
inline constexpr std::uint64_t kCallMicros = 10'000'000;

// A connection to the system bus, closed with the object; failed() says why
// there is none.
class systemBus : public busConnection {
 public:
  systemBus() {
    int r = sd_bus_open_system(&bus_);
    if (r >= 0) r = sd_bus_set_method_call_timeout(bus_, kCallMicros);
    if (r < 0) failed_ = util::OsErrorText(-r);
  }
};

// A reply message, unreferenced with the object.
class reply {
 public:
  reply() = default;
  ~reply() { sd_bus_message_unref(m_); }
  reply(const reply&) = delete;
  reply& operator=(const reply&) = delete;
  sd_bus_message** out() { return &m_; }
  sd_bus_message* get() const { return m_; }

 private:
  sd_bus_message* m_ = nullptr;
};

// A bus error, freed with the object; text() is what to tell.
class busError {
 public:
  ~busError() { sd_bus_error_free(&e_); }
  sd_bus_error* get() { return &e_; }
  std::string text(int r) const { return e_.message ? std::string(e_.message) : util::OsErrorText(-r); }

 private:
  sd_bus_error e_{};  // as SD_BUS_ERROR_NULL, which is a C compound literal
};

template <typename T>
using answer = std::expected<T, std::string>;

// The property `name` of `iface` at `path`, left entered in its variant.
answer<void> property(sd_bus* bus, const std::string& path, const char* iface, const char* name, const char* type,
                      reply& out);

// A property of a basic type: T is std::uint32_t ('u') or std::uint8_t ('y').
template <typename T>
answer<T> basic(sd_bus* bus, const std::string& path, const char* iface, const char* name) {
  static_assert(std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint8_t>);
  busError e;
  T v = 0;
  int r = sd_bus_get_property_trivial(bus, kService, path.c_str(), iface, name, e.get(),
                                      std::is_same_v<T, std::uint32_t> ? 'u' : 'y', &v);
  if (r < 0) return std::unexpected(e.text(r));
  return v;
}

answer<std::uint32_t> u32(sd_bus* bus, const std::string& path, const char* iface, const char* name);
answer<std::string> text(sd_bus* bus, const std::string& path, const char* iface, const char* name);
answer<std::string> objectPath(sd_bus* bus, const std::string& path, const char* iface, const char* name);
// Calls a method without arguments whose answer is an "ao".
answer<std::vector<std::string>> callForPaths(sd_bus* bus, const std::string& path, const char* iface,
                                              const char* method);
// The SSID of an access point, its bytes as they are.
answer<std::string> ssidOf(sd_bus* bus, const std::string& ap);

struct added {
  std::string connection;  // the settings path
  std::string active;      // the active connection
};

// Adds a connection to `ssid` and starts it on `device` at access point `ap`:
// a connection kept in memory only and forgotten once it is deactivated
// ("persist": "volatile"), never connected by itself, never the default
// route, and with `password` (for WPA) as its key.
answer<added> addAndActivate(sd_bus* bus, const std::string& device, const std::string& ap, const std::string& ssid,
                             const std::optional<std::string>& password);
// A method call that answers nothing to read; `types` says which of a, b, c
// are passed.
answer<void> callPlain(sd_bus* bus, const std::string& path, const char* iface, const char* method, const char* types,
                       const char* a = nullptr, const char* b = nullptr, const char* c = nullptr);
answer<void> deactivate(sd_bus* bus, const std::string& active);
answer<void> activate(sd_bus* bus, const std::string& connection, const std::string& device);
// The first IPv4 address of an active connection; "" when it has none yet.
std::string addressOf(sd_bus* bus, const std::string& active);
// NetworkManager's whereabouts: nullopt when it answers on the system bus;
// otherwise why it does not, in a whole sentence. `busFailed`: why no bus
// could be had.
std::optional<std::string> absence(sd_bus* bus, const std::optional<std::string>& busFailed);

}  // namespace ombrel::desktop::nm
