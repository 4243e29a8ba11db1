// BridgeServer: the local HTTP bridge on 127.0.0.1 through which the site,
// open in the user's browser, reads the logger. The logger itself, its
// one-at-a-time rule and the state the tray application shows belong to the
// LoggerAccess (logger_access.h) that the bridge is handed and shares with
// the tray application's jobs.
//
// Connections are served by a fixed set of long-lived workers, one more than
// the 32 connection slots, so that one is always free: a free worker accepts
// a connection (and, when every slot is taken, makes room by cutting the
// oldest connection still reading its head, see slots.h), then serves it
// itself from its head to its close, download and hang-up watch included.
//
// Thread safety: every public method may be called from any thread once the
// server is built. The options are fixed at construction. turnMu_ guards
// whose turn it is to accept, where workers take turns; the accepting itself
// runs without it. No lock of the server is held across the logger or a
// browser (the logger access and the slots have locks of their own).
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

#include "bridge/http.h"
#include "logger/logger_access.h"
#include "bridge/route.h"
#include "bridge/status_body.h"
#include "logger/sighting.h"
#include "bridge/slots.h"
#include "link/device.h"
#include "util/failure.h"
#include "util/mutex.h"
#include "link/net.h"
#include "link/surroundings.h"
#include "link/wording.h"

namespace ombrel::bridge {

// True when the socket error is the address-in-use error (10048 on Windows).
bool IsAddrInUse(const net::SysError& err);
// True when the socket error is the access-denied error that Windows gives
// for a port in an excluded range (10013).
bool IsPortReserved(const net::SysError& err);

// Why the bridge could not bind 127.0.0.1:port, in these words; of kind
// PortInUse when another program holds the port.
util::Failure listenFailure(const net::SysError& err, int port, const link::Words& words);

// The bridge's waits and limits. The defaults are the product's; tests
// shorten them.
struct BridgeTimes {
  Duration HeadDeadline = kHeadDeadline;  // a whole request head
  Duration WriteIdle = kWriteIdle;        // a response the socket accepts nothing of
  Duration AcceptPause = std::chrono::milliseconds(100);
  Duration StopGrace = std::chrono::milliseconds(300);  // answers may finish this long after Stop
  Duration StatusAge = std::chrono::seconds(3);         // a probe reused by /status
};

inline constexpr int kMaxConnections = 32;

// How a bridge is built.
struct BridgeOptions {
  int Port = 0;              // 0 picks a free port (see BridgeServer::Port)
  std::string Kind = "cli";  // the "/status" kind: "cli" or "app"
  BridgeTimes Times{};
  // What "/status" tells of the computer's Wi-Fi, asked at each answer (on
  // the request's thread; it must return at once); empty, or nullopt from
  // it: no "wifi" in the answer.
  std::function<std::optional<WifiReport>()> Wifi{};
};

// What the bridge holds at one moment.
struct BridgeLoad {
  int Connections = 0;         // connections in a slot
  int WaitingForLogger = 0;    // requests (and jobs) waiting for the logger
  std::int64_t HeldBytes = 0;  // session file bytes held in memory for answers
};

class BridgeServer {
 public:
  // Serves the logger of `logger`, which it shares with whoever else uses
  // the logger. Advice and messages are in the surroundings' words.
  BridgeServer(const link::Surroundings& around, std::shared_ptr<logger::LoggerAccess> logger, BridgeOptions options);
  // Stops the bridge (Stop).
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  const BridgeOptions& Options() const { return options_; }
  // The logger access it serves; never null.
  logger::LoggerAccess& Logger() const { return *logger_; }
  // The port asked for, and once listening, the port bound.
  int Port() const { return port_.load(); }

  // Binds the port and serves, the calling thread being one of the workers,
  // until the listener is closed (Stop). Returns the listen error at once, or
  // the error that ended the serving. `listening`, when set, is called on the
  // calling thread once the port is bound, before the first connection is
  // taken.
  [[nodiscard]] std::optional<util::Failure> Run(const std::function<void()>& listening = {});
  // Binds the port and serves on workers of its own. Returns the listen
  // error, and starts nothing then.
  [[nodiscard]] std::optional<util::Failure> Start();
  // Stops serving, within a second or so: no new connection is taken, the
  // logger access is closed (LoggerAccess::Close: requests waiting for the
  // logger are answered 503 busy at once, no device session starts any more,
  // for the site or for anyone else sharing the access, and the running one
  // is asked to stop), connections still reading their heads are closed, and
  // answers under way get StopGrace to finish before their connections are
  // cut. Returns once every worker has ended. A stopped bridge stays
  // stopped. Idempotent.
  void Stop();

  // The connections, the bytes held for answers, and the callers waiting
  // for the logger access.
  BridgeLoad Load() const;
  // The "/status" body.
  statusBody status();

  // Answers one request (none when the page went away during a download).
  // False when an answer could not be written whole.
  bool handle(net::Socket& conn, const httpRequest& req);

 private:
  std::optional<util::Failure> listen();
  // Runs the workers, this thread one of them, until they have all ended.
  std::optional<util::Failure> serve();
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

  const BridgeOptions options_;
  const link::Surroundings around_;
  const std::shared_ptr<logger::LoggerAccess> logger_;  // never null
  std::atomic<int> port_;

  net::Socket listener_;
  connectionSlots slots_{kMaxConnections};
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> held_{0};  // see BridgeLoad::HeldBytes
  util::Mutex turnMu_;                 // also taken for the stopping_ that wakes turnFree_
  std::condition_variable turnFree_;
  bool accepting_ GUARDED_BY(turnMu_) = false;  // a worker waits for a connection
  std::thread serveThread_;                     // the serving started by Start
  util::Mutex stopMu_;                          // one Stop at a time
  util::Mutex servingMu_;
  std::condition_variable servingDone_;
  int serving_ GUARDED_BY(servingMu_) = 0;    // serve() calls running
  std::string ended_ GUARDED_BY(servingMu_);  // why the listener stopped, once it has
};

// A bridge built with `options` in front of `logger`.
std::unique_ptr<BridgeServer> NewBridgeServer(const link::Surroundings& around,
                                              std::shared_ptr<logger::LoggerAccess> logger, BridgeOptions options);

}  // namespace ombrel::bridge
