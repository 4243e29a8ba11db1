// The bridge's listener, routing and access rules, over raw loopback sockets.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "bridge/fixture.h"
#include "bridge/pool.h"
#include "link/wording.h"
#include "support/manual_clock.h"
#include "support/timing.h"

namespace ombrel::test {
namespace {

using namespace std::chrono_literals;

// Gives each test a simulator with two sessions and a fresh bridge on a port of its own. The two
// file names are the ones the table below asks for, so renaming them here breaks its rows.
class Listener : public bridgeFixture {
 protected:
  // A failed ASSERT inside `start` counts as a fatal failure of SetUp, after which gtest skips the
  // test's body. A body can therefore rely on `port_` and `bridge_` being set.
  void SetUp() override { start({session("a_0001.xrz", 20000, 1), session("a_0002.xrz", 5000, 2)}); }
};

// One request and what its answer must look like. The members from `want` on have defaults, so a
// row may stop after `cors`; the rows are filled by position, so a new member belongs at the end.
struct accessRow {
  const char* what;
  std::string method;
  std::string target;
  // Head lines after the request line; "{HOST}" stands for 127.0.0.1:PORT and
  // "{PORT}" for the port.
  std::vector<std::string> lines;
  int code;
  // Compared with the JSON body's "error" when not empty. An empty string means that the body is
  // not parsed for an error at all.
  std::string error;  // the body's "error", or "" when the body is no error
  // False is the stricter case: the answer may then have no line starting with Access-Control-,
  // whatever its name.
  bool cors;          // Access-Control-Allow-Origin and -Expose-Headers present
  std::vector<std::pair<std::string, std::string>> want = {};  // head lines that must be there
  std::vector<std::string> absent = {};                        // head lines that must not
  std::string message = {};  // the error body's "message" ("{PORT}" filled in), when given
  std::string echo = {};     // the echoed origin, when not the request's first
};

std::string fill(std::string s, std::uint16_t port) {
  // The first pair spells out its type because the list's element type is deduced from it; the
  // second can then be plain braces.
  for (auto [key, value] : {std::pair<std::string, std::string>{"{HOST}", "127.0.0.1:" + std::to_string(port)},
                            {"{PORT}", std::to_string(port)}}) {
    // Repeats until the key is gone, so a text may hold it more than once. This ends because the
    // replacements contain no braces and cannot bring a key back.
    for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  }
  return s;
}

// The rows show the order in which the rules apply: a repeated Host, Origin or Content-Length
// gives 400, then a wrong Host gives 403, then a refused Origin gives 403, and after those come
// the method and the path. Refusals from the first three steps carry no cross-origin lines, even
// when the Origin sent is an allowed one. Later errors, such as 404 and 405, do carry them, so
// that the page can read the error.
TEST_F(Listener, AccessRulesTable) {
  // The Host and Origin of a request that passes both checks. Rows about a later rule start from
  // these, so that just the rule under test can refuse them.
  const std::string H = "Host: {HOST}";
  const std::string O = "Origin: " + kWwwOrigin;
  // Expected in the answer when the preflight asks for private-network access with "true" in
  // either letter case, and absent when the request says "false" or does not ask.
  const std::string pna = "Access-Control-Allow-Private-Network";
  const std::string listed = "X-MyChron-Session";
  const std::vector<accessRow> rows = {
      // Host
      {"host by address", "GET", "/status", {H}, 200, "", false},
      {"host by name in capitals", "GET", "/status", {"Host: LOCALHOST:{PORT}"}, 200, "", false},
      {"host without port",
       "GET",
       "/status",
       {"Host: 127.0.0.1"},
       403,
       "host",
       false,
       {},
       {},
       "This helper only answers requests addressed to 127.0.0.1:{PORT}."},
      {"host of another machine", "GET", "/status", {"Host: evil.example:{PORT}"}, 403, "host", false},
      {"host with another port", "GET", "/status", {"Host: 127.0.0.1:1"}, 403, "host", false},
      {"host as IPv6 loopback", "GET", "/status", {"Host: [::1]:{PORT}"}, 403, "host", false},
      {"no host", "GET", "/status", {}, 403, "host", false},
      {"no host, allowed origin: still no cross-origin lines", "GET", "/status", {O}, 403, "host", false},
      // Lines given twice: neither value is believed, whichever comes last.
      {"two hosts, ours last", "GET", "/status", {"Host: evil.example", H}, 400, "bad-request", false},
      {"two hosts, ours first", "GET", "/status", {H, "Host: evil.example"}, 400, "bad-request", false},
      {"two hosts, both ours, with an origin", "GET", "/sessions", {H, H, O}, 400, "bad-request", false},
      {"two origins, both ours", "GET", "/sessions/a_0001.xrz", {H, O, O}, 400, "bad-request", false},
      {"two lengths", "GET", "/status", {H, "Content-Length: 0", "Content-Length: 0"}, 400, "bad-request", false},
      {"host is checked before origin", "GET", "/status", {"Host: x:1", "Origin: null"}, 403, "host", false},
      // Origin
      {"site origin", "GET", "/status", {H, "Origin: " + kSiteOrigin}, 200, "", true},
      {"www origin", "GET", "/status", {H, O}, 200, "", true},
      {"local development origin", "GET", "/status", {H, "Origin: http://localhost:5173"}, 200, "", true},
      {"bare localhost origin", "GET", "/status", {H, "Origin: http://localhost"}, 200, "", true},
      {"trailing slash",
       "GET",
       "/status",
       {H, "Origin: " + kSiteOrigin + "/"},
       403,
       "origin",
       false,
       {},
       {},
       "This helper only answers " + kSite + "."},
      {"explicit port", "GET", "/status", {H, "Origin: " + kSiteOrigin + ":443"}, 403, "origin", false},
      {"http scheme", "GET", "/status", {H, "Origin: http://" + kSite}, 403, "origin", false},
      {"null origin", "GET", "/status", {H, "Origin: null"}, 403, "origin", false},
      {"look-alike suffix", "GET", "/status", {H, "Origin: https://" + kSite + ".evil.example"}, 403, "origin", false},
      {"look-alike prefix", "GET", "/status", {H, "Origin: https://evil" + kSite}, 403, "origin", false},
      {"other subdomain", "GET", "/status", {H, "Origin: https://m." + kSite}, 403, "origin", false},
      {"capitals", "GET", "/status", {H, "Origin: HTTPS://WWW." + kSite}, 403, "origin", false},
      {"loopback digits", "GET", "/status", {H, "Origin: http://127.0.0.1:5173"}, 403, "origin", false},
      {"https localhost", "GET", "/status", {H, "Origin: https://localhost:5173"}, 403, "origin", false},
      {"six-digit port", "GET", "/status", {H, "Origin: http://localhost:123456"}, 403, "origin", false},
      {"colon without digits", "GET", "/status", {H, "Origin: http://localhost:"}, 403, "origin", false},
      {"second origin bad", "GET", "/status", {H, O, "Origin: https://evil.example"}, 400, "bad-request", false},
      // Preflights
      {"private-network preflight",
       "OPTIONS",
       "/sessions",
       {H, O, "Access-Control-Request-Method: GET", "Access-Control-Request-Private-Network: true"},
       204,
       "",
       true,
       {{"Access-Control-Allow-Methods", "GET, OPTIONS"},
        {"Access-Control-Max-Age", "600"},
        {pna, "true"},
        {"Content-Length", "0"}}},
      {"plain preflight",
       "OPTIONS",
       "/sessions/a_0001.xrz",
       {H, O, "Access-Control-Request-Method: GET"},
       204,
       "",
       true,
       {{"Access-Control-Allow-Methods", "GET, OPTIONS"}},
       {pna}},
      {"private-network value in capitals",
       "OPTIONS",
       "/status",
       {H, O, "Access-Control-Request-Private-Network: TRUE"},
       204,
       "",
       true,
       {{pna, "true"}}},
      {"private-network false",
       "OPTIONS",
       "/status",
       {H, O, "Access-Control-Request-Private-Network: false"},
       204,
       "",
       true,
       {},
       {pna}},
      {"preflight without method asks for GET", "OPTIONS", "/status", {H, O}, 204, "", true},
      {"preflight method in lower case",
       "OPTIONS",
       "/status",
       {H, O, "Access-Control-Request-Method: get"},
       204,
       "",
       true},
      {"preflight for any path", "OPTIONS", "/no/such/path", {H, O}, 204, "", true},
      {"preflight for POST",
       "OPTIONS",
       "/sessions",
       {H, O, "Access-Control-Request-Method: POST"},
       405,
       "method",
       true,
       {{"Allow", "GET, OPTIONS"}},
       {},
       "This helper is read-only: GET only."},
      {"preflight without origin",
       "OPTIONS",
       "/sessions",
       {H, "Access-Control-Request-Method: GET"},
       403,
       "origin",
       false,
       {},
       {},
       "A preflight needs an Origin."},
      {"preflight from a refused origin", "OPTIONS", "/sessions", {H, "Origin: null"}, 403, "origin", false},
      // Methods
      {"HEAD",
       "HEAD",
       "/status",
       {H},
       405,
       "method",
       false,
       {{"Allow", "GET, OPTIONS"}},
       {},
       "This helper is read-only."},
      {"POST with origin", "POST", "/sessions", {H, O}, 405, "method", true, {{"Allow", "GET, OPTIONS"}}},
      {"DELETE", "DELETE", "/sessions/a_0001.xrz", {H, O}, 405, "method", true},
      {"method in lower case", "get", "/status", {H}, 200, "", false},
      // Paths
      {"root", "GET", "/", {H}, 200, "", false, {{"Content-Type", "text/plain; charset=utf-8"}}},
      {"status with query", "GET", "/status?x=1", {H}, 200, "", false},
      {"capital S",
       "GET",
       "/Sessions",
       {H, O},
       404,
       "not-found",
       true,
       {},
       {},
       "No such endpoint. Try /status or /sessions."},
      {"status with trailing slash", "GET", "/status/", {H}, 404, "not-found", false},
      {"absolute-form target", "GET", "http://{HOST}/status", {H}, 404, "not-found", false},
      {"unknown path", "GET", "/favicon.ico", {H}, 404, "not-found", false},
      {"sessions without origin",
       "GET",
       "/sessions",
       {H},
       403,
       "origin",
       false,
       {},
       {},
       "Sessions are only served to " + kSite + "."},
      {"session without origin", "GET", "/sessions/a_0001.xrz", {H}, 403, "origin", false},
      // Names
      {"sessions", "GET", "/sessions", {H, O}, 200, "", true, {{"Content-Type", "application/json; charset=utf-8"}}},
      {"sessions with query", "GET", "/sessions?t=1", {H, O}, 200, "", true},
      {"session",
       "GET",
       "/sessions/a_0001.xrz",
       {H, O},
       200,
       "",
       true,
       {{listed, "a_0001.xrz"},
        {"Content-Type", "application/octet-stream"},
        {"Content-Disposition", "attachment; filename=\"a_0001.xrz\""}}},
      {"encoded underscore", "GET", "/sessions/a%5F0002.xrz", {H, O}, 200, "", true, {{listed, "a_0002.xrz"}}},
      {"other letter case", "GET", "/sessions/A_0002.XRZ", {H, O}, 200, "", true, {{listed, "a_0002.xrz"}}},
      {"nothing after the slash",
       "GET",
       "/sessions/",
       {H, O},
       400,
       "bad-name",
       true,
       {},
       {},
       "That is not a MyChron session file name."},
      {"encoded dot-dot", "GET", "/sessions/%2e%2e%2fa.xrz", {H, O}, 400, "bad-name", true},
      {"plain dot-dot", "GET", "/sessions/../a.xrz", {H, O}, 400, "bad-name", true},
      {"bad escape kept as it came", "GET", "/sessions/a%zz.xrz", {H, O}, 400, "bad-name", true},
      {"other extension", "GET", "/sessions/a_0001.txt", {H, O}, 400, "bad-name", true},
      {"second dot", "GET", "/sessions/a.b.xrz", {H, O}, 400, "bad-name", true},
      {"not on the logger", "GET", "/sessions/zz_9999.xrz", {H, O}, 404, "not-found", true},
  };

  for (const accessRow& row : rows) {
    // Puts the row's label into each failure reported below, since the line numbers are the same
    // for all rows.
    SCOPED_TRACE(row.what);
    // The target is filled too, because the absolute-form row has {HOST} in it.
    std::string req = row.method + " " + fill(row.target, port_) + " HTTP/1.1\r\n";
    for (const std::string& l : row.lines) req += fill(l, port_) + "\r\n";
    req += "\r\n";
    response r = parse(roundTrip(port_, req));
    EXPECT_EQ(r.code, row.code);
    // The origin that the answer must echo. It is taken from the row's unfilled text, which works
    // because no Origin line there holds a placeholder.
    std::string firstOrigin;
    for (const std::string& l : row.lines) {
      if (l.starts_with("Origin: ")) {
        // "Origin: " is 8 characters long, so the rest of the line is the value.
        firstOrigin = l.substr(8);
        break;
      }
    }
    if (row.cors) {
      EXPECT_EQ(r.get("Access-Control-Allow-Origin"), row.echo.empty() ? firstOrigin : row.echo);
      EXPECT_EQ(r.get("Access-Control-Expose-Headers"), "Content-Length, Content-Disposition, X-MyChron-Session");
    } else {
      // Looks for the prefix rather than for known names, so a new cross-origin line leaking into
      // a refusal would fail here as well. On failure the names found are printed.
      EXPECT_FALSE(r.hasPrefix("Access-Control-")) << testing::PrintToString(r.names());
    }
    for (const auto& [name, value] : row.want) EXPECT_EQ(r.get(name), value) << name;
    for (const std::string& name : row.absent) EXPECT_FALSE(r.get(name)) << name;
    // Holds for each row, the errors and the empty 204 included: the length announced is the
    // length received.
    EXPECT_EQ(r.get("Content-Length"), std::to_string(r.body.size()));
    if (!row.error.empty()) {
      // With exceptions turned off, broken JSON gives a discarded value instead of a throw. It is
      // not an object, so the next line reports it together with the raw body.
      auto j = nlohmann::ordered_json::parse(r.body, nullptr, false);
      ASSERT_TRUE(j.is_object()) << r.body;
      EXPECT_EQ(j.value("error", ""), row.error);
      if (!row.message.empty()) {
        // Filled like the request, since the message for a wrong Host names the port in use.
        EXPECT_EQ(j.value("message", ""), fill(row.message, port_));
      }
    }
    // The prefix covers "/status?x=1" as well, and the code keeps out "/status/", which is a 404,
    // and the preflights for /status, which have no body.
    if (row.code == 200 && row.target.starts_with("/status")) {
      EXPECT_EQ(nlohmann::json::parse(r.body).value("app", ""), "duruzav-iriv");
    }
  }
}

// Compares answers byte for byte, where the table looks at single lines. A change in the order of
// the lines, in their spelling or in the line ends shows up here.
TEST_F(Listener, ExactHeadOfAnAnswer) {
  std::string raw = roundTrip(port_, "OPTIONS /sessions HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + kWwwOrigin +
                                         "\r\nAccess-Control-Request-Method: GET\r\n"
                                         "Access-Control-Request-Private-Network: true\r\n\r\n");
  // The preflight's own lines come before the ones common to all three answers here. The text ends
  // with the blank line, so nothing may follow a 204.
  EXPECT_EQ(raw,
            "HTTP/1.1 204 No Content\r\n"
            "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
            "Access-Control-Max-Age: 600\r\n"
            "Access-Control-Allow-Private-Network: true\r\n"
            "Content-Length: 0\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n"
            "Vary: Origin, Access-Control-Request-Private-Network\r\n"
            "Access-Control-Allow-Origin: " +
                kWwwOrigin +
                "\r\n"
                "Access-Control-Expose-Headers: Content-Length, Content-Disposition, X-MyChron-Session\r\n"
                "\r\n");

  // Kept in a variable so that the Content-Length below is worked out from the same text. A new
  // version number or wording then needs a change in this line alone.
  std::string body = "Ombrel Link 1.1.0. Open https://www." + kSite + " and choose Download from MyChron (WiFi).\n";
  // An HTTP/1.0 request is answered with an HTTP/1.1 status line. It sends no Origin, so the
  // Access-Control lines are missing while Vary stays.
  EXPECT_EQ(roundTrip(port_, "GET / HTTP/1.0\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n"),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(body.size()) +
                "\r\n"
                "Cache-Control: no-store\r\n"
                "X-Content-Type-Options: nosniff\r\n"
                "Connection: close\r\n"
                "Vary: Origin, Access-Control-Request-Private-Network\r\n"
                "\r\n" +
                body);

  // The Content-Length of 56 counts the JSON at the end, so a change of its wording changes this
  // number too.
  EXPECT_EQ(roundTrip(port_, "HEAD /status HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://localhost\r\n\r\n"),
            "HTTP/1.1 405 Method Not Allowed\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 56\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n"
            "Vary: Origin, Access-Control-Request-Private-Network\r\n"
            "Access-Control-Allow-Origin: http://localhost\r\n"
            "Access-Control-Expose-Headers: Content-Length, Content-Disposition, X-MyChron-Session\r\n"
            "Allow: GET, OPTIONS\r\n"
            "\r\n"
            "{\"error\":\"method\",\"message\":\"This helper is read-only.\"}");
}

// Four requests, each refused by a different rule: no Host, a refused Origin, sessions without an
// Origin, and a bad session name.
TEST_F(Listener, RefusalsAreLogged) {
  (void)roundTrip(port_, "GET /status HTTP/1.1\r\n\r\n");
  (void)roundTrip(port_, get("/status", "null"));
  (void)roundTrip(port_, get("/sessions"));
  (void)roundTrip(port_, get("/sessions/..%2f" + std::string(100, 'x'), kWwwOrigin));
  // Read straight after the last answer without waiting, so the test expects a refusal to be in
  // the log by the time its client has been answered.
  std::string log = log_.text();
  EXPECT_NE(log.find("WARNING: refused GET /status: Host missing is not this helper"), std::string::npos) << log;
  EXPECT_NE(log.find("WARNING: refused GET /status from null: not " + kSite), std::string::npos) << log;
  EXPECT_NE(log.find("WARNING: refused /sessions: no Origin header"), std::string::npos) << log;
  // The name sent is 105 characters long and is logged cut to 60: the 5 of "..%2f" and 55 of the
  // x. The newline in the text looked for proves the cut. The name appears as it was sent, with
  // %2f not decoded.
  EXPECT_NE(log.find("WARNING: refused a session name that is not a file name: ..%2f" + std::string(55, 'x') + "\n"),
            std::string::npos)
      << log;
}

// The pauses make it likely that the bridge sees the head in many separate reads. At 2 ms a byte
// the whole head still takes far less than the 3 s deadline the fixture sets.
TEST_F(Listener, HeadInManyPiecesIsServed) {
  net::Socket s = dial(port_);
  std::string req = get("/status");
  for (char c : req) {
    ASSERT_TRUE(s.SendAll(bytes(std::string_view(&c, 1)), 1s));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(parse(readAll(s)).code, 200);
}

TEST_F(Listener, HeadsThatPauseAreServedWhicheverThreadTookTheirConnection) {
  // Complete requests beside heads that pause longer than a worker waits
  // for one: a worker done with a request may take a paused connection and
  // hand it to the acceptor, which the acceptor may have taken itself.
  for (int round = 0; round < 20; ++round) {
    // Both lists live for one round, so their sockets are closed before the next round dials
    // again.
    std::vector<net::Socket> quick;
    std::vector<net::Socket> paused;
    for (int i = 0; i < 4; ++i) {
      // Quick and paused connections are dialed in turn, so that the two kinds lie mixed in the
      // order in which the bridge takes them.
      quick.push_back(dial(port_));
      ASSERT_TRUE(quick.back().SendAll(bytes(get("/status")), 1s));
      paused.push_back(dial(port_));
      ASSERT_TRUE(paused.back().SendAll(bytes("GET /sta"), 1s));
    }
    // A bridge that stopped taking connections fails at the first answer
    // missing, each read bounded, rather than waiting out every one.
    for (net::Socket& s : quick) ASSERT_EQ(parse(readAll(s, 5s)).code, 200) << "round " << round;
    // Keeps the heads unfinished for a while longer after the quick requests have been answered.
    std::this_thread::sleep_for(10ms);
    // "GET /sta" is 8 characters, so the rest of the same request starts at index 8.
    for (net::Socket& s : paused) ASSERT_TRUE(s.SendAll(bytes(get("/status").substr(8)), 1s));
    for (net::Socket& s : paused) ASSERT_EQ(parse(readAll(s, 5s)).code, 200) << "round " << round;
  }
  // After 20 rounds of 8 connections none may be left in the count. A client can read its answer
  // before the bridge has dropped the connection, hence the wait.
  EXPECT_TRUE(eventually([&] { return bridge_->Load().Connections == 0; }));
}

TEST_F(Listener, StalledOverLongAndBadHeadsAreDroppedWithoutAnAnswer) {
  // A bridge of its own with a short head deadline.
  bridge::BridgeOptions options;
  // Shorter than the 3 s of the fixture's bridge, so that a stalled head is dropped soon. It still
  // leaves room to tell this deadline from a close that comes at once.
  options.Times.HeadDeadline = 300ms;
  // The new logger access takes over the first one's configuration. The fixture's own bridge keeps
  // running on its port and is simply not used here.
  auto quick = bridge::NewBridgeServer(
      around(), logger::NewLoggerAccess(around(), {.Config = logger_->Options().Config}), std::move(options));
  // Start returns an error when it fails, so an empty result means that the bridge is listening.
  ASSERT_FALSE(quick->Start());
  // `host()` and `get()` build their text from `port_`. Without this the Host line would name the
  // other bridge's port and be refused.
  port_ = static_cast<std::uint16_t>(quick->Port());
  {
    net::Socket s = dial(port_);
    ASSERT_TRUE(s.SendAll(bytes("GET /status HTTP/1.1\r\nHost: "), 1s));
    auto start = std::chrono::steady_clock::now();
    // An empty string means that the connection was closed without even an error status.
    EXPECT_EQ(readAll(s, 3s), "");
    auto took = std::chrono::steady_clock::now() - start;
    // The clock here starts after the bytes were sent, when the bridge's 300 ms may already be
    // running, so the wait seen can be a little shorter.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
  }
  {
    net::Socket s = dial(port_);
    // Sent without a blank line at the end, so that the size alone can end it. The result of the
    // send is ignored, since the bridge may close while bytes are still on their way.
    std::string lots = "GET /status HTTP/1.1\r\nX: " + std::string(17000, 'a');
    (void)s.SendAll(bytes(lots), 1s);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readAll(s, 3s), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);  // not the deadline: the size ended it
  }
  // The Host line is right and the head complete in both requests, so the request line is what
  // makes the bridge close them.
  EXPECT_EQ(roundTrip(port_, "GET /status HTTP/2\r\nHost: " + host() + "\r\n\r\n"), "");
  EXPECT_EQ(roundTrip(port_, "GET /a b HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"), "");
  // The bridge still serves afterwards.
  EXPECT_EQ(parse(roundTrip(port_, get("/status"))).code, 200);
}

TEST_F(Listener, ACompleteRequestMakesRoomByClosingTheOldestUnfinishedHead) {
  std::vector<net::Socket> held;
  // Takes up every place with connections that send nothing. They are dialed one after the other,
  // which makes the first in the list the oldest.
  for (int i = 0; i < bridge::kMaxConnections; ++i) {
    held.push_back(dial(port_));
    ASSERT_TRUE(held.back().IsOpen());
  }
  // A dial can succeed before the bridge has taken the connection. Without this wait the next
  // request could still find a free place, and nothing would have to be closed.
  ASSERT_TRUE(eventually([&] { return bridge_->Load().Connections == bridge::kMaxConnections; }));
  EXPECT_EQ(parse(roundTrip(port_, get("/status"))).code, 200);
  EXPECT_EQ(readAll(held.front(), 2s), "");  // the oldest was closed, unanswered
  // The others are still being served.
  ASSERT_TRUE(held.back().SendAll(bytes(get("/status")), 1s));
  // The newest of the silent connections kept its place and can still send its request.
  EXPECT_EQ(parse(readAll(held.back())).code, 200);
}

TEST_F(Listener, FortySlowClientsDoNotLockTheSiteOut) {
  // A local program holding connections that send a byte of a head now and then.
  std::vector<net::Socket> slow;
  // The bridge has to reach exactly kMaxConnections below, so this number must not be smaller than
  // that limit.
  for (int i = 0; i < 40; ++i) {
    slow.push_back(dial(port_));
    ASSERT_TRUE(slow.back().IsOpen());
    ASSERT_TRUE(slow.back().SendAll(bytes("G"), 1s));
  }
  ASSERT_TRUE(eventually([&] { return bridge_->Load().Connections == bridge::kMaxConnections; }));
  // Some of these connections may have been closed to make room, so a failed send is expected and
  // ignored.
  for (net::Socket& s : slow) (void)s.SendAll(bytes("E"), 1s);
  auto start = std::chrono::steady_clock::now();
  // The bridge is full of unfinished heads, and a complete request still has to be answered within
  // the 2 s.
  EXPECT_EQ(parse(roundTrip(port_, get("/status"), 2s)).code, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_LE(bridge_->Load().Connections, bridge::kMaxConnections);
}

TEST_F(Listener, WhenEveryConnectionHasItsRequestTheNextIsClosedAtOnce) {
  // With the logger held, a request for /sessions stays waiting. The holder lives to the end of
  // the test, so the Stop below has to finish while the logger is still taken.
  loggerHold holder(*logger_);
  std::vector<net::Socket> waiting;
  for (int i = 0; i < bridge::kMaxConnections; ++i) {
    waiting.push_back(dial(port_));
    ASSERT_TRUE(waiting.back().SendAll(bytes(get("/sessions", kWwwOrigin)), 1s));
  }
  // Once the count is reached, every place belongs to a complete request. There is then no
  // unfinished head to close in favour of a newcomer.
  ASSERT_TRUE(eventually([&] { return bridge_->Load().WaitingForLogger == bridge::kMaxConnections; }));
  net::Socket extra = dial(port_);
  ASSERT_TRUE(extra.IsOpen());
  (void)extra.SendAll(bytes(get("/status")), 1s);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readAll(extra, 2s), "");  // closed without an answer
  // Well under the 2 s that the read allows, so the end came from the bridge closing and not from
  // the read giving up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // Stopping answers the waiting ones at once; the logger stays with its holder.
  bridge_->Stop();
  // The answers are read after Stop has returned: it must send each waiting client its 503 and not
  // just cut the connection.
  for (net::Socket& s : waiting) EXPECT_EQ(parse(readAll(s)).code, 503);
}

// Workers start as requests come and end after WorkerIdle without one, on
// the bridge's clock: an idle bridge keeps none.
class IdleWorkers : public bridgeFixture {
 protected:
  // The clock and `tune_` have to be set before `start`, which reads both while it builds the
  // bridge.
  void SetUp() override {
    bridgeClock_ = &clock_;
    // The 10 s pass on the manual clock, so a worker ends when the test moves the clock and not
    // because the machine is slow.
    tune_ = [](bridgeSetup& s) { s.Server.Times.WorkerIdle = 10s; };
    start({session("a_0001.xrz", 20000, 1)});
  }
  // Destroyed before the base class's members, the bridge among them. That works because TearDown
  // has already stopped and released the bridge by then.
  test::ManualClock clock_;
};

TEST_F(IdleWorkers, StartWithRequestsAndEndAfterTenSecondsWithoutOne) {
  EXPECT_EQ(bridge_->Load().Workers, 0) << "none before the first request";
  EXPECT_EQ(parse(roundTrip(port_, get("/status"))).code, 200);
  const int after = bridge_->Load().Workers;
  EXPECT_GE(after, 1);
  // Several requests at once: never more workers than the machine's cap.
  std::vector<std::thread> clients;
  // Counted by the client threads and checked after they are joined, which keeps the gtest checks
  // on the main thread.
  std::atomic<int> answered{0};
  for (int i = 0; i < 12; ++i) {
    clients.emplace_back([&] {
      if (parse(roundTrip(port_, get("/status"))).code == 200) ++answered;
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered.load(), 12);
  // The cap depends on the number of processors, so it is worked out here instead of being written
  // as a number.
  EXPECT_LE(bridge_->Load().Workers, bridge::workerCap(std::thread::hardware_concurrency()));

  // One second short of the limit. The worker that takes the next request starts its wait anew at
  // 9 s, so its time is up at 19 s.
  clock_.Advance(9s);
  EXPECT_EQ(parse(roundTrip(port_, get("/status"))).code, 200);
  EXPECT_GE(bridge_->Load().Workers, 1) << "not before 10 s";
  // Every worker back in its wait (the answer is read before its worker has
  // gone back), then 10 s on.
  ASSERT_TRUE(eventually([&] { return clock_.Waiters() == bridge_->Load().Workers; }));
  clock_.Advance(10s);
  ASSERT_TRUE(eventually([&] { return bridge_->Load().Workers == 0; }));
  // And they start again for the next request.
  EXPECT_EQ(parse(roundTrip(port_, get("/status"))).code, 200);
  // Having dropped to none does not stop the bridge from starting workers again.
  EXPECT_GE(bridge_->Load().Workers, 1);
}

// Requests waiting for the logger take no worker's place: /status is
// answered at once with more of them waiting than the cap.
TEST_F(IdleWorkers, RequestsWaitingForTheLoggerDoNotStarveStatus) {
  // Keeps the requests for /sessions waiting until the test is over, the call to Stop included.
  loggerHold holder(*logger_);
  const int cap = bridge::workerCap(std::thread::hardware_concurrency());
  std::vector<net::Socket> waiting;
  for (int i = 0; i < cap + 2; ++i) {
    waiting.push_back(dial(port_));
    ASSERT_TRUE(waiting.back().SendAll(bytes(get("/sessions", kWwwOrigin)), 1s));
  }
  // If a waiting request kept its worker, the count could not pass the cap. Reaching cap + 2 shows
  // that the workers were given back. The sum also has to fit within kMaxConnections.
  ASSERT_TRUE(eventually([&] { return bridge_->Load().WaitingForLogger == cap + 2; }));
  EXPECT_EQ(parse(roundTrip(port_, get("/status"), 2s)).code, 200);
  bridge_->Stop();
  // Stop answers these with 503 although the logger was never released to them.
  for (net::Socket& s : waiting) EXPECT_EQ(parse(readAll(s)).code, 503);
}

// A bridge on `port` in front of a logger access of its own, with the
// product's options.
std::unique_ptr<bridge::BridgeServer> plainBridge(int port) {
  // Runs on the real clock, unlike the bridge of the tests above. The bridge is returned without
  // being started, so that the caller can look at what Start or Run gives back.
  link::Surroundings around = test::around(util::RealClock());
  return bridge::NewBridgeServer(around, logger::NewLoggerAccess(around, {}), {.Port = port});
}

TEST(ListenFailure, PortInUseAndItsMessage) {
  logCapture log;
  // Port 0 lets the system pick a free port. Port() then tells which one, and the other two
  // bridges ask for exactly that one.
  auto first = plainBridge(0);
  ASSERT_FALSE(first->Start());
  EXPECT_TRUE(log.has("listening on http://127.0.0.1:" + std::to_string(first->Port()) + " ("));
  // `first` is still listening, which is what makes the port taken.
  auto second = plainBridge(first->Port());
  auto err = second->Start();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Kind, util::FailureKind::PortInUse);
  EXPECT_EQ(err->Message, "Port " + std::to_string(first->Port()) +
                              " is already in use. Another copy of Ombrel Link (the tray app, or `ombrel-link serve` "
                              "in a command window) is probably running already; use that one, or quit it first.");
  // Run fails the same way, at once.
  auto third = plainBridge(first->Port());
  // Run gives its error back to the caller. If it went on serving instead, the test would hang
  // here.
  auto runErr = third->Run();
  ASSERT_TRUE(runErr);
  EXPECT_EQ(runErr->Kind, util::FailureKind::PortInUse);
}

TEST(ListenFailure, Classification) {
  using net::Cause;
  // The error number is 0 and the text empty, so the cause alone decides. The two questions
  // exclude each other: a port in use is not reserved, and a reserved one is not in use.
  EXPECT_TRUE(bridge::IsAddrInUse(net::SysError{Cause::AddressInUse, 0, ""}));
  EXPECT_FALSE(bridge::IsAddrInUse(net::SysError{Cause::AccessDenied, 0, ""}));
  EXPECT_TRUE(bridge::IsPortReserved(net::SysError{Cause::AccessDenied, 0, ""}));
  EXPECT_FALSE(bridge::IsPortReserved(net::SysError{Cause::AddressInUse, 0, ""}));

  // The wording is passed in and not taken from the machine, so the Windows and Linux messages can
  // both be checked on either system.
  const link::Words windows = link::WordsFor("windows", false);
  auto reserved =
      bridge::listenFailure(net::SysError{Cause::AccessDenied, 10013, "An attempt was made"}, 50000, windows);
  // A refused port is not reported as PortInUse, so a caller does not take it for a second copy
  // that is already running.
  EXPECT_EQ(reserved.Kind, util::FailureKind::Other);
  // The message is built from the port and the system's wording; the error's own text, "An attempt
  // was made", does not appear in it.
  EXPECT_EQ(reserved.Message,
            "Windows will not let Ombrel Link use port 50000: it is set aside for something else on this PC "
            "(Hyper-V and WSL reserve blocks of ports). Restarting Windows usually frees it.");
  // On Linux a normal user is refused the ports below 1024 (EACCES).
  auto low = bridge::listenFailure(net::SysError{Cause::AccessDenied, 13, "Permission denied"}, 80,
                                   link::WordsFor("linux", false));
  EXPECT_EQ(low.Kind, util::FailureKind::Other);
  EXPECT_EQ(low.Message,
            "Linux will not let Ombrel Link use port 80: ports below 1024 are kept for programs with special rights, "
            "and a security setting may hold back others. Choose a port from 1024 up, or leave out --port for the "
            "usual one.");
  // Any cause without a message of its own ends up here, with the system's text passed on. The
  // "bind: " in front is cut off, so the user reads just "Cannot assign requested address".
  auto other =
      bridge::listenFailure(net::SysError{Cause::Other, 99, "bind: Cannot assign requested address"}, 7, windows);
  EXPECT_EQ(other.Kind, util::FailureKind::Other);
  EXPECT_EQ(other.Message, "Could not listen on 127.0.0.1:7: Cannot assign requested address");
}

}  // namespace
}  // namespace ombrel::test
