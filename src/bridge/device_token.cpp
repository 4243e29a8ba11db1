/*
 * Guards a single flag with a mutex: Take waits for it up to a deadline, TryTake does not wait,
 * and Give wakes one waiter. Close wakes them all and makes later takes fail.
 */
#include "bridge/device_token.h"

namespace ombrel::bridge {

bool DeviceToken::Take(std::chrono::nanoseconds wait) {
  std::unique_lock lock(mu_);
  ++waiting_;
  bool free = clock_.WaitUntil(lock, changed_, clock_.After(wait), {}, [this] { return closed_ || !taken_; });
  --waiting_;
  // Closing also ends the wait, so even a free token is refused then.
  if (!free || closed_) return false;
  taken_ = true;
  return true;
}

bool DeviceToken::TryTake() {
  std::lock_guard lock(mu_);
  if (taken_ || closed_) return false;
  taken_ = true;
  return true;
}

void DeviceToken::Give() {
  {
    std::lock_guard lock(mu_);
    taken_ = false;
  }
  changed_.notify_one();
}

void DeviceToken::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool DeviceToken::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

int DeviceToken::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace ombrel::bridge
