/*
 * Checks the bridge's HTTP layer in two halves. The first feeds strings straight to the request
 * parser, the head collector and the response-head writer and compares the results exactly. The
 * second runs over connected loopback socket pairs, often with one end on a thread of its own,
 * because both ends must move at once. Such threads borrow the pair's sockets by reference, so
 * they are joined, or their future collected, before the pair goes out of scope.
 */
#include "bridge/http.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "bridge/loopback.h"
#include "support/timing.h"

namespace ombrel::bridge {
namespace {

using namespace std::chrono_literals;
using test::bytes;

// A request line is cut at spaces into exactly three parts. A run of spaces counts as one cut,
// outer spaces are dropped, and the method comes back in capitals.
TEST(ParseRequest, RequestLines) {
  struct row {
    std::string head;
    bool ok;
    std::string method, target;
  };
  // `GET /a b HTTP/1.1` gives four parts and is refused, while the tab in `GET\t/status HTTP/1.1`
  // is no cut and leaves two. Of the versions tried, HTTP/1.0 and HTTP/1.1 pass, in capitals.
  const row rows[] = {
      {"GET /status HTTP/1.1", true, "GET", "/status"},
      {"GET  /status  HTTP/1.1", true, "GET", "/status"},
      {"  GET /status HTTP/1.1  ", true, "GET", "/status"},
      {"get /status HTTP/1.0", true, "GET", "/status"},
      {"OPTIONS /sessions?x=1 HTTP/1.1", true, "OPTIONS", "/sessions?x=1"},
      {"GET /a b HTTP/1.1", false, "", ""},
      {"GET /status HTTP/2", false, "", ""},
      {"GET /status http/1.1", false, "", ""},
      {"GET /status HTTP/1", false, "", ""},
      {"GET /status", false, "", ""},
      {"", false, "", ""},
      {"GET\t/status HTTP/1.1", false, "", ""},
      {"GET /status\nX: y HTTP/1.1", false, "", ""},  // a bare LF stays in the line
  };
  for (const row& r : rows) {
    auto req = parseRequest(r.head);
    ASSERT_EQ(req.has_value(), r.ok) << r.head;
    if (!req) continue;
    EXPECT_EQ(req->method, r.method) << r.head;
    EXPECT_EQ(req->target, r.target) << r.head;
  }
}

// Names are matched without regard to case, and spaces around names and values go. Where a name
// comes twice, `values` keeps both in order and `header` gives the last.
TEST(ParseRequest, HeaderLines) {
  auto req = parseRequest(
      "GET / HTTP/1.1\r\n"
      "Host:127.0.0.1:47815\r\n"
      "Origin: https://a.example\r\n"
      "  ORIGIN  :   https://b.example  \r\n"
      "no colon here\r\n"
      "X-Empty:\r\n"
      "X-Lf: a\nb");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->header("host"), "127.0.0.1:47815");
  EXPECT_EQ(req->values("origin"), (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(req->header("origin"), "https://b.example");
  EXPECT_EQ(req->header("x-empty"), "");
  // An empty header and a missing one both read as "" through `header`; the size of `values` tells
  // them apart.
  EXPECT_EQ(req->values("x-empty").size(), 1u);
  EXPECT_EQ(req->header("x-lf"), "a\nb");
  EXPECT_EQ(req->header("missing"), "");
  EXPECT_TRUE(req->values("missing").empty());
  // Six lines follow the request line; the one without a colon is dropped and the two Origins
  // share an entry: 6 - 1 - 1 = 4.
  EXPECT_EQ(req->headers.size(), 4u);
}

TEST(HeadCollector, FindsTheBlankLineAcrossPiecesAndGivesUpAtTheLimit) {
  headCollector h;
  std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody";
  headCollector::step last = headCollector::step::More;
  // Byte by byte, the blank line is spread over several calls, so the collector has to remember
  // what came before. The loop stops at Done, before `body` is fed.
  for (char c : head) {
    last = h.Add(bytes(std::string_view(&c, 1)));
    if (last == headCollector::step::Done) break;
  }
  ASSERT_EQ(last, headCollector::step::Done);
  EXPECT_EQ(h.Head(), "GET / HTTP/1.1\r\nHost: x");

  headCollector big;
  // One byte under the limit is still More; the next one reaches the limit without a blank line
  // and gives TooLong.
  std::string filler(kHeadLimit - 1, 'a');
  EXPECT_EQ(big.Add(bytes(filler)), headCollector::step::More);
  EXPECT_EQ(big.Add(bytes("a")), headCollector::step::TooLong);

  headCollector late;  // the blank line in the read that crosses the limit still counts
  // kHeadLimit - 2 + 4 is two bytes past the limit, yet the blank line wins over the size.
  EXPECT_EQ(late.Add(bytes(std::string(kHeadLimit - 2, 'a'))), headCollector::step::More);
  EXPECT_EQ(late.Add(bytes("\r\n\r\n")), headCollector::step::Done);
}

TEST(StatusText, TheNineCodesAndStatusForOthers) {
  EXPECT_STREQ(statusText(200), "OK");
  EXPECT_STREQ(statusText(204), "No Content");
  EXPECT_STREQ(statusText(400), "Bad Request");
  EXPECT_STREQ(statusText(403), "Forbidden");
  EXPECT_STREQ(statusText(404), "Not Found");
  EXPECT_STREQ(statusText(405), "Method Not Allowed");
  EXPECT_STREQ(statusText(500), "Internal Server Error");
  EXPECT_STREQ(statusText(502), "Bad Gateway");
  EXPECT_STREQ(statusText(503), "Service Unavailable");
  EXPECT_STREQ(statusText(418), "Status");
}

// The caller's lines come first in their given order, then Content-Length and the fixed lines,
// then the origin's lines, and for a 405 the Allow line last.
TEST(ResponseHead, ExactLinesInOrder) {
  EXPECT_EQ(responseHead(200, {{"Content-Type", "text/plain"}, {"X-A", "b"}}, 5, "https://x.example"),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/plain\r\n"
            "X-A: b\r\n"
            "Content-Length: 5\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n"
            "Vary: Origin, Access-Control-Request-Private-Network\r\n"
            "Access-Control-Allow-Origin: https://x.example\r\n"
            "Access-Control-Expose-Headers: Content-Length, Content-Disposition, X-MyChron-Session\r\n"
            "\r\n");
  EXPECT_EQ(responseHead(405, {}, 0, "https://x.example"),
            "HTTP/1.1 405 Method Not Allowed\r\n"
            "Content-Length: 0\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n"
            "Vary: Origin, Access-Control-Request-Private-Network\r\n"
            "Access-Control-Allow-Origin: https://x.example\r\n"
            "Access-Control-Expose-Headers: Content-Length, Content-Disposition, X-MyChron-Session\r\n"
            "Allow: GET, OPTIONS\r\n"
            "\r\n");
  // An empty origin leaves out both Access-Control lines but not Vary, since the answer still
  // depends on the Origin sent.
  EXPECT_EQ(responseHead(204, {}, 0, ""),
            "HTTP/1.1 204 No Content\r\n"
            "Content-Length: 0\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n"
            "Vary: Origin, Access-Control-Request-Private-Network\r\n"
            "\r\n");
  EXPECT_EQ(responseHead(299, {}, 0, "").substr(0, 23), "HTTP/1.1 299 Status\r\nCo");
}

// Reads one head on the server end of a pair in the background.
std::future<std::optional<httpRequest>> readInBackground(net::Socket& server, Duration deadline) {
  // std::launch::async makes the read start now and not at get(). The socket is borrowed, so it
  // must outlive the future.
  return std::async(std::launch::async, [&server, deadline] { return readHTTPRequest(server, deadline); });
}

TEST(ReadHTTPRequest, HeadInManySmallWritesIsRead) {
  auto p = test::connectedPair();
  ASSERT_TRUE(p.server.IsOpen());
  auto got = readInBackground(p.server, 5s);
  std::string head = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:1\r\nOrigin: http://localhost\r\n\r\nextra";
  for (std::size_t i = 0; i < head.size(); i += 3) {
    ASSERT_TRUE(p.client.SendAll(bytes(std::string_view(head).substr(i, 3)), 1s));
    std::this_thread::sleep_for(1ms);
  }
  auto req = got.get();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->target, "/status");
  EXPECT_EQ(req->header("origin"), "http://localhost");
}

TEST(ReadHTTPRequest, StalledHeadIsDroppedAtTheDeadline) {
  auto p = test::connectedPair();
  ASSERT_TRUE(p.client.SendAll(bytes("GET /status HTTP/1.1\r\nHo"), 1s));
  auto start = std::chrono::steady_clock::now();
  // The deadline covers the whole head: trickling bytes does not renew it.
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      (void)p.client.SendAll(bytes("x"), 1s);
      // A byte every 50 ms would keep an idle timer of 400 ms from running out, so a limit renewed
      // by each byte would not end the read in time.
      std::this_thread::sleep_for(50ms);
    }
  });
  auto req = readHTTPRequest(p.server, 400ms);
  auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  trickle.join();
  EXPECT_FALSE(req);
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 2s);
}

TEST(ReadHTTPRequest, OverLongHeadClosedPeerAndBadLineGiveNothing) {
  {
    auto p = test::connectedPair();
    std::string lots = "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a');
    // The reader gives up partway, so the send may block on full buffers. It runs beside the read,
    // and the Shutdown below lets it end.
    std::thread writer([&] { (void)p.client.SendAll(bytes(lots), 2s); });
    EXPECT_FALSE(readHTTPRequest(p.server, 5s));
    p.server.Shutdown();
    writer.join();
  }
  {
    auto p = test::connectedPair();
    ASSERT_TRUE(p.client.SendAll(bytes("GET / HTTP/1.1\r\nHost: x\r\n"), 1s));
    p.client.Shutdown();
    EXPECT_FALSE(readHTTPRequest(p.server, 5s));
  }
  {
    auto p = test::connectedPair();
    ASSERT_TRUE(p.client.SendAll(bytes("GET /a b HTTP/1.1\r\n\r\n"), 1s));
    EXPECT_FALSE(readHTTPRequest(p.server, 5s));
  }
}

TEST(WriteResponse, HeadAndBodyArriveWhole) {
  auto p = test::connectedPair();
  std::string body(300000, 'z');
  // 300000 bytes may not fit in the socket buffers, so the write runs beside the read. The
  // Shutdown gives `readAll` its end of stream.
  std::thread writer([&] {
    writeResponse(p.server, 200, {{"Content-Type", "application/octet-stream"}}, body, "http://localhost");
    p.server.Shutdown();
  });
  std::string raw = test::readAll(p.client);
  writer.join();
  auto r = test::parse(raw);
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.get("Content-Length"), "300000");
  EXPECT_EQ(r.body, body);
}

TEST(HangUpWatch, FiresWhenTheBrowserClosesNotOnDataItSends) {
  auto p = test::connectedPair();
  hangUpWatch watch(p.server);
  EXPECT_FALSE(watch.Check());
  ASSERT_TRUE(p.client.SendAll(bytes("more bytes after the head"), 1s));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(watch.Check());  // read and dropped: the browser is still there
  EXPECT_FALSE(watch.Fired());
  p.client.Close();
  // When the close reaches this side is the system's business.
  EXPECT_TRUE(test::eventually([&] { return watch.Check(); }, 3s));
  EXPECT_TRUE(watch.Fired());
  EXPECT_TRUE(watch.Check());  // and it stays fired
}

TEST(HangUpWatch, FiresWhenThisSideShutsTheConnectionDown) {
  auto p = test::connectedPair();
  hangUpWatch watch(p.server);
  EXPECT_FALSE(watch.Check());
  p.server.Shutdown();
  EXPECT_TRUE(watch.Check());
}

TEST(WriteResponse, SlowButSteadyReaderIsNeverCutAndAStalledOneIs) {
  {
    auto p = test::connectedPair();
    // 24 MiB takes at least 384 reads of 64 KiB; with 5 ms after each that is 1.92 s or more, past
    // the 1 s given to writeResponse.
    std::string body(24u << 20, 'z');
    std::atomic<bool> whole{false};
    std::thread writer([&] {
      whole = writeResponse(p.server, 200, {}, body, "", 1s);
      p.server.Shutdown();
    });
    // 64 KiB every 5 ms at most: well over a second in all, longer than the
    // socket may go without taking a byte. The system reports room to write
    // only once the reader has drained a good part of the buffers (a third
    // on Linux, up to about 1.3 MiB), which takes this reader well under the
    // second even on a busy machine.
    std::string got;
    std::vector<std::uint8_t> buf(64u << 10);
    auto start = std::chrono::steady_clock::now();
    for (;;) {
      auto n = p.client.Receive(buf, 5s);
      if (!n || *n == 0) break;
      got.append(reinterpret_cast<const char*>(buf.data()), *n);
      std::this_thread::sleep_for(5ms);
    }
    writer.join();
    EXPECT_TRUE(whole);
    EXPECT_EQ(test::parse(got).body.size(), body.size());
    // The whole write outlasts the 1 s limit, which shows that the limit counts time without
    // progress and not the total.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 1s);
  }
  {
    // More than the loopback buffers hold, for a reader that never reads.
    auto p = test::connectedPair();
    std::string body(24u << 20, 'z');
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(writeResponse(p.server, 200, {}, body, "", 300ms));
    auto took = std::chrono::steady_clock::now() - start;
    // The buffers take what they can first, and the 300 ms run from the last progress, so the call
    // cannot give up sooner.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
  }
}

}  // namespace
}  // namespace ombrel::bridge
