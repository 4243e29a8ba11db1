// LoggerAccess: the one logger of this process and whoever uses it. It holds
// the one-at-a-time rule (the device token), the state that the tray
// application and the "/status" answer show (LoggerState), runs operations
// with the logger held (WithLogger, Download), and tells whether the logger
// is there (Sighting), with the keepalive probe and the greeting it caches.
// The HTTP bridge (bridge.h) and the tray application's jobs share one.
//
// Thread safety: every public method may be called from any thread once the
// access is built. The options are fixed at construction. mu_ guards the
// probe and greeting caches and when an ended session last heard the logger;
// it is held only for short copies and changes, never across the logger or
// OnChange (the state, the token and the interface cache have locks of their
// own).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "logger/logger_state.h"
#include "logger/device_token.h"
#include "logger/sighting.h"
#include "util/clock.h"
#include "link/config.h"
#include "link/device.h"
#include "util/mutex.h"
#include "link/mychron.h"
#include "link/sessions.h"
#include "link/surroundings.h"

namespace ombrel::logger {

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

// The sighting's waits. The defaults are the product's; tests shorten them.
struct LoggerTimes {
  link::Duration ProbeWait = std::chrono::milliseconds(600);  // the keepalive probe
  link::Duration GreetCap = std::chrono::seconds(3);          // connect and frame time-outs of a greeting
  link::Duration GreetRetry = std::chrono::seconds(20);       // a greeting is trusted this long, then made again
  // While the logger is held, it counts as found when it was heard this
  // recently (and no retry stands).
  link::Duration HeardRecently = std::chrono::seconds(5);
};

// How a logger access is built.
struct LoggerOptions {
  link::Config Config{};  // how to reach the logger
  LoggerTimes Times{};
  std::function<void()> OnChange{};  // called after each change of the snapshot
};

class LoggerAccess {
 public:
  // The sighting caches and the token run on the surroundings' clock, and
  // its addresses are shared with whoever else looks at them (the connection
  // check). The device sessions run in real time.
  LoggerAccess(const link::Surroundings& around, LoggerOptions options);
  LoggerAccess(const LoggerAccess&) = delete;
  LoggerAccess& operator=(const LoggerAccess&) = delete;

  const LoggerOptions& Options() const { return options_; }

  LoggerSnapshot Snapshot() const { return state_.Snapshot(); }
  // Records how an operation ended.
  void Note(std::string text, bool failed) { state_.Note(std::move(text), failed); }
  // Asks the running device session, if any, to stop.
  void StopCurrent() { state_.StopCurrent(); }
  // How many callers (requests and jobs) wait in WithLogger now.
  int Waiting() const { return device_.Waiting(); }

  // Waits up to `wait` for the logger, then runs `op` with a fresh session
  // client while the snapshot shows busy. Obtained is false (and op never
  // ran) when the logger stayed taken or the access was closed. The session
  // is finished and the logger given back on every way out of `op`, an
  // exception included (which then goes on to the caller).
  [[nodiscard]] LoggerResult WithLogger(link::Duration wait, const LoggerOp& op);
  // Downloads a session with the client WithLogger handed over, keeping the
  // snapshot's Transfer up to date; `eachPiece`, when set, is called on
  // every piece once its progress is recorded.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, link::DeviceError> Download(
      link::MyChron& session, const link::SessionInfo& info, const std::function<void()>& eachPiece = {});
  // As Download, the pieces stored into `sink` as they arrive (see
  // MyChron::Download); the file's size.
  [[nodiscard]] std::expected<std::int64_t, link::DeviceError> Download(link::MyChron& session,
                                                                        const link::SessionInfo& info,
                                                                        link::PieceSink& sink,
                                                                        const std::function<void()>& eachPiece = {});

  // Ends the access: callers waiting for the logger give up at once,
  // WithLogger no longer obtains it, and the running device session, if any,
  // is asked to stop. A closed access stays closed. Idempotent.
  void Close();

  // Whether the logger is there, reusing a keepalive probe younger than
  // `maxAge`. While the logger is held, Found says whether it was heard
  // within HeardRecently, and is false while the holder waits to reconnect.
  DeviceSighting Sighting(link::Duration maxAge);
  // True when the logger was heard within HeardRecently (by a device
  // session, running or ended, or by a probe). No traffic.
  bool HeardRecently() { return heardWhileHeld(); }
  // Whether the logger completes the handshake, for network key `key`,
  // cached. A logger in use is never waited for nor disturbed.
  bool greet(const std::string& key);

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

  // Whether the logger, held by a device session, has been heard recently
  // enough to count as found.
  bool heardWhileHeld();

  const LoggerOptions options_;
  const link::Surroundings around_;
  // The device sessions' surroundings: the same, in real time, so that tests
  // that move the access's clock by hand still see a failing logger retried
  // and given up on by itself.
  const link::Surroundings sessionAround_;
  DeviceToken device_;
  LoggerState state_;
  mutable util::Mutex mu_;
  std::shared_ptr<const probeResult> probe_ GUARDED_BY(mu_);
  std::shared_ptr<const greetResult> greeting_ GUARDED_BY(mu_);
  // When an ended device session last heard the logger, on the real clock.
  std::optional<std::chrono::steady_clock::time_point> heard_ GUARDED_BY(mu_);
};

// An access built with `options`, with a free token and an empty state.
std::shared_ptr<LoggerAccess> NewLoggerAccess(const link::Surroundings& around, LoggerOptions options);

}  // namespace ombrel::logger
