// wireError: why the lower layers of the device link (sockets, the frame
// reader, the wait check) could not deliver. A small value: a kind that the
// device connection maps to a DeviceError by identity, with the details that
// kind needs (a FrameError, a connect kind, a system text).
//
// Thread safety: a plain value; copies are independent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ombrel::link {

// Why a frame could not be read.
struct FrameError {
  std::string OutOfStep;       // what was found where a frame must start; empty for a checksum failure
  std::string Tag;             // the frame's tag, for a checksum failure
  std::uint16_t Expected = 0;  // checksum computed over the payload received
  std::uint16_t Got = 0;       // checksum the trailer carried

  std::string Message() const;
};

// Why a TCP connection could not be made.
enum class connectKind : int {
  TimedOut = 0,     // nothing answered within the connect time-out
  Refused = 1,      // the address answered and refused the port
  Unreachable = 2,  // no route to the address
  Other = 3,        // anything else, also an address that is not IPv4
};

enum class wireKind {
  TimedOut,   // errTimedOut: a send or receive deadline passed
  Closed,     // errClosed: the peer closed or reset, closed locally, or no connection
  SockIO,     // sockIOError: any other send or receive failure; detail is the message
  Connect,    // connectError: connect is its kind, detail its detail
  Frame,      // a FrameError
  Stopped,    // errStopped: the owner's stop flag is set
  Cancelled,  // errCancelled: the keepalive and the TCP line have both gone silent
  Other,      // anything else (an address error, for one); detail is the message
};

struct wireError {
  wireKind kind = wireKind::Other;
  connectKind connect = connectKind::Other;  // for kind Connect
  FrameError frame;                          // for kind Frame
  std::string detail;                        // for SockIO, Connect and Other

  // The message of the error, as the device connection embeds it.
  std::string Message() const;
  bool Is(wireKind k) const { return kind == k; }
};

// The fixed values, compared by kind.
inline wireError errTimedOut() { return {wireKind::TimedOut, connectKind::Other, {}, {}}; }
inline wireError errClosed() { return {wireKind::Closed, connectKind::Other, {}, {}}; }
inline wireError errStopped() { return {wireKind::Stopped, connectKind::Other, {}, {}}; }
inline wireError errCancelled() { return {wireKind::Cancelled, connectKind::Other, {}, {}}; }
inline wireError sockIOError(std::string detail) {
  return {wireKind::SockIO, connectKind::Other, {}, std::move(detail)};
}
inline wireError connectError(connectKind k, std::string detail) {
  return {wireKind::Connect, k, {}, std::move(detail)};
}
inline wireError frameError(FrameError f) { return {wireKind::Frame, connectKind::Other, std::move(f), {}}; }
inline wireError otherError(std::string message) {
  return {wireKind::Other, connectKind::Other, {}, std::move(message)};
}

// The check run while a receive waits on a silent line: an error ends the wait.
using CheckFunc = std::function<std::optional<wireError>()>;

}  // namespace ombrel::link
