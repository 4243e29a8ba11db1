#include "link/keepalive.h"

#include <algorithm>

#include "util/log.h"
#include "util/text.h"

namespace ombrel::link {

const std::vector<std::uint8_t> kKeepaliveDatagram = {'a', 'i', 'm', '-', 'k', 'a'};

keepalive::keepalive(std::string host, std::int64_t port, Duration interval,
                     std::optional<util::Clock::TimePoint> heard, util::Clock& clock)
    : host_(std::move(host)), port_(port), interval_(interval), clock_(clock), lastReply_(heard) {}

// The order matters: joining before the stop would wait on a loop that has no reason to end, and
// destroying a joinable std::thread terminates the program.
keepalive::~keepalive() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void keepalive::start() {
  util::MutexLock lock(mu_);
  if (running_ || stopped_ || thread_.joinable()) return;
  running_ = true;
  thread_ = std::thread([this] { loop(); });
}

void keepalive::stop() {
  std::shared_ptr<udpSocket> socket;
  {
    util::MutexLock lock(mu_);
    running_ = false;
    stopped_ = true;
    socket = std::move(socket_);
  }
  // Closed outside the lock: it wakes the loop out of its receive.
  if (socket) socket->close();
}

bool keepalive::isRunning() const {
  util::MutexLock lock(mu_);
  return running_;
}

bool keepalive::isStalled(Duration limit) const {
  util::MutexLock lock(mu_);
  return lastReply_ && clock_.Now() - *lastReply_ > limit;
}

std::optional<util::Clock::TimePoint> keepalive::LastReply() const {
  util::MutexLock lock(mu_);
  return lastReply_;
}

std::int64_t keepalive::Replies() const {
  util::MutexLock lock(mu_);
  return replies_;
}

std::vector<std::uint8_t> keepalive::FirstReply() const {
  util::MutexLock lock(mu_);
  return firstReply_;
}

void keepalive::loop() {
  auto opened = dialUDP(host_, port_);
  if (!opened) {
    util::Warnf("keepalive", "could not open a UDP socket to %s:%lld", host_.c_str(), static_cast<long long>(port_));
    return;
  }
  auto socket = std::make_shared<udpSocket>(std::move(*opened));
  {
    util::MutexLock lock(mu_);
    if (!running_) {
      socket->close();
      return;
    }
    socket_ = socket;
  }
  util::Debugf("keepalive", "started, aim-ka to %s:%lld every %.1fs", host_.c_str(), static_cast<long long>(port_),
               std::chrono::duration<double>(interval_).count());
  while (isRunning()) {
    // The next datagram is due one interval after this one is sent. Taken
    // before the send: a clock that moves on while the send runs (a test's
    // manual clock, moved once the datagram has arrived) is not missed.
    const auto due = clock_.After(interval_);
    if (auto err = socket->send(kKeepaliveDatagram)) {
      bool first;
      {
        util::MutexLock lock(mu_);
        first = !sendFailed_;
        sendFailed_ = true;
      }
      if (first) util::Debugf("keepalive", "send failed: %s", errText(err->text).c_str());
    }
    while (isRunning()) {
      auto now = clock_.Now();
      if (now >= due) break;
      // The socket's wait is real time: at most one interval at a time, so
      // that a clock that runs differently is looked at again.
      auto answer = socket->receive(std::min<Duration>(due - now, interval_));
      if (!answer) continue;
      bool first = false;
      {
        util::MutexLock lock(mu_);
        lastReply_ = clock_.Now();
        ++replies_;
        if (firstReply_.empty()) {
          firstReply_ = *answer;
          first = true;
        }
      }
      if (first) {
        util::Debugf("keepalive", "first reply: %lld B, %s", static_cast<long long>(answer->size()),
                     util::Hex(*answer, 8).c_str());
      }
    }
  }
  socket->close();
  util::Debugf("keepalive", "stopped");
}

probeResult probeKeepalive(const std::string& host, std::int64_t port, int tries, Duration wait) {
  auto opened = dialUDP(host, port);
  if (!opened) return {};
  udpSocket& socket = *opened;
  for (int i = 0; i < tries; ++i) {
    auto sent = util::RealClock().Now();
    (void)socket.send(kKeepaliveDatagram);  // an unsent probe simply draws no answer
    if (auto answer = socket.receive(wait)) {
      return {std::move(*answer), util::RealClock().Now() - sent, true};
    }
  }
  return {};
}

}  // namespace ombrel::link
