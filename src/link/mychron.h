// MyChron: the one object through which the program talks to the logger for
// one job: list the sessions, look one up, download a session file, stop,
// finish. It keeps one connection and one keepalive open between operations
// and retries a failed operation on a fresh connection with a growing delay,
// resuming a download where it broke off. Also the check and the inflating of
// zlib data (session files are zlib streams).
//
// Thread safety: one operation at a time, on its caller's thread; Cancel and
// IsCancelled may be called from any thread at any time. The clock is shared.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"
#include "link/config.h"
#include "link/device.h"
#include "link/surroundings.h"
#include "link/keepalive.h"
#include "util/mutex.h"
#include "link/piece_sink.h"
#include "link/sessions.h"
#include "link/transfer.h"

namespace ombrel::link {

// Where an operation's retries stand: from a failed attempt that is to be
// followed by another, until the logger answers again or the operation ends.
struct RetryStatus {
  std::int64_t Attempt = 0;  // the attempt waited for or being made: 2 after the first failure
  std::int64_t Of = 0;       // the attempts the operation may use
  std::string Error;         // why the last attempt failed, a whole sentence

  bool operator==(const RetryStatus&) const = default;
};

// Told each new retry record, and null once the retry has ended.
using RetryFunc = std::function<void(std::shared_ptr<const RetryStatus>)>;

class MyChron {
 public:
  // The retry waits, the keepalive and the connections' stall rule run on
  // the surroundings' clock, which must outlive the session client; its
  // words explain the failures.
  MyChron(Config config, const Surroundings& around);
  // Calls Finish.
  ~MyChron();
  MyChron(const MyChron&) = delete;
  MyChron& operator=(const MyChron&) = delete;

  // The sessions in the logger's order (empty when there are none).
  [[nodiscard]] std::expected<std::vector<SessionInfo>, DeviceError> ListSessions();
  // The listed session with this name (letter case ignored), listing the
  // logger once when the last list does not have it.
  [[nodiscard]] std::expected<SessionInfo, DeviceError> Session(std::string_view name);
  // The session file's bytes (only Name and Bytes of `session` are used).
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, DeviceError> Download(const SessionInfo& session,
                                                                               ProgressFunc progress);
  // The session file stored into `sink` piece by piece as it arrives, every
  // attempt resuming at what the sink holds; the file's size. On failure the
  // sink keeps what arrived.
  [[nodiscard]] std::expected<std::int64_t, DeviceError> Download(const SessionInfo& session, PieceSink& sink,
                                                                  ProgressFunc progress);

  // Tells `report` where the retries stand (see RetryStatus), on the
  // operation's thread, with no lock held. Set before the first operation.
  void OnRetry(RetryFunc report) { onRetry_ = std::move(report); }
  // When the logger last sent bytes on this client's connections, on its
  // clock; nullopt before it has. Any thread.
  std::optional<util::Clock::TimePoint> LastHeard() const;
  // Records that the logger was heard just now, by work that borrowed it
  // with connections of its own (the connection check). Any thread.
  void Heard();

  // Asks the running operation, and every later one, to stop. Any thread.
  void Cancel();
  bool IsCancelled() const;
  // The stop flag itself, for work that borrows the logger without this
  // client's connections (the connection check): set once Cancel was called.
  std::shared_ptr<const std::atomic<bool>> StopFlag() const { return stop_; }
  // Closes the connection and stops the keepalive, if any; safe twice.
  void Finish();

  const std::vector<SessionInfo>& LastList() const { return lastList_; }
  const TransferTrace& LastTrace() const { return lastTrace_; }
  const Config& config() const { return config_; }

 private:
  using operation = std::function<std::optional<DeviceError>(deviceConnection&)>;

  // The kept connection, or a new one (starting a keepalive if none runs).
  std::expected<deviceConnection*, DeviceError> open();
  // Runs `op` with retries on fresh connections, at most Attempts of them
  // counted. `reached`, when given, tells how far the operation has got
  // across attempts (a download's furthest byte); a failed attempt after the
  // first that moved it forward is not counted.
  std::optional<DeviceError> withDevice(const std::string& what, const operation& op,
                                        const std::function<std::int64_t()>& reached = {});
  void dropConnection();
  // Hands `r` to the retry report, when one is set.
  void report(std::shared_ptr<const RetryStatus> r) const;
  // Stops and forgets the keepalive, keeping when it last heard the logger.
  void dropKeepalive();

  const Config config_;
  const Surroundings around_;
  std::unique_ptr<deviceConnection> conn_;
  std::shared_ptr<keepalive> keepalive_;
  // When a keepalive of this job last got an answer; every new keepalive
  // starts from it, so each attempt can tell a logger that fell silent.
  std::optional<util::Clock::TimePoint> heard_;
  const std::shared_ptr<std::atomic<bool>> stop_;
  util::Mutex waitMu_;                   // guards nothing but the retry wait's look at stop_
  std::condition_variable_any stopped_;  // notified by Cancel under waitMu_
  std::vector<SessionInfo> lastList_;
  TransferTrace lastTrace_;
  RetryFunc onRetry_;
  // LastHeard as nanoseconds since the clock's epoch; kNever before the first bytes.
  static constexpr util::Clock::Duration::rep kNever = std::numeric_limits<util::Clock::Duration::rep>::min();
  std::atomic<util::Clock::Duration::rep> heardAt_{kNever};
};

std::shared_ptr<MyChron> NewMyChron(const Config& config, const Surroundings& around);

// "s" unless n is exactly 1.
std::string plural(std::int64_t n);

// True when the data starts with a zlib header (deflate, header check).
bool LooksLikeZlib(std::span<const std::uint8_t> data);
// Inflated data is given up past this size: a few megabytes of stream can
// expand a thousandfold, far beyond any session the logger records.
inline constexpr std::size_t kMaxInflated = std::size_t{1} << 30;
// The inflated zlib stream, or nullopt when it is not one whole stream or
// inflates to more than `limit` bytes.
std::optional<std::vector<std::uint8_t>> inflateZlib(std::span<const std::uint8_t> data,
                                                     std::size_t limit = kMaxInflated);

}  // namespace ombrel::link
