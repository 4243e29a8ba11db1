// This computer's addresses as a test sets them: a list that the code under
// test reads through Lister() and that the test may change meanwhile.
//
// Thread safety: Set and the lister may be called from any thread.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "link/interfaces.h"

namespace ombrel::test {

class fixedInterfaces {
 public:
  explicit fixedInterfaces(std::vector<link::localAddress> list = {}) : list_(std::move(list)) {}
  fixedInterfaces(const fixedInterfaces&) = delete;
  fixedInterfaces& operator=(const fixedInterfaces&) = delete;

  void Set(std::vector<link::localAddress> list) {
    std::lock_guard lock(mu_);
    list_ = std::move(list);
  }
  // A lister of the list as it is when called; it must not outlive this object.
  link::InterfaceLister Lister() {
    return [this] {
      std::lock_guard lock(mu_);
      return list_;
    };
  }

 private:
  std::mutex mu_;
  std::vector<link::localAddress> list_;  // guarded by mu_
};

}  // namespace ombrel::test
