// The bridge's listener: binding 127.0.0.1, and the workers that accept and
// serve the connections, with the cap on simultaneous connections, the room
// made for complete requests, and the stop.
#include <algorithm>
#include <array>
#include <exception>
#include <memory>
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
  // The acceptor's wake for connections handed back by workers. Without it
  // the acceptor alone takes connections.
  if (workersTake_) {
    if (auto wake = net::Socket::BindUDP(net::kLoopback, 0)) {
      if (auto sender = net::Socket::ConnectUDP(net::kLoopback, wake->LocalPort())) {
        wake_ = std::move(*wake);
        wakeSender_ = std::move(*sender);
      }
    }
    if (!wakeSender_.IsOpen()) util::Warnf("serve", "no wake on loopback for the acceptor: it alone takes connections");
  }
  util::Infof("serve", "listening on http://127.0.0.1:%d (%s only)", Port(), around_.Words.Machine.c_str());
  return std::nullopt;
}

namespace {

// The acceptor's longest wait when no head is under way: it wakes only for
// a connection, a head's bytes or the stop, so this is only a backstop.
constexpr auto kIdleWait = std::chrono::hours(24);

// How long a worker that took a connection waits for its head before it
// hands the connection to the acceptor: on loopback the head follows the
// connection within a moment.
constexpr auto kWorkerHeadWait = std::chrono::milliseconds(2);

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
  stopping_ = true;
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
  acceptLoop();
  std::vector<reading> late;
  {
    // Workers answer what is queued, then end; what they hand back from now
    // on they close themselves.
    util::MutexLock lock(poolMu_);
    poolClosed_ = true;
    late.swap(handedBack_);
    requestReady_.notify_all();
  }
  for (reading& r : late) {
    if (r.slot >= 0) slots_.release(r.slot);
    r.conn->Close();
  }
  {
    util::MutexLock lock(poolMu_);
    workerEnded_.wait(lock.Native(), [this]() REQUIRES(poolMu_) { return workers_ == 0; });
  }
  // Nothing of this bridge is touched once the count is down: Stop may return.
  util::MutexLock lock(servingMu_);
  util::Failure end{util::Sprintf("The bridge on 127.0.0.1:%d stopped listening (%s).", Port(), ended_.c_str())};
  --serving_;
  servingDone_.notify_all();
  return end;
}

void BridgeServer::acceptLoop() {
  std::vector<reading> heads;  // in the order they were admitted: the oldest first
  std::vector<net::Socket*> watched;
  std::array<bool, kMaxConnections + 2> ready{};
  const bool woken = wake_.IsOpen();
  const std::size_t first = woken ? 2 : 1;  // the listener, the wake, then the heads
  for (;;) {
    watched.assign(1, &listener_);
    if (woken) watched.push_back(&wake_);
    auto wait = std::chrono::duration_cast<Duration>(kIdleWait);
    const auto now = std::chrono::steady_clock::now();
    for (const reading& r : heads) {
      watched.push_back(r.conn.get());
      wait = std::min<Duration>(wait, std::max<Duration>(r.deadline - now, Duration::zero()));
    }
    ready.fill(false);
    auto woke = net::Socket::WaitReadable(watched, std::span(ready.data(), watched.size()), wait);
    if (!woke && woke.error().cause == net::Cause::Closed) {
      util::MutexLock lock(servingMu_);
      if (ended_.empty()) ended_ = link::errText(woke.error().text);
      break;
    }
    if (!woke && woke.error().cause != net::Cause::TimedOut) {
      util::Warnf("serve", "waiting for connections failed: %s", link::errText(woke.error().text).c_str());
      std::this_thread::sleep_for(options_.Times.AcceptPause);
    }
    // Heads that moved on, then those out of time: closed unanswered.
    std::vector<reading> kept;
    kept.reserve(heads.size());
    const auto after = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < heads.size(); ++i) {
      reading& r = heads[i];
      if (ready[i + first] && !readSome(r)) continue;
      if (after >= r.deadline) {
        slots_.release(r.slot);
        r.conn->Close();
        continue;
      }
      kept.push_back(std::move(r));
    }
    heads.swap(kept);
    if (woken && ready[1]) takeHandedBack(heads);
    if (ready[0]) admitWaiting(heads);
  }
  // The listener was closed: heads under way are dropped.
  for (reading& r : heads) {
    slots_.release(r.slot);
    r.conn->Close();
  }
}

void BridgeServer::admitWaiting(std::vector<reading>& heads) {
  for (;;) {
    auto got = listener_.Accept(Duration::zero());
    if (!got) {
      const net::SysError& err = got.error();
      if (err.cause != net::Cause::TimedOut && err.cause != net::Cause::Closed) {
        util::Warnf("serve", "accept failed: %s", link::errText(err.text).c_str());
      }
      return;
    }
    admitOne(std::make_unique<net::Socket>(std::move(*got)), heads);
  }
}

void BridgeServer::admitOne(std::unique_ptr<net::Socket> conn, std::vector<reading>& heads) {
  if (stopping_) return;  // closed at once, unread and unanswered
  // Every slot taken: the oldest connection still sending its head makes
  // room, so that a complete request is always served.
  if (slots_.used() >= kMaxConnections && !heads.empty()) {
    slots_.release(heads.front().slot);
    heads.front().conn->Close();
    heads.erase(heads.begin());
  }
  // Without a slot (every connection has its request): closed at once,
  // unread and unanswered.
  std::optional<int> slot = slots_.admit(*conn, Duration::zero());
  if (!slot) return;
  reading r{std::move(conn), *slot, {}, std::chrono::steady_clock::now() + options_.Times.HeadDeadline};
  // The head often arrives with the connection: read it at once.
  if (readSome(r)) heads.push_back(std::move(r));
}

void BridgeServer::takeHandedBack(std::vector<reading>& heads) {
  std::uint8_t buf[16];
  while (wake_.ReceiveFrom(buf, Duration::zero())) {
  }
  std::vector<reading> handed;
  {
    util::MutexLock lock(poolMu_);
    handed.swap(handedBack_);
  }
  for (reading& r : handed) {
    if (r.slot < 0) {
      admitOne(std::move(r.conn), heads);
      continue;
    }
    // In the order of admission, which the deadlines keep: the oldest first.
    auto at = std::upper_bound(heads.begin(), heads.end(), r.deadline,
                               [](auto deadline, const reading& h) { return deadline < h.deadline; });
    heads.insert(at, std::move(r));
  }
}

BridgeServer::headState BridgeServer::readHead(reading& r, Duration wait, std::optional<httpRequest>& req) {
  std::uint8_t buf[kHeadPiece];
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::max<Duration>(until - std::chrono::steady_clock::now(), Duration::zero());
    auto got = r.conn->Receive(buf, left);
    if (!got && got.error().cause == net::Cause::TimedOut) return headState::More;  // the rest is still to come
    bool done = !got || *got == 0;  // reset, shut down, or the peer closed
    if (!done) {
      switch (r.head.Add(std::span(buf, *got))) {
        case headCollector::step::More:
          continue;
        case headCollector::step::Done:
          req = parseRequest(r.head.Head());
          break;
        case headCollector::step::TooLong:
          break;
      }
    }
    if (!req) {
      slots_.release(r.slot);
      r.conn->Close();
      return headState::Gone;
    }
    slots_.headRead(r.slot);
    return headState::Complete;
  }
}

bool BridgeServer::readSome(reading& r) {
  std::optional<httpRequest> req;
  switch (readHead(r, Duration::zero(), req)) {
    case headState::More:
      return true;
    case headState::Complete:
      dispatch(request{std::move(r.conn), r.slot, std::move(*req)});
      return false;
    case headState::Gone:
      return false;
  }
  return false;
}

std::optional<BridgeServer::request> BridgeServer::takeWaiting() {
  if (stopping_ || !wakeSender_.IsOpen()) return std::nullopt;
  auto got = listener_.TryAccept();
  if (!got) return std::nullopt;
  reading r{std::make_unique<net::Socket>(std::move(*got)), -1, {}, {}};
  std::optional<int> slot = slots_.admitFree(*r.conn);
  if (!slot) {
    // Room is made, or the connection refused, by the acceptor.
    handBack(std::move(r));
    return std::nullopt;
  }
  r.slot = *slot;
  r.deadline = std::chrono::steady_clock::now() + options_.Times.HeadDeadline;
  std::optional<httpRequest> req;
  switch (readHead(r, kWorkerHeadWait, req)) {
    case headState::Complete:
      return request{std::move(r.conn), r.slot, std::move(*req)};
    case headState::More:
      handBack(std::move(r));  // a slow head costs the acceptor a socket, not a worker
      return std::nullopt;
    case headState::Gone:
      return std::nullopt;
  }
  return std::nullopt;
}

void BridgeServer::handBack(reading r) {
  bool ended = false;
  {
    util::MutexLock lock(poolMu_);
    ended = poolClosed_;
    if (!ended) handedBack_.push_back(std::move(r));
  }
  if (ended) {
    if (r.slot >= 0) slots_.release(r.slot);
    r.conn->Close();
    return;
  }
  const std::uint8_t one = 1;
  (void)wakeSender_.SendDatagram(std::span(&one, 1), Duration::zero());
}

void BridgeServer::dispatch(request req) {
  {
    util::MutexLock lock(poolMu_);
    queue_.push_back(std::make_unique<request>(std::move(req)));
    startWorkers();
  }
  // Notified once the lock is let go: the worker woken does not go back to
  // sleep on it at once.
  requestReady_.notify_one();
}

void BridgeServer::startWorkers() {
  const int more = workersToStart({static_cast<int>(queue_.size()), workers_, idle_, parked_}, workerCap_);
  for (int i = 0; i < more; ++i) {
    try {
      // Detached: the worker's last act is to count itself out under
      // poolMu_, and serve() waits for the count before anything goes.
      std::thread([this] { work(); }).detach();
      ++workers_;
    } catch (const std::system_error& e) {
      util::Warnf("serve", "could not start a worker (%d running): %s", workers_, e.what());
      return;
    }
  }
}

void BridgeServer::work() {
  util::MutexLock lock(poolMu_);
  for (;;) {
    if (queue_.empty() && !poolClosed_) {
      // Before sleeping, a connection already waiting: answered here, with
      // no hand-over between threads.
      lock.Unlock();
      std::optional<request> own = takeWaiting();
      const bool served = own.has_value();
      if (served) serveRequest(*own);
      own.reset();
      lock.Lock();
      if (served || !queue_.empty()) continue;
    }
    ++idle_;
    const auto until = around_.Clock.After(options_.Times.WorkerIdle);
    (void)around_.Clock.WaitUntil(lock.Native(), requestReady_, until, {},
                                  [this]() REQUIRES(poolMu_) { return poolClosed_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) break;  // idle for WorkerIdle, or the bridge has stopped
    std::unique_ptr<request> next = std::move(queue_.front());
    queue_.pop_front();
    lock.Unlock();
    serveRequest(*next);
    next.reset();
    lock.Lock();
  }
  --workers_;
  workerEnded_.notify_all();
}

void BridgeServer::serveRequest(request& r) {
  net::Socket& conn = *r.conn;
  const routeDecision d = route(r.req, Port());
  // A request for the logger may wait for it long: meanwhile it leaves its
  // place among the workers to others.
  const bool forLogger = d.what == routeDecision::action::Sessions || d.what == routeDecision::action::Session;
  if (forLogger) {
    util::MutexLock lock(poolMu_);
    ++parked_;
    startWorkers();
  }
  bool whole = true;
  try {
    whole = answer(conn, d);
  } catch (const std::exception& e) {
    // The worker lives on for the next request.
    util::Warnf("serve", "a request could not be answered: %s", e.what());
    whole = false;
  }
  if (forLogger) {
    util::MutexLock lock(poolMu_);
    --parked_;
  }
  slots_.release(r.slot);
  // An answer cut short is reset, so that the system drops what the browser
  // never took instead of keeping it for a reader that may never come back.
  if (!whole) {
    conn.Abort();
  } else {
    conn.Close();
  }
}

}  // namespace ombrel::bridge
