/*
 * Runs queued Wi-Fi tasks in order on one thread and keeps the last sight for other threads to
 * read. Each look is published as a new immutable object, so a reader's pointer stays valid while
 * put replaces it.
 */
#include "app/wifi_hand.h"

#include <utility>

namespace ombrel::app {

wifiHand::wifiHand() {
  thread_ = std::thread([this] {
    for (;;) {
      std::function<void()> task;
      {
        util::MutexLock lock(mu_);
        ready_.wait(lock.Native(), [&]() REQUIRES(mu_) { return stopped_ || !tasks_.empty(); });
        // Checked before the queue, so a stop wins over waiting tasks.
        if (stopped_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs outside the lock's scope, so a long task does not block run.
      task();
    }
  });
}

wifiHand::~wifiHand() {
  {
    util::MutexLock lock(mu_);
    stopped_ = true;
    ready_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void wifiHand::run(std::function<void()> task) {
  util::MutexLock lock(mu_);
  if (stopped_) return;
  tasks_.push_back(std::move(task));
  ready_.notify_all();
}

void wifiBoard::put(const WifiSight& sight) {
  // Copied before locking; the lock covers only the pointer swap.
  auto fresh = std::make_shared<const WifiSight>(sight);
  util::MutexLock lock(mu_);
  sight_ = std::move(fresh);
}

std::shared_ptr<const WifiSight> wifiBoard::current() const {
  util::MutexLock lock(mu_);
  return sight_;
}

std::optional<bridge::WifiReport> wifiBoard::report() const {
  std::shared_ptr<const WifiSight> s = current();
  return s ? ReportOf(*s) : std::nullopt;
}

std::optional<diagnose::WifiSeen> wifiBoard::seen() const {
  std::shared_ptr<const WifiSight> s = current();
  return s ? SeenOf(*s) : std::nullopt;
}

}  // namespace ombrel::app
