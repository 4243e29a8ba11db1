// BridgeServer: the local HTTP bridge on 127.0.0.1 through which the site,
// open in the user's browser, reads the logger. The logger itself, its
// one-at-a-time rule and the state the tray application shows belong to the
// LoggerAccess (logger_access.h) that the bridge is handed and shares with
// the tray application's jobs.
//
// One acceptor thread takes the connections into the 32 connection slots
// (when every slot is taken, it makes room by closing the oldest connection
// still sending its head, see slots.h) and reads the request heads, all at
// once in one wait; each complete request goes to a worker, which answers it
// and closes its connection, download and hang-up watch included. A worker
// done with a request takes, before it sleeps, a connection already waiting
// on the listener, into a free slot: when its head comes within a moment the
// worker answers it itself, with no hand-over between threads; otherwise
// (or with no free slot) the connection goes to the acceptor, woken by a
// datagram on loopback. On one core the acceptor alone takes connections
// (pool.h).
// Workers start as requests come and end after WorkerIdle without one, up to
// about one per core (pool.h); those with the logger or waiting for it do not
// count. An idle bridge is its acceptor alone, asleep.
//
// Thread safety: every public method may be called from any thread once the
// server is built. The options are fixed at construction. poolMu_ guards the
// queue of complete requests and the workers' counts; it is never held
// across a socket or the logger. No lock of the server is held across the
// logger or a browser (the logger access and the slots have locks of their
// own).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
#include "bridge/pool.h"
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
  Duration WorkerIdle = std::chrono::seconds(10);       // a worker with no request this long ends (on the clock)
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
  int Workers = 0;             // workers alive, besides the acceptor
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

  // Binds the port and serves, the calling thread being the acceptor,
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
  // A connection the acceptor holds while its head arrives.
  struct reading {
    std::unique_ptr<net::Socket> conn;  // on the heap: the slots point at it
    int slot = 0;                       // -1: handed back by a worker before it had one
    headCollector head;
    std::chrono::steady_clock::time_point deadline;  // the whole head by then
  };
  // A complete request, waiting for a worker or being answered by one.
  struct request {
    std::unique_ptr<net::Socket> conn;
    int slot = 0;
    httpRequest req;
  };

  std::optional<util::Failure> listen();
  // Runs the acceptor on this thread until the listener is closed, then
  // waits for the workers to end.
  std::optional<util::Failure> serve();
  // The acceptor: takes connections, reads their heads, hands requests on.
  void acceptLoop();
  // Takes every connection waiting on the listener into a slot, or closes it.
  void admitWaiting(std::vector<reading>& heads);
  // Takes one connection waiting into a slot (making room as slots.h says),
  // or closes it; reads what has come of its head.
  void admitOne(std::unique_ptr<net::Socket> conn, std::vector<reading>& heads);
  // Takes the connections the workers handed back.
  void takeHandedBack(std::vector<reading>& heads);
  // What reading a head came to.
  enum class headState { More, Complete, Gone };
  // Reads the head's bytes that came, waiting for more up to `wait` in all;
  // a connection closed, or with a head too long or not HTTP, is let go
  // (Gone). Complete: `req` holds the request, the slot knows.
  headState readHead(reading& r, Duration wait, std::optional<httpRequest>& req);
  // Reads what has arrived of a head; false once the connection is done
  // with (handed on, or closed).
  bool readSome(reading& r);
  // A worker about to sleep: a connection waiting on the listener, taken
  // into a free slot, whose head came at once, to answer on this thread;
  // one without a free slot or with its head still to come goes to the
  // acceptor (handBack).
  std::optional<request> takeWaiting();
  // Gives a connection to the acceptor and wakes it; closes it when the
  // acceptor has ended.
  void handBack(reading r);
  // Queues a complete request and starts a worker if one is needed.
  void dispatch(request req);
  // Starts the workers the queue needs now.
  void startWorkers() REQUIRES(poolMu_);
  // One worker: answers queued requests until none came for WorkerIdle, or
  // the bridge stopped and the queue is empty.
  void work();
  void serveRequest(request& req);
  bool answer(net::Socket& conn, const routeDecision& d);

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

  const int workerCap_;     // see workerCap in pool.h
  const bool workersTake_;  // see workersTakeConnections in pool.h

  net::Socket listener_;
  net::Socket wake_;        // bound on loopback, in the acceptor's wait: a datagram is a hand-back
  net::Socket wakeSender_;  // the workers' end of it; closed: workers take no connections
  connectionSlots slots_{kMaxConnections};
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> held_{0};  // see BridgeLoad::HeldBytes
  mutable util::Mutex poolMu_;
  std::condition_variable_any requestReady_;  // a request was queued, or the pool closed
  std::condition_variable workerEnded_;       // a worker ended
  std::deque<std::unique_ptr<request>> queue_ GUARDED_BY(poolMu_);
  std::vector<reading> handedBack_ GUARDED_BY(poolMu_);  // connections the workers gave the acceptor
  int workers_ GUARDED_BY(poolMu_) = 0;                  // see poolCount in pool.h
  int idle_ GUARDED_BY(poolMu_) = 0;
  int parked_ GUARDED_BY(poolMu_) = 0;
  bool poolClosed_ GUARDED_BY(poolMu_) = false;  // the acceptor has ended: workers end once the queue is empty
  std::thread serveThread_;                      // the serving started by Start
  util::Mutex stopMu_;                           // one Stop at a time
  util::Mutex servingMu_;
  std::condition_variable servingDone_;
  int serving_ GUARDED_BY(servingMu_) = 0;    // serve() calls running
  std::string ended_ GUARDED_BY(servingMu_);  // why the listener stopped, once it has
};

// A bridge built with `options` in front of `logger`.
std::unique_ptr<BridgeServer> NewBridgeServer(const link::Surroundings& around,
                                              std::shared_ptr<logger::LoggerAccess> logger, BridgeOptions options);

}  // namespace ombrel::bridge
