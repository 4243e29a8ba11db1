// One TCP conversation with the MyChron (connect, HELLO, frames out and in,
// with the frame time-out, the user's stop and the keepalive stall as limits),
// and DeviceError, the one classification of every failure talking to the
// logger: a kind that callers act on, a message and advice for the user.
//
// Thread safety: a deviceConnection is used by one thread at a time. Its stop
// flag is written by other threads and read atomically; the keepalive is
// queried through its own lock; the clock is shared. DeviceError is a plain
// value.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"
#include "link/config.h"
#include "link/frame.h"
#include "link/keepalive.h"
#include "link/socket.h"
#include "link/transfer.h"
#include "link/wire_error.h"
#include "link/surroundings.h"
#include "link/wording.h"

namespace ombrel::link {

enum class DeviceErrorKind : std::int64_t {
  Unreachable = 0,      // the TCP connection could not be made
  Stalled = 1,          // a send or a wait timed out, or the keepalive went silent
  Dropped = 2,          // the connection closed or failed, or is not open
  UnexpectedReply = 3,  // a frame could not be read, or said what the protocol does not allow
  NotFound = 4,         // the session name is not valid or not on the logger
  Cancelled = 5,        // the user stopped the operation
};

// What a failure concerns: the link to the logger (the usual), or only the
// one file asked for, while the link itself still works.
enum class DeviceErrorScope {
  Link,
  File,
};

// Every kind 5 error reads this.
inline constexpr const char* kStopMessage = "Stopped from the Ombrel Link menu.";

struct DeviceError {
  DeviceErrorKind Kind = DeviceErrorKind::Cancelled;
  std::string Message;  // a whole sentence ending with a full stop
  // Advice that fits this failure better than its kind's; empty for most.
  std::string OwnAdvice = {};
  // File for an answer about the file asked for that was wrong in itself (an
  // empty file, an impossible size, data out of step with what was asked);
  // Link for everything else.
  DeviceErrorScope Scope = DeviceErrorScope::Link;

  const std::string& Error() const { return Message; }
  // "unreachable", "stalled", "dropped", "unexpected-reply", "not-found",
  // "cancelled" (also for any value outside 0 to 5).
  std::string Code() const;
  // The link to the logger failed (unreachable, stalled or dropped) or its
  // answer made no sense (unexpected reply): worth another try on a fresh
  // connection.
  bool Retryable() const;
  // The logger could not be reached, or the link to it stalled or dropped:
  // whatever was known of the logger being there is stale.
  bool LostLink() const;
  // The failure is one file's own: the logger has no such session (or its
  // name cannot be asked for), or it answered wrongly for that file alone.
  // The link still works, so the other files can still be fetched; every
  // other failure (unreachable, stalled, dropped, a reply that could not be
  // read, a stop) ends what the link was doing.
  bool OfOneFile() const;
  // What the user can do, in these guidance words: OwnAdvice when set, else
  // the kind's. Words with an empty Diagnose give the advice for the
  // connection check's own report, which never sends the reader to the check.
  std::string Advice(const Words& words) const;
};

DeviceError deviceErr(DeviceErrorKind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same error, marked as the file's own (DeviceErrorScope::File).
DeviceError ofOneFile(DeviceError err);

// The message for a failed connection to host:port.
std::string explainConnect(const wireError& err, std::string_view host, std::int64_t port, const Words& words);

// True for the two known HELLO replies: byte 4 is 06 and byte 5 is 09 (a
// MyChron 5S) or 19 (a MyChron 5).
bool familiarHello(std::span<const std::uint8_t> payload);

class deviceConnection {
 public:
  // `ka` is consulted for stalls, never stopped here; `stop` is the owner's
  // stop request. Either may be null. The surroundings' clock (which must
  // outlive the connection) tells how long the line has been quiet; the frame
  // and connect time-outs are the sockets' own waits; its words explain a
  // failed connection. `reserve` makes a transfer's
  // reservation of room for its file. `heard`, when set, is called on this
  // connection's thread each time bytes arrive from the logger.
  deviceConnection(Config config, std::shared_ptr<keepalive> ka, std::shared_ptr<const std::atomic<bool>> stop,
                   const Surroundings& around, ReserveFunc reserve = nullptr, std::function<void()> heard = nullptr);
  deviceConnection(const deviceConnection&) = delete;
  deviceConnection& operator=(const deviceConnection&) = delete;

  // Connects and greets. On failure the caller closes the connection.
  [[nodiscard]] std::optional<DeviceError> open();
  // Closes and forgets the socket and the reader; safe twice.
  void close();
  [[nodiscard]] std::optional<DeviceError> send(std::span<const std::uint8_t> frame);
  // The next frame; `what` names what is awaited in messages ("the reply to HELLO").
  [[nodiscard]] std::expected<Frame, DeviceError> nextFrame(std::string_view what);
  // As nextFrame, the payload left in the reader's buffer until the next call.
  [[nodiscard]] std::expected<frameView, DeviceError> nextFrameView(std::string_view what);
  // The kind 5 error when the stop flag is set.
  [[nodiscard]] std::optional<DeviceError> checkStop() const;

  // Fetches one file (or the session list, for the empty path), resuming
  // from `partial`, which keeps what arrived when an attempt fails and is
  // left empty on success. `progress` gets the bytes held and the total.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, DeviceError> transfer(const readRequest& request,
                                                                               TransferTrace& trace,
                                                                               std::vector<std::uint8_t>& partial,
                                                                               const ProgressFunc& progress);

  // The payload of the logger's reply to HELLO, for the diagnosis.
  const std::vector<std::uint8_t>& helloReply() const { return helloReply_; }
  bool isOpen() const { return reader_ != nullptr; }

 private:
  std::optional<wireError> waitCheck() const;
  DeviceError waitError(const wireError& err, std::string_view what) const;

  const Config config_;
  const std::shared_ptr<keepalive> keepalive_;
  const std::shared_ptr<const std::atomic<bool>> stop_;
  util::Clock& clock_;
  const Words words_;
  const ReserveFunc reserve_;
  const std::function<void()> heard_;
  std::unique_ptr<tcpSocket> socket_;    // set by open, cleared by close
  std::unique_ptr<frameReader> reader_;  // reads from socket_
  util::Clock::TimePoint lastBytes_;     // when bytes last arrived, on clock_
  std::vector<std::uint8_t> helloReply_;
  CheckFunc check_;
};

// True when a logger at the configured address takes a connection and answers
// HELLO within `timeout` (the connect and frame time-outs are capped by it,
// and run in real time whatever the surroundings' clock).
bool Greets(Duration timeout, const Config& config, const Surroundings& around);

}  // namespace ombrel::link
