// What the controller keeps of the computer's Wi-Fi beside its loop: the one
// thread that calls the Wi-Fi (wifiHand), so that a join that waits half a
// minute blocks neither the loop nor the jobs, and the last look as the
// bridge and the connection check read it (wifiBoard).
//
// Thread safety: a wifiHand is fed from any thread and runs its tasks one at
// a time, in order, on its own thread; no lock is held while one runs. A
// wifiBoard may be read and written from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/wifi.h"
#include "util/mutex.h"

namespace ombrel::app {

class wifiHand {
 public:
  wifiHand();
  // Ends after the task under way; the tasks still queued are dropped.
  ~wifiHand();
  wifiHand(const wifiHand&) = delete;
  wifiHand& operator=(const wifiHand&) = delete;

  // Queues `task`; returns at once.
  void run(std::function<void()> task);

 private:
  util::Mutex mu_;
  std::condition_variable ready_;  // notified under mu_
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mu_);
  bool stopped_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

class wifiBoard {
 public:
  void put(const WifiSight& sight);
  // What the bridge's "/status" tells; nullopt without Wi-Fi control.
  std::optional<bridge::WifiReport> report() const;
  // What the connection check's step 1 is told; nullopt without control.
  std::optional<diagnose::WifiSeen> seen() const;

 private:
  std::shared_ptr<const WifiSight> current() const;

  mutable util::Mutex mu_;
  std::shared_ptr<const WifiSight> sight_ GUARDED_BY(mu_);
};

}  // namespace ombrel::app
