// The bridge's HTTP/1.1 wire layer: one request head per connection, read
// with a size limit and one deadline, one response written with the fixed
// and cross-origin head lines under an inactivity deadline, and a look at
// the connection for the browser hanging up during a long download. No
// keep-alive, no request bodies, no chunked encoding.
//
// Thread safety: the free functions share no state and may run on any
// thread; a connection and its hangUpWatch are used by the connection's own
// worker only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/net.h"

namespace ombrel::bridge {

using Duration = std::chrono::nanoseconds;

// One parsed request head.
struct httpRequest {
  std::string method;  // upper-cased
  std::string target;  // as sent, query included
  // Header names trimmed and lower-cased; every value trimmed, in order of arrival.
  std::map<std::string, std::vector<std::string>, std::less<>> headers;

  // The last value given for a lower-case header name, or "" when absent.
  std::string header(std::string_view name) const;
  // Every value given for a lower-case header name (empty when absent).
  const std::vector<std::string>& values(std::string_view name) const;
};

// A head may take this long to arrive, all of it; it is not renewed per read.
inline constexpr Duration kHeadDeadline = std::chrono::seconds(10);
// A response is given up when nothing of it has moved for this long: the
// socket accepted none of it, and the browser took none of what waits in the
// send queue. A slow reader that keeps reading gets all of it, however long
// it takes (on Windows, where Winsock does not tell what the browser took,
// only what the socket accepts counts).
inline constexpr Duration kWriteIdle = std::chrono::seconds(10);
// Heads are read in pieces of this size, and given up at this many bytes
// without a blank line.
inline constexpr std::size_t kHeadPiece = 4096;
inline constexpr std::size_t kHeadLimit = 16384;

// Parses the head text (everything before the blank line). Nothing when the
// request line is not exactly method, target and an HTTP/1.x version.
std::optional<httpRequest> parseRequest(std::string_view head);

// Collects the bytes of a head as they arrive and finds its end.
class headCollector {
 public:
  enum class step { More, Done, TooLong };
  // Appends one read's bytes. Done once CR LF CR LF is among the bytes;
  // TooLong when kHeadLimit or more bytes hold no blank line.
  step Add(std::span<const std::uint8_t> bytes);
  // The head before the blank line; valid after Add returned Done.
  std::string_view Head() const { return std::string_view(bytes_).substr(0, end_); }

 private:
  std::string bytes_;
  std::size_t end_ = 0;
};

// Reads and parses one request head within `deadline`. Nothing when no
// usable head arrived (deadline passed, peer closed, too long, bad request
// line); the caller then closes the connection without an answer.
std::optional<httpRequest> readHTTPRequest(net::Socket& conn, Duration deadline = kHeadDeadline);

// The reason text written for a status code ("Status" for unknown codes).
const char* statusText(int code);

struct headerLine {
  std::string name;
  std::string value;
};
using headerLines = std::vector<headerLine>;

// The complete response head, blank line included: status line, the extra
// lines in order, Content-Length, the four fixed lines, the two
// cross-origin lines when `origin` is not empty, and for 405 the Allow line.
std::string responseHead(int code, const headerLines& extra, std::size_t bodyLength, std::string_view origin);

// Writes the head and the body in one gathered write, given up once no byte
// has moved for `idle` (see kWriteIdle). A failed write is logged as a
// warning; the result says whether all of it went.
bool writeResponse(net::Socket& conn, int code, const headerLines& extra, std::span<const std::uint8_t> body,
                   std::string_view origin, Duration idle = kWriteIdle);
bool writeResponse(net::Socket& conn, int code, const headerLines& extra, std::string_view body,
                   std::string_view origin, Duration idle = kWriteIdle);

// Whether the browser has hung up on a connection whose head has been read,
// looked at by the connection's own worker between pieces of its work (no
// thread of its own). A look never waits: it reads and discards whatever the
// browser sent since the head. Once a look has seen the end of the
// connection (the browser closed or reset it, or this side shut it down),
// the watch stays fired.
class hangUpWatch {
 public:
  // REQUIRES: the request head has been read; `conn` outlives the watch.
  explicit hangUpWatch(net::Socket& conn) : conn_(conn) {}

  // Looks now; true once the browser's side has ended.
  bool Check();
  // Whether a look has seen the end.
  bool Fired() const { return fired_; }

 private:
  net::Socket& conn_;
  bool fired_ = false;
};

}  // namespace ombrel::bridge
