// BridgeServer: the local HTTP bridge on 127.0.0.1 through which the site,
// open in the user's browser, reads the logger; and the one-at-a-time rule
// for the logger inside this process (the device token), with the shared
// state that the tray application shows.
//
// Connections are served by a fixed set of long-lived workers, one more than
// the 32 connection slots, so that one is always free: a free worker accepts
// a connection (and, when every slot is taken, makes room by cutting the
// oldest connection still reading its head, see slots.h), then serves it
// itself from its head to its close, download and hang-up watch included.
//
// Thread safety: every public method may be called from any thread once the
// server is built. The options are fixed at construction. mu_ guards the two
// sighting caches; it is held only for short copies and changes, never across
// the logger, a browser or OnChange (the state, the token, the slots and the
// interface cache have locks of their own). turnMu_ guards whose turn it is
// to accept, where workers take turns; the accepting itself runs without it.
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
#include "bridge/slots.h"
#include "link/clock.h"
#include "link/config.h"
#include "link/device.h"
#include "link/failure.h"
#include "link/interface_cache.h"
#include "link/mychron.h"
#include "link/net.h"
#include "link/sessions.h"
#include "link/surroundings.h"
#include "link/transfer.h"
#include "link/wording.h"

namespace ombrel::bridge {

// True when the socket error is the address-in-use error (10048 on Windows).
bool IsAddrInUse(const net::SysError& err);
// True when the socket error is the access-denied error that Windows gives
// for a port in an excluded range (10013).
bool IsPortReserved(const net::SysError& err);

// Why the bridge could not bind 127.0.0.1:port, in these words; of kind
// PortInUse when another program holds the port.
link::Failure listenFailure(const net::SysError& err, int port, const link::Words& words);

// The failure of an operation run with the logger held: a failure talking to
// the logger, or any other failure by its text.
struct OpError {
  std::variant<link::DeviceError, std::string> What;

  OpError(link::DeviceError err) : What(std::move(err)) {}  // NOLINT: implicit on purpose
  OpError(std::string text) : What(std::move(text)) {}      // NOLINT: implicit on purpose
  const link::DeviceError* Device() const { return std::get_if<link::DeviceError>(&What); }
  // The device error's message, or the text.
  std::string Text() const;
};

// What WithLogger reports: whether the logger was obtained, and the error of
// the operation when it ran and failed.
struct LoggerResult {
  bool Obtained = false;
  std::optional<OpError> Err;
};

using LoggerOp = std::function<std::optional<OpError>(link::MyChron&)>;

// The bridge's waits and limits. The defaults are the product's; tests
// shorten them.
struct BridgeTimes {
  Duration HeadDeadline = kHeadDeadline;  // a whole request head
  Duration WriteIdle = kWriteIdle;        // a response the socket accepts nothing of
  Duration AcceptPause = std::chrono::milliseconds(100);
  Duration StopGrace = std::chrono::milliseconds(300);  // answers may finish this long after Stop
  Duration StatusAge = std::chrono::seconds(3);         // a probe reused by /status
  Duration ProbeWait = std::chrono::milliseconds(600);  // the sighting's keepalive probe
  Duration GreetCap = std::chrono::seconds(3);          // connect and frame time-outs of a greeting
  Duration GreetRetry = std::chrono::seconds(20);       // a greeting is trusted this long, then made again
  // While the logger is held, it counts as found when it was heard this
  // recently (and no retry stands).
  Duration HeardRecently = std::chrono::seconds(5);
};

inline constexpr int kMaxConnections = 32;

// How a bridge is built.
struct BridgeOptions {
  int Port = 0;              // 0 picks a free port (see BridgeServer::Port)
  link::Config Config{};     // how to reach the logger
  std::string Kind = "cli";  // the "/status" kind: "cli" or "app"
  BridgeTimes Times{};
  std::function<void()> OnChange{};  // called after each change of the snapshot
};

// What the bridge holds at one moment.
struct BridgeLoad {
  int Connections = 0;         // connections in a slot
  int WaitingForLogger = 0;    // requests (and jobs) waiting for the logger
  std::int64_t HeldBytes = 0;  // session file bytes held in memory for answers
};

class BridgeServer {
 public:
  // The sighting caches and the token run on the surroundings' clock, and
  // advice and messages are in its words; its addresses are shared with
  // whoever else looks at them (the connection check). The device sessions
  // run in real time.
  BridgeServer(const link::Surroundings& around, BridgeOptions options);
  // Stops the bridge (Stop).
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  const BridgeOptions& Options() const { return options_; }
  // The port asked for, and once listening, the port bound.
  int Port() const { return port_.load(); }

  // Binds the port and serves, the calling thread being one of the workers,
  // until the listener is closed (Stop). Returns the listen error at once, or
  // the error that ended the serving. `listening`, when set, is called on the
  // calling thread once the port is bound, before the first connection is
  // taken.
  [[nodiscard]] std::optional<link::Failure> Run(const std::function<void()>& listening = {});
  // Binds the port and serves on workers of its own. Returns the listen
  // error, and starts nothing then.
  [[nodiscard]] std::optional<link::Failure> Start();
  // Stops serving, within a second or so: no new connection is taken, no
  // device session starts any more (requests waiting for the logger are
  // answered 503 busy at once, and WithLogger no longer obtains it), the
  // running one is asked to stop, connections still reading their heads are
  // closed, and answers under way get StopGrace to finish before their
  // connections are cut. Returns once every worker has ended. A stopped
  // bridge stays stopped. Idempotent.
  void Stop();

  BridgeSnapshot Snapshot() const { return state_.Snapshot(); }
  BridgeLoad Load() const;
  // Records how an operation ended.
  void Note(std::string text, bool failed) { state_.Note(std::move(text), failed); }
  // Asks the running device session, if any, to stop.
  void StopCurrent() { state_.StopCurrent(); }

  // Waits up to `wait` for the logger, then runs `op` with a fresh session
  // client while the bridge shows busy. Obtained is false (and op never ran)
  // when the logger stayed taken or the bridge was stopped. The session is
  // finished and the logger given back on every way out of `op`, an
  // exception included (which then goes on to the caller).
  [[nodiscard]] LoggerResult WithLogger(Duration wait, const LoggerOp& op);
  // Downloads a session with the client WithLogger handed over, keeping the
  // snapshot's Transfer up to date.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, link::DeviceError> Download(link::MyChron& session,
                                                                                     const link::SessionInfo& info);

  // Whether the logger is there, reusing a keepalive probe younger than
  // `maxAge`. While the logger is held, Found says whether it was heard
  // within HeardRecently, and is false while the holder waits to reconnect.
  DeviceSighting Sighting(Duration maxAge);
  // True when the logger was heard within HeardRecently (by a device
  // session, running or ended, or by a probe). No traffic; any thread.
  bool HeardRecently() { return heardWhileHeld(); }
  // The "/status" body.
  statusBody status();
  // Whether the logger completes the handshake, for network key `key`, cached.
  bool greet(const std::string& key);

  // Answers one request (none when the page went away during a download).
  // False when an answer could not be written whole.
  bool handle(net::Socket& conn, const httpRequest& req);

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

  std::optional<link::Failure> listen();
  // Runs the workers, this thread one of them, until they have all ended.
  std::optional<link::Failure> serve();
  // One worker: in its turn accepts a connection, then serves it, and again.
  void work();
  // Where workers take turns to accept (see net::AcceptWakesOneWaiter):
  // waits until no other worker is accepting; false once the bridge stops.
  bool takeTurn();
  void endTurn();
  // The next connection into `conn`, with its slot; nothing once the listener is closed.
  std::optional<int> acceptInto(net::Socket& conn);
  void serveConnection(net::Socket& conn, int slot);

  // The writing endpoints return false when their answer could not be written whole.
  bool listSessions(net::Socket& conn, const std::string& origin, const std::string& logOrigin);
  bool download(net::Socket& conn, const std::string& name, const std::string& origin, const std::string& logOrigin);
  bool deviceFailure(net::Socket& conn, int code, const link::DeviceError& err, const std::string& origin);
  bool sendJSON(net::Socket& conn, int code, const nlohmann::ordered_json& value, const std::string& origin);
  bool write(net::Socket& conn, int code, const headerLines& extra, std::span<const std::uint8_t> body,
             const std::string& origin);
  // Whether the logger, held by a device session, has been heard recently
  // enough to count as found.
  bool heardWhileHeld();
  // Download, with `eachPiece` called on every piece after the progress is recorded.
  std::expected<std::vector<std::uint8_t>, link::DeviceError> fetch(link::MyChron& session,
                                                                    const link::SessionInfo& info,
                                                                    const std::function<void()>& eachPiece);

  const BridgeOptions options_;
  const link::Surroundings around_;
  // The device sessions' surroundings: the same, in real time, so that tests
  // that move the bridge's clock by hand still see a failing logger retried
  // and given up on by itself.
  const link::Surroundings sessionAround_;
  std::atomic<int> port_;
  DeviceToken device_;
  BridgeState state_;
  mutable std::mutex mu_;
  std::shared_ptr<const probeResult> probe_;     // guarded by mu_
  std::shared_ptr<const greetResult> greeting_;  // guarded by mu_
  // When an ended device session last heard the logger, on the real clock.
  std::optional<std::chrono::steady_clock::time_point> heard_;  // guarded by mu_

  net::Socket listener_;
  connectionSlots slots_{kMaxConnections};
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> held_{0};  // see BridgeLoad::HeldBytes
  std::mutex turnMu_;                  // guards accepting_ and the stopping_ that wakes turnFree_
  std::condition_variable turnFree_;
  bool accepting_ = false;   // a worker waits for a connection
  std::thread serveThread_;  // the serving started by Start
  std::mutex stopMu_;        // one Stop at a time
  std::mutex servingMu_;     // guards serving_, ended_
  std::condition_variable servingDone_;
  int serving_ = 0;    // serve() calls running
  std::string ended_;  // why the listener stopped, once it has
};

// A bridge built with `options`, with a free token and an empty state.
std::unique_ptr<BridgeServer> NewBridgeServer(const link::Surroundings& around, BridgeOptions options);

}  // namespace ombrel::bridge
