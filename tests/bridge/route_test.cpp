// The bridge's routing and access rules as the pure decision they are: one
// request head in, the answer or the endpoint out, with no socket involved.
#include "bridge/route.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/access.h"
#include "support/log_capture.h"

namespace ombrel::bridge {
namespace {

using action = routeDecision::action;

// The rows also spell this port out as 47815 in Host lines and in an expected message, so a change
// here has to be made there too.
constexpr int kPort = 47815;
// Both spellings of the site count as its origin, and a decision echoes the one the request gave:
// the row that sends kBare expects kBare back, not kWww.
const std::string kWww = "https://www." + std::string(util::SiteHost);
const std::string kBare = "https://" + std::string(util::SiteHost);

// A request head: the request line, then one header line per entry.
httpRequest request(const std::string& line, const std::vector<std::string>& headers) {
  // The head is joined without a closing blank line, and that is the form handed to parseRequest.
  std::string head = line + " HTTP/1.1";
  for (const std::string& h : headers) head += "\r\n" + h;
  auto req = parseRequest(head);
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value. A
  // head that fails to parse is reported here, and the caller goes on with a default request.
  EXPECT_TRUE(req.has_value()) << head;
  return req.value_or(httpRequest{});
}

std::string bodyError(const routeDecision& d) {
  // With exceptions turned off, a body that isn't JSON gives a discarded value, which is not an
  // object. An empty body or the plain-text greeting therefore reads as "", the same as no error.
  auto j = nlohmann::json::parse(d.body, nullptr, false);
  return j.is_object() ? j.value("error", "") : "";
}

// Reads the error body's text for the user, and gives "" in the same cases as bodyError.
std::string bodyMessage(const routeDecision& d) {
  auto j = nlohmann::json::parse(d.body, nullptr, false);
  return j.is_object() ? j.value("message", "") : "";
}

// Some rows break two rules at once to pin down which is judged first. "two lengths before a bad
// host" sends no Host line and still expects 400 for the repeated line, not 403 for the host.
TEST(Route, DecisionsTable) {
  // H and O are the Host and Origin lines that pass, so a row built on them fails only for the one
  // thing it changes.
  const std::string H = "Host: 127.0.0.1:" + std::to_string(kPort);
  const std::string O = "Origin: " + kWww;
  const std::string methods = "Access-Control-Allow-Methods";
  const std::string pna = "Access-Control-Allow-Private-Network";
  struct row {
    const char* what;
    std::string line;
    std::vector<std::string> headers;
    action act;
    // Rows that reach an endpoint put 0 here, and the loop doesn't compare it for them.
    int code;            // for action::Answer
    std::string error;   // the error body's "error" ("" for no error body)
    std::string origin;  // echoed ("" for no cross-origin lines)
    // This field and the ones below have defaults, so a row can stop after its origin. The name is
    // compared for every row, though, so leaving it out means the decision must carry none.
    std::string name = {};
    headerLines extra = {};    // lines the decision must carry
    std::string message = {};  // the error body's "message", when given
  } rows[] = {
      // Who the request is addressed to, before anything else.
      {"no host",
       "GET /status",
       {},
       action::Answer,
       403,
       "host",
       "",
       {},
       {},
       "This helper only answers requests addressed to 127.0.0.1:47815."},
      {"another port", "GET /status", {"Host: 127.0.0.1:1", O}, action::Answer, 403, "host", ""},
      // Lines the rules rest on, given twice: no value of them is believed.
      {"two hosts, ours last",
       "GET /status",
       {"Host: evil.example", H},
       action::Answer,
       400,
       "bad-request",
       "",
       {},
       {},
       "This helper only answers a request that gives each of its Host, Origin and Content-Length lines once."},
      {"two hosts, ours first", "GET /status", {H, "Host: evil.example"}, action::Answer, 400, "bad-request", ""},
      {"our host twice", "GET /sessions", {H, O, H}, action::Answer, 400, "bad-request", ""},
      {"host twice in other cases",
       "GET /",
       {"host: 127.0.0.1:47815", "HOST : localhost:47815"},
       action::Answer,
       400,
       "bad-request",
       ""},
      {"an empty second host", "GET /status", {H, "Host:"}, action::Answer, 400, "bad-request", ""},
      {"two origins of ours",
       "GET /status",
       {H, "Origin: http://localhost:3000", O},
       action::Answer,
       400,
       "bad-request",
       ""},
      {"two origins in a preflight", "OPTIONS /sessions", {H, O, O}, action::Answer, 400, "bad-request", ""},
      {"two lengths",
       "GET /status",
       {H, "Content-Length: 0", "content-length: 5"},
       action::Answer,
       400,
       "bad-request",
       ""},
      {"two lengths before a bad host",
       "GET /status",
       {"Content-Length: 0", "Content-Length: 0"},
       action::Answer,
       400,
       "bad-request",
       ""},
      {"one length is fine", "GET /status", {H, "Content-Length: 0"}, action::Status, 0, "", ""},
      {"other lines may repeat", "GET /status", {H, "Accept: a", "Accept: b"}, action::Status, 0, "", ""},
      {"host by name in capitals", "GET /status", {"Host: LOCALHOST:47815"}, action::Status, 0, "", ""},
      // Whose page it is: every origin must be the site's.
      {"a foreign origin",
       "GET /status",
       {H, "Origin: https://evil.example"},
       action::Answer,
       403,
       "origin",
       "",
       {},
       {},
       "This helper only answers " + std::string(util::SiteHost) + "."},
      {"a second origin that is foreign",
       "GET /status",
       {H, O, "Origin: null"},
       action::Answer,
       400,
       "bad-request",
       ""},
      // Preflights, for any path.
      {"preflight",
       "OPTIONS /no/such/path",
       {H, O},
       action::Answer,
       204,
       "",
       kWww,
       {},
       {{methods, "GET, OPTIONS"}, {"Access-Control-Max-Age", "600"}}},
      {"private-network preflight",
       "OPTIONS /sessions",
       {H, O, "Access-Control-Request-Private-Network: TRUE"},
       action::Answer,
       204,
       "",
       kWww,
       {},
       {{pna, "true"}}},
      {"preflight for POST",
       "OPTIONS /sessions",
       {H, O, "Access-Control-Request-Method: post"},
       action::Answer,
       405,
       "method",
       kWww,
       {},
       {},
       "This helper is read-only: GET only."},
      {"preflight without origin",
       "OPTIONS /sessions",
       {H},
       action::Answer,
       403,
       "origin",
       "",
       {},
       {},
       "A preflight needs an Origin."},
      // Read-only.
      {"POST", "POST /sessions", {H, O}, action::Answer, 405, "method", kWww, {}, {}, "This helper is read-only."},
      {"HEAD without origin", "HEAD /status", {H}, action::Answer, 405, "method", ""},
      {"method in lower case", "get /status", {H}, action::Status, 0, "", ""},
      // The paths.
      {"root", "GET /", {H}, action::Answer, 200, "", "", {}, {{"Content-Type", "text/plain; charset=utf-8"}}},
      {"status for anyone", "GET /status?x=1", {H}, action::Status, 0, "", ""},
      {"status for the site", "GET /status", {H, O}, action::Status, 0, "", kWww},
      {"unknown path",
       "GET /status/",
       {H, O},
       action::Answer,
       404,
       "not-found",
       kWww,
       {},
       {},
       "No such endpoint. Try /status or /sessions."},
      {"sessions without origin",
       "GET /sessions",
       {H},
       action::Answer,
       403,
       "origin",
       "",
       {},
       {},
       "Sessions are only served to " + std::string(util::SiteHost) + "."},
      {"the list", "GET /sessions?t=1", {H, "Origin: " + kBare}, action::Sessions, 0, "", kBare},
      {"a session", "GET /sessions/a_0001.xrz", {H, O}, action::Session, 0, "", kWww, "a_0001.xrz"},
      {"an escaped name is decoded", "GET /sessions/a%5F0002.xrz", {H, O}, action::Session, 0, "", kWww, "a_0002.xrz"},
      {"nothing after the slash",
       "GET /sessions/",
       {H, O},
       action::Answer,
       400,
       "bad-name",
       kWww,
       {},
       {},
       "That is not a MyChron session file name."},
      {"an escaped way up", "GET /sessions/%2e%2e%2fa.xrz", {H, O}, action::Answer, 400, "bad-name", kWww},
      {"a bad escape", "GET /sessions/a%zz.xrz", {H, O}, action::Answer, 400, "bad-name", kWww},
  };
  ombrel::test::logCapture log;  // the refusals are logged; kept out of the test's output
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row goes through the real parser first, so spellings such as "HOST :" or a lower-case
    // method are tested as they would arrive on the wire.
    routeDecision d = route(request(r.line, r.headers), kPort);
    EXPECT_EQ(d.what, r.act);
    // Checked for refusals too: a foreign origin must not be echoed, while a 404 or 405 for the
    // site's own page still carries its origin.
    EXPECT_EQ(d.origin, r.origin);
    if (r.act == action::Answer) {
      EXPECT_EQ(d.code, r.code);
      EXPECT_EQ(bodyError(d), r.error) << d.body;
      // An empty message in a row means "not compared", not "no message expected".
      if (!r.message.empty()) {
        EXPECT_EQ(bodyMessage(d), r.message);
      }
      if (!r.error.empty()) {
        // ASSERT, because front() on an empty vector is undefined. A failure here leaves the test,
        // so the later rows don't run.
        ASSERT_FALSE(d.extra.empty());
        // The content type has to be the first extra line of an error answer; adding another line
        // ahead of it would fail here.
        EXPECT_EQ(d.extra.front().value, "application/json; charset=utf-8");
      }
    } else {
      EXPECT_EQ(d.logOrigin, r.origin);  // the endpoints log the page they serve
      // For an endpoint the decision only says where the request goes, so it brings no body of its
      // own.
      EXPECT_TRUE(d.body.empty());
    }
    // The name is the decoded one: "a%5F0002.xrz" must come out as "a_0002.xrz". A refused name,
    // such as the one with "%zz", must leave this empty.
    EXPECT_EQ(d.name, r.name);
    for (const headerLine& want : r.extra) {
      bool found = false;
      // Name and value must match within the same line. Lines the row doesn't list are let
      // through, so the table can prove that a line is present but not that one is absent.
      for (const headerLine& got : d.extra) found = found || (got.name == want.name && got.value == want.value);
      EXPECT_TRUE(found) << want.name << ": " << want.value;
    }
  }
  // A preflight that asks for no private network gets no line for it.
  routeDecision plain =
      route(request("OPTIONS /status", {H, O, "Access-Control-Request-Private-Network: false"}), kPort);
  // This covers the absence the table can't show. The request does send the private-network line,
  // but with "false", so its mere presence must not bring the answer's line.
  for (const headerLine& l : plain.extra) EXPECT_NE(l.name, pna);
}

// The body is compared whole, including the final newline. The request comes by the name localhost
// and without an Origin, and the greeting is still given.
TEST(Route, TheGreetingNamesTheVersionAndTheSite) {
  routeDecision d = route(request("GET /", {"Host: localhost:47815"}), kPort);
  EXPECT_EQ(d.body, "Ombrel Link " + std::string(util::Version) + ". Open https://www." + std::string(util::SiteHost) +
                        " and choose Download from MyChron (WiFi).\n");
}

// Control bytes from the request must not reach the log as they are: each becomes "?", so \x1b[2J
// is logged as the plain text "?[2J". The refused session name is logged as it was sent, with
// "%2f" still escaped.
TEST(Route, RefusalsAreLoggedWithWhatCameSafelyShown) {
  ombrel::test::logCapture log;
  (void)route(request("GET /status", {"Host: evil\x01.example"}), kPort);
  (void)route(request("GET /sessions/..%2fx", {"Host: 127.0.0.1:47815", "Origin: " + kWww}), kPort);
  (void)route(request("GET /st\x1b[2Jatus", {"Host: evil.example", "Host: 127.0.0.1:47815"}), kPort);
  // The whole list is compared, so each refusal must log exactly one matching line, in the order
  // of the calls. The third request also has a foreign Host, but the repeated line is what gets
  // reported, with its count and neither value.
  EXPECT_EQ(log.lines("refused"),
            (std::vector<std::string>{"[serve] WARNING: refused GET /status: Host evil?.example is not this helper",
                                      "[serve] WARNING: refused a session name that is not a file name: ..%2fx",
                                      "[serve] WARNING: refused GET /st?[2Jatus: the Host line is given 2 times"}));
}

}  // namespace
}  // namespace ombrel::bridge
