#include "bridge/slots.h"

namespace ombrel::link {

connectionSlots::connectionSlots(int capacity) : slots_(static_cast<std::size_t>(capacity)) {}

std::optional<int> connectionSlots::freeSlot() const {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].conn == nullptr) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::optional<int> connectionSlots::admit(net::Socket& conn, std::chrono::nanoseconds wait) {
  std::unique_lock lock(mu_);
  std::optional<int> at = freeSlot();
  if (!at) {
    slot* oldest = nullptr;
    for (slot& s : slots_) {
      if (s.headDone || s.cut) continue;
      if (oldest == nullptr || s.order < oldest->order) oldest = &s;
    }
    bool cutting = false;
    for (const slot& s : slots_) cutting = cutting || s.cut;
    if (oldest == nullptr && !cutting) return std::nullopt;  // every connection has its head
    if (oldest != nullptr) {
      oldest->cut = true;
      oldest->conn->Shutdown();
    }
    if (!freed_.wait_for(lock, wait, [this] { return used_ < static_cast<int>(slots_.size()); })) {
      return std::nullopt;
    }
    at = freeSlot();
  }
  slot& s = slots_[static_cast<std::size_t>(*at)];
  s = slot{&conn, ++admitted_, false, false};
  ++used_;
  return at;
}

void connectionSlots::headRead(int at) {
  std::lock_guard lock(mu_);
  slots_[static_cast<std::size_t>(at)].headDone = true;
}

void connectionSlots::release(int at) {
  {
    std::lock_guard lock(mu_);
    slots_[static_cast<std::size_t>(at)] = slot{};
    --used_;
  }
  freed_.notify_all();
}

void connectionSlots::shutDownReading() {
  std::lock_guard lock(mu_);
  for (slot& s : slots_) {
    if (s.conn != nullptr && !s.headDone) s.conn->Shutdown();
  }
}

void connectionSlots::shutDownAll() {
  std::lock_guard lock(mu_);
  for (slot& s : slots_) {
    if (s.conn != nullptr) s.conn->Shutdown();
  }
}

bool connectionSlots::waitEmpty(std::chrono::nanoseconds wait) {
  std::unique_lock lock(mu_);
  return freed_.wait_for(lock, wait, [this] { return used_ == 0; });
}

int connectionSlots::used() const {
  std::lock_guard lock(mu_);
  return used_;
}

}  // namespace ombrel::link
