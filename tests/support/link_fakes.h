// What the device link's tests share: fakes (a byte source that plays a
// script of byte pieces, silences and errors; a fake logger on loopback; ports
// that refuse), and the test kit under the names those tests use, so that
// each opens with `using namespace test;`.
//
// Thread safety: used by one test thread.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "link/frame.h"
#include "support/manual_clock.h"
#include "support/refused_port.h"
#include "support/timing.h"

namespace ombrel::link::test {

class scriptedSource : public byteSource {
 public:
  struct step {
    std::vector<std::uint8_t> bytes;  // delivered, cut to the receive's size
    std::optional<wireError> error;   // returned instead of bytes
    int silentSlices = 0;             // runs the check this many times first
  };

  void Bytes(std::vector<std::uint8_t> b) { steps.push_back({std::move(b), std::nullopt, 0}); }
  void Error(wireError e) { steps.push_back({{}, std::move(e), 0}); }
  // Silence that runs the check `slices` times and then times out.
  void Silence(int slices) { steps.push_back({{}, errTimedOut(), slices}); }
  // Splits every later Bytes delivery into receives of at most n bytes.
  void MaxPiece(std::size_t n) { maxPiece = n; }

  std::expected<std::size_t, wireError> receive(std::span<std::uint8_t> into, Duration,
                                                const CheckFunc& check) override {
    ++receives;
    if (steps.empty()) return std::unexpected(errClosed());
    step& s = steps.front();
    if (s.error) {
      for (int i = 0; i < s.silentSlices; ++i) {
        ++checks;
        if (check) {
          if (auto e = check()) {
            steps.pop_front();
            return std::unexpected(*e);
          }
        }
      }
      wireError e = *s.error;
      steps.pop_front();
      return std::unexpected(e);
    }
    std::size_t n = std::min({into.size(), s.bytes.size(), maxPiece});
    std::memcpy(into.data(), s.bytes.data(), n);
    s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (s.bytes.empty()) steps.pop_front();
    return n;
  }

  std::deque<step> steps;
  std::size_t maxPiece = static_cast<std::size_t>(-1);
  int receives = 0;
  int checks = 0;
};

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace ombrel::link::test

// ---------------------------------------------------------------------------
// A scripted logger on 127.0.0.1 (ephemeral port): one connection at a time,
// each accepted connection served by the next script in order; connections
// beyond the scripts are closed at once.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "link/net.h"
#include "link/socket.h"

namespace ombrel::link::test {

class loggerPeer {
 public:
  loggerPeer(net::Socket s, const std::atomic<bool>& stopping)
      : sock_(std::move(s)), reader_(sock_), stopping_(stopping) {}

  // The next frame from the client, or nullopt (closed, time-out, or bad frame).
  std::optional<Frame> read(Duration timeout = std::chrono::seconds(5)) {
    CheckFunc check = [this]() -> std::optional<wireError> {
      if (stopping_.load()) return errClosed();
      return std::nullopt;
    };
    auto f = reader_.next(timeout, check);
    if (!f) return std::nullopt;
    return std::move(*f);
  }
  bool write(std::span<const std::uint8_t> b) { return !sock_.sendAll(b, std::chrono::seconds(5)); }
  // Stays silent for `d`, or until the fake logger stops.
  void hold(Duration d) {
    auto until = std::chrono::steady_clock::now() + d;
    while (!stopping_.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Reads the HELLO and answers it as a MyChron 5S; false when no HELLO came.
  bool greet(std::vector<std::uint8_t> reply = {0, 0, 0, 0, 0x06, 0x09, 0, 0}) {
    auto hello = read();
    if (!hello || hello->Tag != "STCP" || hello->Payload.size() != 8) return false;
    return write(EncodeFrame("STCP", reply));
  }

 private:
  tcpSocket sock_;
  frameReader reader_;
  const std::atomic<bool>& stopping_;
};

class fakeLogger {
 public:
  using script = std::function<void(loggerPeer&)>;

  explicit fakeLogger(std::vector<script> scripts) : scripts_(std::move(scripts)) {
    auto l = net::Socket::ListenTCP(net::kLoopback, 0, 4);
    if (!l) return;
    listener_ = std::move(*l);
    port_ = listener_.LocalPort();
    thread_ = std::thread([this] { run(); });
  }
  ~fakeLogger() {
    stopping_.store(true);
    listener_.Shutdown();
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  // A Config for this logger: loopback, short time-outs, a keepalive port
  // nobody answers on (`kaPort`), a retry delay of a few ms.
  Config config(std::uint16_t kaPort) const {
    Config c;
    c.DeviceHost = "127.0.0.1";
    c.TCPPort = port_;
    c.KeepalivePort = kaPort;
    c.FrameTimeout = std::chrono::milliseconds(600);
    c.ConnectTimeout = std::chrono::milliseconds(600);
    c.RetryDelay = std::chrono::milliseconds(5);
    c.Attempts = 1;
    c.KeepaliveInterval = std::chrono::milliseconds(50);
    c.KeepaliveStall = std::chrono::milliseconds(300);
    return c;
  }

 private:
  void run() {
    std::size_t next = 0;
    while (!stopping_.load()) {
      auto conn = listener_.Accept(std::chrono::milliseconds(50));
      if (!conn) continue;
      ++connections_;
      if (next < scripts_.size()) {
        loggerPeer peer(std::move(*conn), stopping_);
        scripts_[next++](peer);
      }
    }
  }

  std::vector<script> scripts_;
  net::Socket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A UDP port on loopback that nothing listens on.
inline std::uint16_t closedUdpPort() {
  auto s = net::Socket::BindUDP(net::kLoopback, 0);
  return s ? s->LocalPort() : 9;
}

// A header frame announcing `size` at payload offset 16.
inline std::vector<std::uint8_t> headerFrame(std::uint32_t size, std::size_t payloadSize = 64) {
  std::vector<std::uint8_t> p(payloadSize, 0);
  for (int i = 0; i < 4 && 16 + static_cast<std::size_t>(i) < p.size(); ++i) {
    p[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  return EncodeFrame("STNC", p);
}

// A data frame: the offset, then the piece.
inline std::vector<std::uint8_t> dataFrame(std::uint32_t offset, std::span<const std::uint8_t> piece) {
  std::vector<std::uint8_t> p(4 + piece.size());
  for (int i = 0; i < 4; ++i) p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(offset >> (8 * i));
  std::copy(piece.begin(), piece.end(), p.begin() + 4);
  return EncodeFrame("STCP", p);
}

// The offset an acknowledgement asks for, or -1 for anything else.
inline std::int64_t ackOffset(const std::optional<Frame>& f) {
  if (!f || f->Tag != "STCP" || f->Payload.size() != 4) return -1;
  return std::int64_t{f->Payload[0]} | std::int64_t{f->Payload[1]} << 8 | std::int64_t{f->Payload[2]} << 16 |
         std::int64_t{f->Payload[3]} << 24;
}

}  // namespace ombrel::link::test

namespace ombrel::link::test {

// What a scripted file server saw, shared with its script.
struct served {
  std::mutex mu;
  std::vector<std::string> paths;  // guarded by mu
  std::vector<std::int64_t> acks;  // guarded by mu

  std::vector<std::int64_t> Acks() {
    std::lock_guard lock(mu);
    return acks;
  }
  std::vector<std::string> Paths() {
    std::lock_guard lock(mu);
    return paths;
  }
};

// A connection that greets, takes one command, sends `headers`, then answers
// each acknowledgement with the next of `replies`, recording what it saw.
inline fakeLogger::script fileScript(std::shared_ptr<served> rec, std::vector<std::vector<std::uint8_t>> headers,
                                     std::vector<std::vector<std::uint8_t>> replies) {
  return [rec, headers, replies](loggerPeer& peer) {
    if (!peer.greet()) return;
    auto cmd = peer.read();
    if (!cmd || cmd->Payload.size() != 64) return;
    {
      std::lock_guard lock(rec->mu);
      rec->paths.emplace_back(reinterpret_cast<const char*>(cmd->Payload.data() + 32));
    }
    for (const auto& h : headers) peer.write(h);
    for (const auto& r : replies) {
      auto ack = peer.read(std::chrono::milliseconds(1500));
      if (!ack) return;
      {
        std::lock_guard lock(rec->mu);
        rec->acks.push_back(ackOffset(ack));
      }
      peer.write(r);
    }
    // Anything more is recorded until the client goes away.
    while (auto more = peer.read(std::chrono::milliseconds(300))) {
      std::lock_guard lock(rec->mu);
      rec->acks.push_back(ackOffset(more));
    }
  };
}

}  // namespace ombrel::link::test

namespace ombrel::link::test {

using ombrel::test::eventually;
using ombrel::test::ManualClock;
using ombrel::test::msSince;
using ombrel::test::RefusedPort;

}  // namespace ombrel::link::test
