// The bridge's listener: binding 127.0.0.1, the accept loop with its cap on
// simultaneous connections, and one task per connection.
#include <system_error>
#include <thread>

#include "bridge/bridge.h"
#include "link/log.h"
#include "link/socket.h"
#include "link/text.h"

namespace ombrel::link {

// The socket seam classifies the numbers: 10048 (WSAEADDRINUSE) or EADDRINUSE,
// and 10013 (WSAEACCES, an excluded port range on Windows) or EACCES.
bool IsAddrInUse(const net::SysError& err) { return err.cause == net::Cause::AddressInUse; }

bool IsPortReserved(const net::SysError& err) { return err.cause == net::Cause::AccessDenied; }

ListenError listenFailure(const net::SysError& err, int port, const Words& words) {
  if (IsAddrInUse(err)) {
    return ListenError{true, Sprintf("Port %d is already in use. Another copy of Ombrel Link (%s, or %s) is "
                                     "probably running already; use that one, or quit it first.",
                                     port, words.App.c_str(), words.Serve.c_str())};
  }
  if (IsPortReserved(err)) {
    // The words hold a sentence, not a format: its one "%d" is filled by hand.
    std::string text = words.PortRefused;
    if (auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(port));
    return ListenError{false, std::move(text)};
  }
  return ListenError{false, Sprintf("Could not listen on 127.0.0.1:%d: %s", port, errText(err.text).c_str())};
}

std::optional<ListenError> BridgeServer::listen() {
  const int port = options_.Port;
  if (port < 0 || port > 65535) {
    return ListenError{false, Sprintf("Could not listen on 127.0.0.1:%d: not a port number", port)};
  }
  auto sock = net::Socket::ListenTCP(net::kLoopback, static_cast<std::uint16_t>(port), 64);
  if (!sock) return listenFailure(sock.error(), port, options_.Wording);
  listener_ = std::move(*sock);
  if (port == 0) port_ = listener_.LocalPort();
  Infof("serve", "listening on http://127.0.0.1:%d (%s only)", Port(), options_.Wording.Machine.c_str());
  return std::nullopt;
}

std::optional<ListenError> BridgeServer::Run() {
  if (auto err = listen()) return err;
  return serve();
}

std::optional<ListenError> BridgeServer::Start() {
  if (auto err = listen()) return err;
  acceptThread_ = std::thread([this] { (void)serve(); });  // ends only when Stop closes the listener
  return std::nullopt;
}

void BridgeServer::Stop() {
  listener_.Shutdown();
  if (acceptThread_.joinable()) acceptThread_.join();
  std::unique_lock lock(drainMu_);
  drained_.wait(lock, [this] { return open_.load() == 0; });
}

std::optional<ListenError> BridgeServer::serve() {
  for (;;) {
    auto conn = listener_.Accept(std::chrono::hours(1));
    if (!conn) {
      const net::SysError& err = conn.error();
      if (err.cause == net::Cause::TimedOut) continue;
      if (err.cause == net::Cause::Closed) {
        return ListenError{false, Sprintf("The bridge on 127.0.0.1:%d stopped listening (%s).", Port(),
                                          errText(err.text).c_str())};
      }
      Warnf("serve", "accept failed: %s", errText(err.text).c_str());
      std::this_thread::sleep_for(options_.Times.AcceptPause);
      continue;
    }
    if (open_.fetch_add(1) + 1 > kMaxConnections) {
      // Closed at once, unread and unanswered.
      conn->Close();
      std::lock_guard lock(drainMu_);
      open_.fetch_sub(1);
      drained_.notify_all();
      continue;
    }
    try {
      std::thread([this, c = std::move(*conn)]() mutable { connection(std::move(c)); }).detach();
    } catch (const std::system_error& e) {
      // No thread to be had: the connection (closed with the lambda) goes unanswered.
      Warnf("serve", "accept failed: %s", e.what());
      std::lock_guard lock(drainMu_);
      open_.fetch_sub(1);
      drained_.notify_all();
    }
  }
}

void BridgeServer::connection(net::Socket conn) {
  if (auto req = readHTTPRequest(conn, options_.Times.HeadDeadline)) handle(conn, *req);
  conn.Close();
  // Notified under the lock: Stop may destroy the bridge as soon as it sees 0.
  std::lock_guard lock(drainMu_);
  open_.fetch_sub(1);
  drained_.notify_all();
}

}  // namespace ombrel::link
