/*
 * Reads one HTTP request head from a socket, parses it, and writes one reply. readHTTPRequest
 * feeds each read to a headCollector until the blank line turns up, then hands the text before it
 * to parseRequest. writeResponse builds the head with responseHead and sends it together with the
 * body. hangUpWatch polls the same connection, so its reads must not start before the head is
 * complete, or they would swallow it.
 */
#include "bridge/http.h"

#include <cctype>

#include "util/log.h"
#include "link/socket.h"
#include "util/text.h"

namespace ombrel::bridge {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

}  // namespace

std::string httpRequest::header(std::string_view name) const {
  auto it = headers.find(name);
  if (it == headers.end() || it->second.empty()) return "";
  return it->second.back();
}

const std::vector<std::string>& httpRequest::values(std::string_view name) const {
  // Static, so the reference returned for an absent name stays valid after the call.
  static const std::vector<std::string> none;
  auto it = headers.find(name);
  return it == headers.end() ? none : it->second;
}

std::optional<httpRequest> parseRequest(std::string_view head) {
  // Only CR LF ends a line; a bare LF stays inside its line.
  std::vector<std::string_view> lines;
  for (;;) {
    std::size_t end = head.find("\r\n");
    // With no CR LF left, end is npos and substr takes the rest, so lines holds at least one entry
    // and front() below is valid even for an empty head.
    lines.push_back(head.substr(0, end));
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 2);
  }

  // The request line: runs of spaces count as one separator.
  std::vector<std::string_view> pieces;
  std::string_view first = lines.front();
  while (!first.empty()) {
    std::size_t sp = first.find(' ');
    std::string_view piece = first.substr(0, sp);
    // Two spaces in a row give an empty piece, dropped here: "GET  /a HTTP/1.1" still yields three
    // pieces.
    if (!piece.empty()) pieces.push_back(piece);
    if (sp == std::string_view::npos) break;
    first.remove_prefix(sp + 1);
  }
  if (pieces.size() != 3) return std::nullopt;
  if (!pieces[2].starts_with("HTTP/1.")) return std::nullopt;

  httpRequest req;
  req.method = util::Upper(pieces[0]);
  req.target = std::string(pieces[1]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The first colon splits, so "Host: localhost:80" gives "host" and "localhost:80". A line
    // without a colon is skipped and does not fail the request.
    std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = util::Lower(util::Trim(lines[i].substr(0, colon)));
    req.headers[name].emplace_back(util::Trim(lines[i].substr(colon + 1)));
  }
  return req;
}

headCollector::step headCollector::Add(std::span<const std::uint8_t> bytes) {
  // The blank line may straddle two reads: search from 3 bytes before the new ones.
  std::size_t from = bytes_.size() < 3 ? 0 : bytes_.size() - 3;
  bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // With 100 bytes held that end in CR LF CR, the search starts at 97 and finds the blank line
  // there once the LF arrives.
  std::size_t at = bytes_.find(kBlankLine, from);
  if (at != std::string::npos) {
    end_ = at;
    return step::Done;
  }
  // Tested after the search, so a head completed by the very read that crosses the limit is still
  // accepted.
  return bytes_.size() >= kHeadLimit ? step::TooLong : step::More;
}

std::optional<httpRequest> readHTTPRequest(net::Socket& conn, Duration deadline) {
  // Fixed once, so a peer sending a byte at a time cannot extend it: 4 s into a 10 s deadline,
  // Receive gets 6 s.
  auto until = std::chrono::steady_clock::now() + deadline;
  headCollector head;
  std::uint8_t buf[kHeadPiece];
  for (;;) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= Duration::zero()) return std::nullopt;
    auto got = conn.Receive(buf, std::chrono::duration_cast<Duration>(left));
    if (!got || *got == 0) return std::nullopt;  // deadline, reset or the peer closed
    switch (head.Add(std::span(buf, *got))) {
      case headCollector::step::Done:
        return parseRequest(head.Head());
      case headCollector::step::TooLong:
        return std::nullopt;
      case headCollector::step::More:
        // Leaves only the switch; the loop reads on.
        break;
    }
  }
}

const char* statusText(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string responseHead(int code, const headerLines& extra, std::size_t bodyLength, std::string_view origin) {
  std::string head = util::Sprintf("HTTP/1.1 %d %s\r\n", code, statusText(code));
  for (const headerLine& h : extra) {
    head += h.name;
    head += ": ";
    head += h.value;
    head += "\r\n";
  }
  head += util::Sprintf("Content-Length: %lld\r\n", static_cast<long long>(bodyLength));
  head +=
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n"
      "Vary: Origin, Access-Control-Request-Private-Network\r\n";
  if (!origin.empty()) {
    head += "Access-Control-Allow-Origin: ";
    head += origin;
    head += "\r\n";
    // Content-Disposition is hidden from cross-origin scripts unless it is named here.
    head += "Access-Control-Expose-Headers: Content-Length, Content-Disposition, X-MyChron-Session\r\n";
  }
  // HTTP requires a 405 to name the methods allowed.
  if (code == 405) head += "Allow: GET, OPTIONS\r\n";
  head += "\r\n";
  return head;
}

bool writeResponse(net::Socket& conn, int code, const headerLines& extra, std::span<const std::uint8_t> body,
                   std::string_view origin, Duration idle) {
  std::string head = responseHead(code, extra, body.size(), origin);
  auto headBytes = std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  // The body (a session file of megabytes) goes out as its own buffer of the
  // same write, never copied behind the head.
  auto sent = conn.SendAllSteadily(headBytes, body, idle);
  if (!sent) {
    util::Warnf("serve", "the browser went away before the reply was sent (%s)",
                link::errText(sent.error().text).c_str());
    return false;
  }
  return true;
}

bool writeResponse(net::Socket& conn, int code, const headerLines& extra, std::string_view body,
                   std::string_view origin, Duration idle) {
  return writeResponse(conn, code, extra, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
                       origin, idle);
}

bool hangUpWatch::Check() {
  // A few reads at most: a browser that keeps sending is still there.
  std::uint8_t buf[512];
  // One look drops at most 16 reads of 512 bytes, 8192 in all. Once fired_ is set, the socket is
  // not read again.
  for (int i = 0; i < 16 && !fired_; ++i) {
    auto got = conn_.Receive(buf, Duration::zero());
    // A successful read of zero bytes is the end of the stream, so it must not continue here but
    // fall through to fired_.
    if (got && *got > 0) continue;                                 // data after the head: read and dropped
    if (!got && got.error().cause == net::Cause::TimedOut) break;  // nothing new: still there
    fired_ = true;  // end of stream, a reset, or this side shut the connection down
  }
  return fired_;
}

}  // namespace ombrel::bridge
