// InterfaceCache: this computer's IPv4 addresses, read from the system at
// most once every 2 s and shared by everyone who asks (every "/status"
// request, the sighting, the connection check). Reading the list is a dump of
// the kernel's tables that queues behind other dumps when requests overlap:
// far too slow to repeat for each request of a busy bridge.
//
// Thread safety: any thread. One caller reads the system's list while the
// others go on with the previous one, or wait for it when there is none yet.
// The lister is called without the lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <string_view>
#include <vector>

#include "util/clock.h"
#include "link/interfaces.h"
#include "util/mutex.h"

namespace ombrel::link {

// How long one reading of the list is used.
inline constexpr std::chrono::nanoseconds kInterfaceAge = std::chrono::seconds(2);

class InterfaceCache {
 public:
  using Addresses = std::shared_ptr<const std::vector<localAddress>>;

  // Ages are measured on `clock`, which must outlive the cache. `lister`
  // reads the system's list; empty means localIPv4Addresses.
  explicit InterfaceCache(util::Clock& clock, InterfaceLister lister = {},
                          util::Clock::Duration maxAge = kInterfaceAge);
  InterfaceCache(const InterfaceCache&) = delete;
  InterfaceCache& operator=(const InterfaceCache&) = delete;

  // The list, read afresh when the one held is `maxAge` old or older. Never null.
  Addresses List() EXCLUDES(mu_);
  // matchDeviceNetwork of `host` over List.
  deviceNetworkMatch OnDeviceNetwork(std::string_view host);

 private:
  // Ends this caller's reading and wakes those who wait for it.
  void endReading() REQUIRES(mu_);

  util::Clock& clock_;
  const InterfaceLister lister_;
  const util::Clock::Duration maxAge_;
  util::Mutex mu_;
  std::condition_variable read_;                 // signalled when a reading ends
  Addresses list_ GUARDED_BY(mu_);               // null before the first reading
  util::Clock::TimePoint at_ GUARDED_BY(mu_){};  // when list_ was read
  bool reading_ GUARDED_BY(mu_) = false;
};

}  // namespace ombrel::link
