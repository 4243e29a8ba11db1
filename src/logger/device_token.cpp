/*
 * Hands one token between threads: taken_ and closed_ change under mu_, and Give and Close then
 * wake threads blocked in Take.
 */
#include "logger/device_token.h"

namespace ombrel::logger {

bool DeviceToken::Take(std::chrono::nanoseconds wait) {
  util::MutexLock lock(mu_);
  ++waiting_;
  bool free = clock_.WaitUntil(lock.Native(), changed_, clock_.After(wait), {},
                               [this]() REQUIRES(mu_) { return closed_ || !taken_; });
  --waiting_;
  // Closing also satisfies the wait, so true alone does not mean the token was free: closed while
  // still taken gives free true, and Take refuses.
  if (!free || closed_) return false;
  taken_ = true;
  return true;
}

bool DeviceToken::TryTake() {
  util::MutexLock lock(mu_);
  if (taken_ || closed_) return false;
  taken_ = true;
  return true;
}

void DeviceToken::Give() {
  {
    util::MutexLock lock(mu_);
    taken_ = false;
  }
  changed_.notify_one();
}

void DeviceToken::Close() {
  {
    util::MutexLock lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool DeviceToken::Closed() const {
  util::MutexLock lock(mu_);
  return closed_;
}

int DeviceToken::Waiting() const {
  util::MutexLock lock(mu_);
  return waiting_;
}

}  // namespace ombrel::logger
