// BridgeServer: the local HTTP bridge on 127.0.0.1 through which the site,
// open in the user's browser, reads the logger; and the one-at-a-time rule
// for the logger inside this process (the device token), with the shared
// state that the tray application shows.
//
// Thread safety: every public method may be called from any thread once the
// server is built. Port, Config, Kind, OnChange and the fields of Times are
// set before Start or Run and only read afterwards. mu_ guards the state, the
// current session and the two sighting caches; it is held only for short
// copies and changes, never across the logger, a browser or OnChange.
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
#include "bridge/route.h"
#include "bridge/sighting.h"
#include "link/config.h"
#include "link/device.h"
#include "link/mychron.h"
#include "link/net.h"
#include "link/sessions.h"
#include "link/transfer.h"

namespace ombrel::link {

// How the last operation that reported one ended.
struct Outcome {
  std::string Text;
  bool Failed = false;
  std::chrono::system_clock::time_point At;

  bool operator==(const Outcome&) const = default;
};

// The bridge's state, handed out as a copy. The records behind Transfer and
// Last are never changed once stored; a change stores a new record.
struct BridgeSnapshot {
  bool Busy = false;
  std::shared_ptr<const TransferProgress> Transfer;
  bool Stopping = false;
  std::shared_ptr<const Outcome> Last;

  // Busy and Stopping equal, Transfer and Last both absent or equal in content.
  bool Equal(const BridgeSnapshot& other) const;
};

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

struct Words;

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

class BridgeServer {
 public:
  BridgeServer(int port, ombrel::link::Config config);
  // Stops the listener and waits for every connection task.
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Set before Start or Run. Port 0 picks a free port; Port then holds it.
  int Port;
  ombrel::link::Config Config;
  std::string Kind = "cli";
  std::function<void()> OnChange;
  BridgeTimes Times;
  // The clock of the sighting caches (steady; tests move it by hand).
  std::function<std::chrono::steady_clock::time_point()> Clock = [] { return std::chrono::steady_clock::now(); };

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

  BridgeSnapshot Snapshot() const;
  // Records how an operation ended.
  void Note(std::string text, bool failed);
  // Asks the running device session, if any, to stop.
  void StopCurrent();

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
  // One-slot token: whoever holds it talks to the logger.
  class deviceToken {
   public:
    bool Take(Duration wait);
    bool TryTake();
    void Give();

   private:
    std::mutex mu_;
    std::condition_variable freed_;
    bool taken_ = false;  // guarded by mu_
  };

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
  void update(const std::function<void(BridgeSnapshot&)>& change);

  void listSessions(net::Socket& conn, const std::string& origin, const std::string& logOrigin);
  void download(net::Socket& conn, const std::string& name, const std::string& origin,
                const std::string& logOrigin);
  void deviceFailure(net::Socket& conn, int code, const DeviceError& err, const std::string& origin);
  void sendJSON(net::Socket& conn, int code, const nlohmann::ordered_json& value, const std::string& origin);
  bool write(net::Socket& conn, int code, const headerLines& extra, std::span<const std::uint8_t> body,
             const std::string& origin);

  deviceToken device_;
  mutable std::mutex mu_;
  BridgeSnapshot state_;                       // guarded by mu_
  std::shared_ptr<MyChron> current_;           // guarded by mu_
  std::shared_ptr<const probeResult> probe_;   // guarded by mu_
  std::shared_ptr<const greetResult> greeting_;  // guarded by mu_

  net::Socket listener_;
  std::thread acceptThread_;
  std::atomic<int> open_{0};          // connections being handled
  std::mutex drainMu_;                // guards the wait for open_ to reach 0
  std::condition_variable drained_;
};

// A bridge on `port` with `config`, Kind "cli", a free token and an empty state.
std::unique_ptr<BridgeServer> NewBridgeServer(int port, const ombrel::link::Config& config);

}  // namespace ombrel::link
