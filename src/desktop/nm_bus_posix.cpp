#include "desktop/nm_bus_posix.h"

#include "util/log.h"

namespace ombrel::desktop::nm {

namespace {

constexpr const char* kArea = "wifi";

// Reads an "ao" at the message's position.
answer<std::vector<std::string>> readPaths(sd_bus_message* m) {
  std::vector<std::string> paths;
  int r = sd_bus_message_enter_container(m, 'a', "o");
  if (r < 0) return std::unexpected(util::OsErrorText(-r));
  const char* p = nullptr;
  while ((r = sd_bus_message_read(m, "o", &p)) > 0) paths.emplace_back(p);
  if (r < 0) return std::unexpected(util::OsErrorText(-r));
  sd_bus_message_exit_container(m);
  return paths;
}

// Appends one "{sv}" entry holding a basic value.
template <typename T>
int entry(sd_bus_message* m, const char* key, const char* type, T value) {
  return sd_bus_message_append(m, "{sv}", key, type, value);
}

int bytesEntry(sd_bus_message* m, const char* key, std::string_view bytes) {
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", key);
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int openSection(sd_bus_message* m, const char* name) {
  int r = sd_bus_message_open_container(m, 'e', "sa{sv}");
  if (r >= 0) r = sd_bus_message_append(m, "s", name);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
  return r;
}

int closeSection(sd_bus_message* m) {
  int r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// The connection's settings: a Wi-Fi connection to `ssid`, never connected
// by itself, never the default route, and with the password as its key.
int appendSettings(sd_bus_message* m, const std::string& ssid, const std::optional<std::string>& password) {
  int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
  if (r >= 0) r = openSection(m, "connection");
  if (r >= 0) r = entry(m, "id", "s", ssid.c_str());
  if (r >= 0) r = entry(m, "type", "s", "802-11-wireless");
  if (r >= 0) r = entry(m, "autoconnect", "b", 0);
  if (r >= 0) r = closeSection(m);
  if (r >= 0) r = openSection(m, "802-11-wireless");
  if (r >= 0) r = bytesEntry(m, "ssid", ssid);
  if (r >= 0) r = entry(m, "mode", "s", "infrastructure");
  if (r >= 0) r = closeSection(m);
  if (password && r >= 0) {
    r = openSection(m, "802-11-wireless-security");
    if (r >= 0) r = entry(m, "key-mgmt", "s", "wpa-psk");
    if (r >= 0) r = entry(m, "psk", "s", password->c_str());
    if (r >= 0) r = closeSection(m);
  }
  // The logger hands out an IPv4 address; the connection counts as made only
  // once it has one.
  if (r >= 0) r = openSection(m, "ipv4");
  if (r >= 0) r = entry(m, "method", "s", "auto");
  if (r >= 0) r = entry(m, "never-default", "b", 1);
  if (r >= 0) r = entry(m, "may-fail", "b", 0);
  if (r >= 0) r = closeSection(m);
  if (r >= 0) r = openSection(m, "ipv6");
  if (r >= 0) r = entry(m, "method", "s", "auto");
  if (r >= 0) r = entry(m, "never-default", "b", 1);
  if (r >= 0) r = closeSection(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

// The property `name` of `iface` at `path`, left entered in its variant.
answer<void> property(sd_bus* bus, const std::string& path, const char* iface, const char* name, const char* type,
                      reply& out) {
  busError e;
  int r = sd_bus_get_property(bus, kService, path.c_str(), iface, name, e.get(), out.out(), type);
  if (r < 0) return std::unexpected(e.text(r));
  return {};
}

answer<std::uint32_t> u32(sd_bus* bus, const std::string& path, const char* iface, const char* name) {
  return basic<std::uint32_t>(bus, path, iface, name);
}

answer<std::string> text(sd_bus* bus, const std::string& path, const char* iface, const char* name) {
  reply m;
  if (auto got = property(bus, path, iface, name, "s", m); !got) return std::unexpected(got.error());
  const char* s = nullptr;
  if (int r = sd_bus_message_read(m.get(), "s", &s); r < 0) return std::unexpected(util::OsErrorText(-r));
  return std::string(s ? s : "");
}

answer<std::string> objectPath(sd_bus* bus, const std::string& path, const char* iface, const char* name) {
  reply m;
  if (auto got = property(bus, path, iface, name, "o", m); !got) return std::unexpected(got.error());
  const char* s = nullptr;
  if (int r = sd_bus_message_read(m.get(), "o", &s); r < 0) return std::unexpected(util::OsErrorText(-r));
  return std::string(s ? s : kNone);
}

// Calls a method without arguments whose answer is an "ao".
answer<std::vector<std::string>> callForPaths(sd_bus* bus, const std::string& path, const char* iface,
                                              const char* method) {
  busError e;
  reply m;
  int r = sd_bus_call_method(bus, kService, path.c_str(), iface, method, e.get(), m.out(), "");
  if (r < 0) return std::unexpected(e.text(r));
  return readPaths(m.get());
}

answer<std::string> ssidOf(sd_bus* bus, const std::string& ap) {
  reply m;
  if (auto got = property(bus, ap, kApIface, "Ssid", "ay", m); !got) return std::unexpected(got.error());
  const void* data = nullptr;
  std::size_t size = 0;
  if (int r = sd_bus_message_read_array(m.get(), 'y', &data, &size); r < 0) {
    return std::unexpected(util::OsErrorText(-r));
  }
  return std::string(static_cast<const char*>(data), size);
}
answer<added> addAndActivate(sd_bus* bus, const std::string& device, const std::string& ap, const std::string& ssid,
                             const std::optional<std::string>& password) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, kService, kManager, kManagerIface, "AddAndActivateConnection2");
  if (r < 0) return std::unexpected(util::OsErrorText(-r));
  reply call;
  *call.out() = raw;
  r = appendSettings(raw, ssid, password);
  if (r >= 0) r = sd_bus_message_append(raw, "oo", device.c_str(), ap.c_str());
  if (r >= 0) r = sd_bus_message_open_container(raw, 'a', "{sv}");
  // Kept in memory only, and forgotten once it is deactivated.
  if (r >= 0) r = entry(raw, "persist", "s", "volatile");
  if (r >= 0) r = sd_bus_message_close_container(raw);
  if (r < 0) return std::unexpected(util::OsErrorText(-r));
  busError e;
  reply answerMessage;
  r = sd_bus_call(bus, raw, kCallMicros, e.get(), answerMessage.out());
  if (r < 0) return std::unexpected(e.text(r));
  const char* connection = nullptr;
  const char* active = nullptr;
  r = sd_bus_message_read(answerMessage.get(), "oo", &connection, &active);
  if (r < 0) return std::unexpected(util::OsErrorText(-r));
  return added{connection, active};
}

answer<void> callPlain(sd_bus* bus, const std::string& path, const char* iface, const char* method, const char* types,
                       const char* a, const char* b, const char* c) {
  busError e;
  reply m;
  int r = sd_bus_call_method(bus, kService, path.c_str(), iface, method, e.get(), m.out(), types, a, b, c);
  if (r < 0) return std::unexpected(e.text(r));
  return {};
}

answer<void> deactivate(sd_bus* bus, const std::string& active) {
  return callPlain(bus, kManager, kManagerIface, "DeactivateConnection", "o", active.c_str());
}

answer<void> activate(sd_bus* bus, const std::string& connection, const std::string& device) {
  return callPlain(bus, kManager, kManagerIface, "ActivateConnection", "ooo", connection.c_str(), device.c_str(),
                   kNone);
}
std::string addressOf(sd_bus* bus, const std::string& active) {
  auto config = objectPath(bus, active, kActiveIface, "Ip4Config");
  if (!config || *config == kNone) return "";
  reply m;
  if (!property(bus, *config, kIp4Iface, "AddressData", "aa{sv}", m)) return "";
  std::string address;
  if (sd_bus_message_enter_container(m.get(), 'a', "a{sv}") <= 0) return "";
  if (sd_bus_message_enter_container(m.get(), 'a', "{sv}") > 0) {
    while (sd_bus_message_enter_container(m.get(), 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(m.get(), "s", &key) < 0) break;
      if (std::string_view(key) == "address" && sd_bus_message_enter_container(m.get(), 'v', "s") > 0) {
        const char* v = nullptr;
        if (sd_bus_message_read(m.get(), "s", &v) > 0) address = v;
        sd_bus_message_exit_container(m.get());
      } else {
        sd_bus_message_skip(m.get(), "v");
      }
      sd_bus_message_exit_container(m.get());
    }
    // An entry without an "address" still says there is one.
    if (address.empty()) address = "an address";
  }
  return address;
}
std::optional<std::string> absence(sd_bus* bus, const std::optional<std::string>& busFailed) {
  if (busFailed) {
    util::Debugf(kArea, "no system bus: %s", busFailed->c_str());
    return std::string(
        "There is no system bus to reach NetworkManager on, so Ombrel Link cannot switch this "
        "computer's Wi-Fi.");
  }
  busError e;
  reply m;
  int owned = 0;
  int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", e.get(), m.out(), "s", kService);
  if (r >= 0) r = sd_bus_message_read(m.get(), "b", &owned);
  if (r < 0) return "The system bus did not say whether NetworkManager runs (" + e.text(r) + ").";
  if (!owned) return std::string("NetworkManager is not running, so Ombrel Link cannot switch this computer's Wi-Fi.");
  return std::nullopt;
}
}  // namespace ombrel::desktop::nm
