// The computer's Wi-Fi, as far as the logger's network goes: the adapters
// and the network each is on now, the networks in range as the system last
// saw them, a fresh scan, joining a network without saving it for automatic
// use, and going back to the connection an adapter was on before.
//
// The system's own Wi-Fi control answers: NetworkManager on the system bus
// (wifi_posix.cpp) and the Native Wifi API, loaded at run time from the
// system folder (wifi_win32.cpp). Where there is none (iwd or connman alone,
// a server, Wine's own wlanapi.dll), every call fails with NoService and the
// program goes on as if it had no Wi-Fi control at all.
//
// Which of the networks are a logger's is not decided here but by the
// logger link's table of network names: the seam lists what the system lists.
//
// Thread safety: a Wifi may be called from one thread at a time; Join blocks
// that thread for up to its wait.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::desktop {

enum class WifiTrouble {
  NoService,      // the system offers no Wi-Fi control the program can use
  NoAdapter,      // the system reports no Wi-Fi adapter
  LocationOff,    // Windows 11: scans and the current network need Location for desktop apps
  WrongPassword,  // Join: the network refused the password
  TimedOut,       // Join: no address on the network within the wait
  Failed,         // anything else; the message says what
};

struct WifiFailure {
  WifiTrouble Kind = WifiTrouble::Failed;
  std::string Message;  // a whole sentence for the user, as shown; never holds a password

  bool operator==(const WifiFailure&) const = default;
};

// One network in range, as one adapter sees it.
struct WifiNetwork {
  std::string Name;      // the SSID, as UTF-8
  int Signal = 0;        // 0 to 100 %
  bool Secured = false;  // a password is needed to join it
  std::string Adapter;   // WifiAdapter::Id of the adapter that sees it

  bool operator==(const WifiNetwork&) const = default;
};

struct WifiAdapter {
  std::string Id;                      // NetworkManager's device path; the interface GUID on Windows
  std::string Name;                    // as the system shows it ("wlan0", "Wi-Fi")
  std::optional<std::string> Network;  // the network it is on now; nullopt when none (or unknown)
  std::string Connection;              // the active connection it is on, to go back to; "" when none

  bool operator==(const WifiAdapter&) const = default;
};

// What the system knows now.
struct WifiView {
  std::vector<WifiAdapter> Adapters;
  std::vector<WifiNetwork> InRange;  // every network listed, strongest first
  // Set when part of the view could not be read (LocationOff: the list and
  // the current networks are empty, yet a join by name may still work).
  std::optional<WifiFailure> Partial;
};

// What a join made, kept to go back from.
struct WifiJoined {
  std::string Adapter;       // the adapter that joined
  std::string Network;       // the logger's network
  std::string Connection;    // the connection made for it, dropped on the way back
  std::string Previous;      // the connection the adapter was on before; "" when none
  std::string PreviousName;  // that connection's network ("PitWifi"); "" when none

  bool operator==(const WifiJoined&) const = default;
};

class Wifi {
 public:
  virtual ~Wifi() = default;
  // The adapters and the networks in range as the system lists them now,
  // without a new scan.
  [[nodiscard]] virtual std::expected<WifiView, WifiFailure> Look() = 0;
  // Asks every adapter for a fresh scan and returns at once; what it finds
  // shows in later Looks. Scans cost battery and, on Windows, a moment of
  // the connection: callers ask at most once a minute.
  [[nodiscard]] virtual std::expected<void, WifiFailure> RequestScan() = 0;
  // Joins `network` on its adapter with a connection that is not saved for
  // automatic use and does not take the default route, and waits up to
  // `wait` for an address on it. `password` is for a secured network (none
  // for an open one); it goes only where the system keeps Wi-Fi keys. Never
  // tried when no adapter is reported.
  [[nodiscard]] virtual std::expected<WifiJoined, WifiFailure> Join(const WifiNetwork& network,
                                                                    const std::optional<std::string>& password,
                                                                    std::chrono::nanoseconds wait) = 0;
  // Goes back from a join: when the adapter is still on joined.Connection,
  // reactivates joined.Previous (if there was one) and drops
  // joined.Connection, and answers true. When the user has moved to another
  // network meanwhile it touches nothing and answers false.
  [[nodiscard]] virtual std::expected<bool, WifiFailure> Back(const WifiJoined& joined) = 0;
};

// The system's Wi-Fi control. Making it never fails; without one, every call
// answers NoService.
std::unique_ptr<Wifi> NewSystemWifi();

}  // namespace ombrel::desktop
