#include "link/interface_cache.h"

#include <utility>

namespace ombrel::link {

InterfaceCache::InterfaceCache(Clock& clock, InterfaceLister lister, Clock::Duration maxAge)
    : clock_(clock), lister_(std::move(lister)), maxAge_(maxAge) {}

InterfaceCache::Addresses InterfaceCache::List() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (list_ && clock_.Now() - at_ < maxAge_) return list_;
    if (!reading_) break;
    if (list_) return list_;  // another caller is reading: the last list serves meanwhile
    read_.wait(lock);
  }
  reading_ = true;
  lock.unlock();
  // Given back on every way out, so that waiting callers never wait for nothing.
  struct endReading {
    InterfaceCache& cache;
    std::unique_lock<std::mutex>& lock;
    ~endReading() {
      if (!lock.owns_lock()) lock.lock();
      cache.reading_ = false;
      cache.read_.notify_all();
    }
  } end{*this, lock};
  auto fresh = std::make_shared<const std::vector<localAddress>>(lister_ ? lister_() : localIPv4Addresses());
  lock.lock();
  list_ = std::move(fresh);
  at_ = clock_.Now();
  return list_;
}

deviceNetworkMatch InterfaceCache::OnDeviceNetwork(std::string_view host) {
  Addresses list = List();
  return matchDeviceNetwork(host, *list);
}

}  // namespace ombrel::link
