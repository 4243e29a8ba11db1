// The bridge's listener: binding 127.0.0.1, and the workers that accept and
// serve the connections, with the cap on simultaneous connections, the room
// made for complete requests, and the stop.
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "util/log.h"
#include "link/socket.h"
#include "util/text.h"

namespace ombrel::bridge {

// The socket seam classifies the numbers: 10048 (WSAEADDRINUSE) or EADDRINUSE,
// and 10013 (WSAEACCES, an excluded port range on Windows) or EACCES.
bool IsAddrInUse(const net::SysError& err) { return err.cause == net::Cause::AddressInUse; }

bool IsPortReserved(const net::SysError& err) { return err.cause == net::Cause::AccessDenied; }

util::Failure listenFailure(const net::SysError& err, int port, const link::Words& words) {
  if (IsAddrInUse(err)) {
    return util::Failure{util::Sprintf("Port %d is already in use. Another copy of Ombrel Link (%s, or %s) is "
                                       "probably running already; use that one, or quit it first.",
                                       port, words.App.c_str(), words.Serve.c_str()),
                         util::FailureKind::PortInUse};
  }
  if (IsPortReserved(err)) {
    // The words hold a sentence, not a format: its one "%d" is filled by hand.
    std::string text = words.PortRefused;
    if (auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(port));
    return util::Failure{std::move(text)};
  }
  return util::Failure{util::Sprintf("Could not listen on 127.0.0.1:%d: %s", port, link::errText(err.text).c_str())};
}

std::optional<util::Failure> BridgeServer::listen() {
  const int port = options_.Port;
  if (port < 0 || port > 65535) {
    return util::Failure{util::Sprintf("Could not listen on 127.0.0.1:%d: not a port number", port)};
  }
  auto sock = net::Socket::ListenTCP(net::kLoopback, static_cast<std::uint16_t>(port), 64);
  if (!sock) return listenFailure(sock.error(), port, around_.Words);
  listener_ = std::move(*sock);
  if (port == 0) port_ = listener_.LocalPort();
  util::Infof("serve", "listening on http://127.0.0.1:%d (%s only)", Port(), around_.Words.Machine.c_str());
  return std::nullopt;
}

namespace {

// How long a new connection waits for the slot of one cut to make room.
constexpr auto kRoomWait = std::chrono::seconds(1);

}  // namespace

std::optional<util::Failure> BridgeServer::Run(const std::function<void()>& listening) {
  if (auto err = listen()) return err;
  if (listening) listening();
  return serve();
}

std::optional<util::Failure> BridgeServer::Start() {
  if (auto err = listen()) return err;
  serveThread_ = std::thread([this] { (void)serve(); });  // ends only when Stop closes the listener
  return std::nullopt;
}

void BridgeServer::Stop() {
  util::MutexLock one(stopMu_);
  {
    util::MutexLock lock(turnMu_);
    stopping_ = true;
  }
  turnFree_.notify_all();  // workers waiting for their turn to accept end now
  // Waiting requests give up now and answer busy; the running device
  // session, if any, stops.
  logger_->Close();
  listener_.Shutdown();
  slots_.shutDownReading();
  if (!slots_.waitEmpty(options_.Times.StopGrace)) slots_.shutDownAll();
  if (serveThread_.joinable()) serveThread_.join();
  // Run may be serving on a thread of the caller's: wait for it too.
  util::MutexLock lock(servingMu_);
  servingDone_.wait(lock.Native(), [this]() REQUIRES(servingMu_) { return serving_ == 0; });
}

std::optional<util::Failure> BridgeServer::serve() {
  {
    util::MutexLock lock(servingMu_);
    ++serving_;
  }
  // One worker more than there are slots, so that one is always free to
  // accept and, when every slot is taken, to make room. This thread is one.
  std::vector<std::thread> others;
  try {
    for (int i = 0; i < kMaxConnections; ++i) others.emplace_back([this] { work(); });
  } catch (const std::system_error& e) {
    util::Warnf("serve", "serving with %d workers only: %s", static_cast<int>(others.size()) + 1, e.what());
  }
  work();
  for (std::thread& t : others) t.join();
  // Nothing of this bridge is touched once the count is down: Stop may return.
  util::MutexLock lock(servingMu_);
  util::Failure end{util::Sprintf("The bridge on 127.0.0.1:%d stopped listening (%s).", Port(), ended_.c_str())};
  --serving_;
  servingDone_.notify_all();
  return end;
}

bool BridgeServer::takeTurn() {
  util::MutexLock lock(turnMu_);
  turnFree_.wait(lock.Native(), [this]() REQUIRES(turnMu_) { return !accepting_ || stopping_; });
  if (stopping_) return false;
  accepting_ = true;
  return true;
}

void BridgeServer::endTurn() {
  {
    util::MutexLock lock(turnMu_);
    accepting_ = false;
  }
  turnFree_.notify_one();
}

std::optional<int> BridgeServer::acceptInto(net::Socket& conn) {
  for (;;) {
    auto got = listener_.Accept(std::chrono::hours(1));
    if (got) {
      conn = std::move(*got);
      // Without a slot: closed at once, unread and unanswered.
      if (auto slot = slots_.admit(conn, kRoomWait)) return slot;
      conn.Close();
      continue;
    }
    const net::SysError& err = got.error();
    if (err.cause == net::Cause::TimedOut) continue;
    if (err.cause == net::Cause::Closed) {
      util::MutexLock lock(servingMu_);
      if (ended_.empty()) ended_ = link::errText(err.text);
      return std::nullopt;
    }
    util::Warnf("serve", "accept failed: %s", link::errText(err.text).c_str());
    std::this_thread::sleep_for(options_.Times.AcceptPause);
  }
}

void BridgeServer::work() {
  // Where the system wakes one waiting thread per connection, every free
  // worker waits for one at once; elsewhere they take turns, so that a
  // connection wakes one worker rather than all.
  const bool turns = !net::AcceptWakesOneWaiter();
  for (;;) {
    if (turns ? !takeTurn() : stopping_.load()) return;
    net::Socket conn;
    std::optional<int> slot = acceptInto(conn);
    if (turns) endTurn();
    if (!slot) return;  // the listener was closed
    serveConnection(conn, *slot);
    conn.Close();
  }
}

void BridgeServer::serveConnection(net::Socket& conn, int slot) {
  bool whole = true;
  try {
    // Once a stop has begun, no new request is read.
    if (!stopping_) {
      if (auto req = readHTTPRequest(conn, options_.Times.HeadDeadline)) {
        slots_.headRead(slot);
        whole = handle(conn, *req);
      }
    }
  } catch (const std::exception& e) {
    // The worker lives on for the next connection.
    util::Warnf("serve", "a request could not be answered: %s", e.what());
    whole = false;
  }
  slots_.release(slot);
  // An answer cut short is reset, so that the system drops what the browser
  // never took instead of keeping it for a reader that may never come back.
  if (!whole) conn.Abort();
}

}  // namespace ombrel::bridge
