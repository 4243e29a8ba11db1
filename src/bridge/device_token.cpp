#include "bridge/device_token.h"

namespace ombrel::link {

bool DeviceToken::Take(std::chrono::nanoseconds wait) {
  std::unique_lock lock(mu_);
  if (!clock_.WaitUntil(lock, freed_, clock_.After(wait), {}, [this] { return !taken_; })) return false;
  taken_ = true;
  return true;
}

bool DeviceToken::TryTake() {
  std::lock_guard lock(mu_);
  if (taken_) return false;
  taken_ = true;
  return true;
}

void DeviceToken::Give() {
  {
    std::lock_guard lock(mu_);
    taken_ = false;
  }
  freed_.notify_one();
}

}  // namespace ombrel::link
