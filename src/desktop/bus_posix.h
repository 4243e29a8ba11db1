// A connection to a D-Bus bus through sd-bus, closed with the object, for
// the connections the desktop services open (the session bus, the system
// bus); failed() says why there is none.
//
// Thread safety: one thread at a time.
#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>

namespace ombrel::desktop {

class busConnection {
 public:
  ~busConnection() { sd_bus_flush_close_unref(bus_); }
  busConnection(const busConnection&) = delete;
  busConnection& operator=(const busConnection&) = delete;

  // Why the connection could not be made; nullopt when it stands.
  const std::optional<std::string>& failed() const { return failed_; }
  sd_bus* get() const { return bus_; }

 protected:
  // Each kind of connection opens bus_ in its constructor, or sets failed_.
  busConnection() = default;

  sd_bus* bus_ = nullptr;
  std::optional<std::string> failed_;
};

}  // namespace ombrel::desktop
