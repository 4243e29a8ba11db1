// BridgeServer: the local HTTP bridge on 127.0.0.1 through which the site,
// open in the user's browser, reads the logger; and the one-at-a-time rule
// for the logger inside this process (the device token), with the shared
// state that the tray application shows.
//
// Thread safety: every public method may be called from any thread once the
// server is built. The options are fixed at construction. mu_ guards the two
// sighting caches; it is held only for short copies and changes, never across
// the logger, a browser or OnChange (the state and the token have locks of
// their own, see bridge_state.h and device_token.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge_state.h"
#include "bridge/device_token.h"
#include "bridge/http.h"
#include "bridge/route.h"
#include "bridge/sighting.h"
#include "link/clock.h"
#include "link/config.h"
#include "link/device.h"
#include "link/interfaces.h"
#include "link/mychron.h"
#include "link/net.h"
#include "link/sessions.h"
#include "link/transfer.h"
#include "link/wording.h"

namespace ombrel::link {

// Why the bridge could not listen.
struct ListenError {
  bool InUse = false;   // the port is taken by another program
  std::string Message;  // the whole sentence for the user
  const std::string& Error() const { return Message; }
};

// True when the socket error is the address-in-use error (10048 on Windows).
bool IsAddrInUse(const net::SysError& err);
// True when the socket error is the access-denied error that Windows gives
// for a port in an excluded range (10013).
bool IsPortReserved(const net::SysError& err);

// The listen error for a failed bind of 127.0.0.1:port, in these words.
ListenError listenFailure(const net::SysError& err, int port, const Words& words);

// The failure of an operation run with the logger held: a failure talking to
// the logger, or any other failure by its text.
struct OpError {
  std::variant<DeviceError, std::string> What;

  OpError(DeviceError err) : What(std::move(err)) {}   // NOLINT: implicit on purpose
  OpError(std::string text) : What(std::move(text)) {}  // NOLINT: implicit on purpose
  const DeviceError* Device() const { return std::get_if<DeviceError>(&What); }
  // The device error's message, or the text.
  std::string Text() const;
};

// What WithLogger reports: whether the logger was obtained, and the error of
// the operation when it ran and failed.
struct LoggerResult {
  bool Obtained = false;
  std::optional<OpError> Err;
};

using LoggerOp = std::function<std::optional<OpError>(MyChron&)>;

// The bridge's waits and limits. The defaults are the product's; tests
// shorten them.
struct BridgeTimes {
  Duration SiteWait = std::chrono::seconds(120);       // the site's wait for the logger
  Duration HeadDeadline = kHeadDeadline;               // a whole request head
  Duration WriteDeadline = kWriteDeadline;             // a whole response
  Duration AcceptPause = std::chrono::milliseconds(100);
  Duration StatusAge = std::chrono::seconds(3);        // a probe reused by /status
  Duration ProbeWait = std::chrono::milliseconds(600); // the sighting's keepalive probe
  Duration GreetCap = std::chrono::seconds(3);         // connect and frame time-outs of a greeting
  Duration GreetRetry = std::chrono::seconds(20);      // a greeting is trusted this long, then made again
};

inline constexpr int kMaxConnections = 32;

// How a bridge is built.
struct BridgeOptions {
  int Port = 0;                          // 0 picks a free port (see BridgeServer::Port)
  ombrel::link::Config Config{};         // how to reach the logger
  std::string Kind = "cli";              // the "/status" kind: "cli" or "app"
  BridgeTimes Times{};
  // The clock of the waits for the logger, of the sighting caches and of the
  // session clients the bridge makes; never null.
  ombrel::link::Clock* Clock = &RealClock();
  std::function<void()> OnChange{};      // called after each change of the snapshot
  Words Wording = CurrentWords();        // the guidance words of advice and messages
  InterfaceLister Interfaces = localIPv4Addresses;  // this computer's addresses, for the sighting
};

class BridgeServer {
 public:
  explicit BridgeServer(BridgeOptions options);
  // Stops the listener and waits for every connection task.
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  const BridgeOptions& Options() const { return options_; }
  // The port asked for, and once listening, the port bound.
  int Port() const { return port_.load(); }

  // Binds the port and serves on the calling thread until the listener is
  // closed (Stop). Returns the listen error at once, or the error that ended
  // the accept loop.
  [[nodiscard]] std::optional<ListenError> Run();
  // Binds the port and serves on a new thread. Returns the listen error, and
  // starts nothing then.
  [[nodiscard]] std::optional<ListenError> Start();
  // Closes the listener, ends the accept loop and waits for the connection
  // tasks to end. The program itself never stops a bridge; tests do.
  void Stop();

  BridgeSnapshot Snapshot() const { return state_.Snapshot(); }
  // Records how an operation ended.
  void Note(std::string text, bool failed) { state_.Note(std::move(text), failed); }
  // Asks the running device session, if any, to stop.
  void StopCurrent() { state_.StopCurrent(); }

  // Waits up to `wait` for the logger, then runs `op` with a fresh session
  // client while the bridge shows busy. Obtained is false (and op never ran)
  // when the logger stayed taken.
  [[nodiscard]] LoggerResult WithLogger(Duration wait, const LoggerOp& op);
  // Downloads a session with the client WithLogger handed over, keeping the
  // snapshot's Transfer up to date.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, DeviceError> Download(MyChron& session,
                                                                               const SessionInfo& info);

  // Whether the logger is there, reusing a keepalive probe younger than `maxAge`.
  DeviceSighting Sighting(Duration maxAge);
  // The "/status" body.
  statusBody status();
  // Whether the logger completes the handshake, for network key `key`, cached.
  bool greet(const std::string& key);

  // Answers one request (none when the page went away during a download).
  void handle(net::Socket& conn, const httpRequest& req);

 private:
  struct probeResult {
    std::chrono::steady_clock::time_point at;
    bool answered = false;
  };
  struct greetResult {
    std::string network;
    bool ok = false;
    std::chrono::steady_clock::time_point at;
  };

  std::optional<ListenError> listen();
  std::optional<ListenError> serve();
  void connection(net::Socket conn);

  void listSessions(net::Socket& conn, const std::string& origin, const std::string& logOrigin);
  void download(net::Socket& conn, const std::string& name, const std::string& origin,
                const std::string& logOrigin);
  void deviceFailure(net::Socket& conn, int code, const DeviceError& err, const std::string& origin);
  void sendJSON(net::Socket& conn, int code, const nlohmann::ordered_json& value, const std::string& origin);
  bool write(net::Socket& conn, int code, const headerLines& extra, std::span<const std::uint8_t> body,
             const std::string& origin);

  const BridgeOptions options_;
  std::atomic<int> port_;
  DeviceToken device_;
  BridgeState state_;
  mutable std::mutex mu_;
  std::shared_ptr<const probeResult> probe_;   // guarded by mu_
  std::shared_ptr<const greetResult> greeting_;  // guarded by mu_

  net::Socket listener_;
  std::thread acceptThread_;
  std::atomic<int> open_{0};          // connections being handled
  std::mutex drainMu_;                // guards the wait for open_ to reach 0
  std::condition_variable drained_;
};

// A bridge built with `options`, with a free token and an empty state.
std::unique_ptr<BridgeServer> NewBridgeServer(BridgeOptions options);

}  // namespace ombrel::link
