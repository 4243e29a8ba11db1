#include "link/interface_cache.h"

#include <utility>

namespace ombrel::link {

InterfaceCache::InterfaceCache(util::Clock& clock, InterfaceLister lister, util::Clock::Duration maxAge)
    : clock_(clock), lister_(std::move(lister)), maxAge_(maxAge) {}

InterfaceCache::Addresses InterfaceCache::List() {
  util::MutexLock lock(mu_);
  for (;;) {
    if (list_ && clock_.Now() - at_ < maxAge_) return list_;
    if (!reading_) break;
    if (list_) return list_;  // another caller is reading: the last list serves meanwhile
    read_.wait(lock.Native());
  }
  reading_ = true;
  lock.Unlock();
  Addresses fresh;
  try {
    fresh = std::make_shared<const std::vector<localAddress>>(lister_ ? lister_() : localIPv4Addresses());
  } catch (...) {
    // Given back on every way out, so that waiting callers never wait for nothing.
    lock.Lock();
    endReading();
    throw;
  }
  lock.Lock();
  endReading();
  list_ = std::move(fresh);
  at_ = clock_.Now();
  return list_;
}

void InterfaceCache::endReading() {
  reading_ = false;
  read_.notify_all();
}

deviceNetworkMatch InterfaceCache::OnDeviceNetwork(std::string_view host) {
  Addresses list = List();
  return matchDeviceNetwork(host, *list);
}

}  // namespace ombrel::link
