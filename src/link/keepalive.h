// The logger's UDP keepalive: the datagram "aim-ka" sent about once a second
// while a device session runs, and the answers it draws (a MyChron 5S answers
// each one; a MyChron 5 never does, so silence alone is no failure). Also the
// one-shot probe that asks whether anything answers at all.
//
// Thread safety: a running keepalive has one thread of its own; start, stop,
// isRunning, isStalled, Replies and FirstReply may be called from any thread
// and synchronise through one mutex, never held across I/O. The clock is
// shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/clock.h"
#include "link/config.h"
#include "util/mutex.h"
#include "link/socket.h"

namespace ombrel::link {

// The six bytes "aim-ka", no terminator.
extern const std::vector<std::uint8_t> kKeepaliveDatagram;

class keepalive {
 public:
  // One datagram every `interval` on `clock`, which must outlive the
  // keepalive; answers are timed on it too. `heard` is when an earlier
  // keepalive of the same job last got an answer: this one starts from it, so
  // that a logger known to answer is judged stalled from the start when it
  // stays silent, and not only after this keepalive has heard it once.
  keepalive(std::string host, std::int64_t port, Duration interval, std::optional<util::Clock::TimePoint> heard,
            util::Clock& clock);
  // Stops the loop and waits for its thread (at most one receive slice).
  ~keepalive();
  keepalive(const keepalive&) = delete;
  keepalive& operator=(const keepalive&) = delete;

  // Starts the loop unless it already runs; returns at once. A stopped
  // keepalive is not started again.
  void start();
  // Marks it stopped and closes its socket, which wakes the loop; returns at
  // once without waiting for the loop to end.
  void stop();
  bool isRunning() const;
  // True when an answer has arrived (or was heard before, see the
  // constructor) and the latest is older than `limit`.
  bool isStalled(Duration limit) const;
  // When the latest answer arrived, or the one it started from; nullopt
  // when the logger has never answered.
  std::optional<util::Clock::TimePoint> LastReply() const;
  std::int64_t Replies() const;
  std::vector<std::uint8_t> FirstReply() const;

 private:
  void loop();

  const std::string host_;
  const std::int64_t port_;
  const Duration interval_;
  util::Clock& clock_;

  mutable util::Mutex mu_;
  bool running_ GUARDED_BY(mu_) = false;
  bool stopped_ GUARDED_BY(mu_) = false;                             // stop was called
  std::shared_ptr<udpSocket> socket_ GUARDED_BY(mu_);                // set once the loop opened it
  std::optional<util::Clock::TimePoint> lastReply_ GUARDED_BY(mu_);  // on clock_
  std::vector<std::uint8_t> firstReply_ GUARDED_BY(mu_);
  std::int64_t replies_ GUARDED_BY(mu_) = 0;
  bool sendFailed_ GUARDED_BY(mu_) = false;

  std::thread thread_;  // started once by start; joined by the destructor
};

struct probeResult {
  std::vector<std::uint8_t> bytes;  // the first answer
  Duration rtt{0};                  // from that try's send to the answer
  bool answered = false;
};

// Up to `tries` datagrams, each followed by a wait of up to `wait` for an
// answer; returns at the first answer. The socket is closed on every way out.
probeResult probeKeepalive(const std::string& host, std::int64_t port, int tries, Duration wait);

}  // namespace ombrel::link
