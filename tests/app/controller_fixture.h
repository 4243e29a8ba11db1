// A controller on a clock moved by hand, with its looks for the logger
// answered by the test, for the controller's and the jobs' tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/controller.h"
#include "logger/sighting.h"
#include "support/manual_clock.h"
#include "support/timing.h"
#include "support/surroundings.h"

namespace ombrel::test {

inline logger::DeviceSighting foundSighting(std::optional<std::string> thisMac = std::nullopt) {
  bool on = thisMac.has_value();
  return logger::NewSighting("127.0.0.1", "answering", on, std::move(thisMac), std::nullopt);
}
inline logger::DeviceSighting silentSighting(std::string thisMac) {
  return logger::NewSighting("127.0.0.1", "silent", true, std::move(thisMac), false);
}
inline logger::DeviceSighting offNetworkSighting() {
  return logger::NewSighting("127.0.0.1", "not-checked", false, std::nullopt, std::nullopt);
}

// Looks for the logger that the test answers. Each look records the clock's
// time when it began and waits for its answer, unless an answer for every
// look has been set (answerAll).
class fakeLooks {
 public:
  explicit fakeLooks(util::Clock& clock) : clock_(clock) {}

  logger::DeviceSighting look(link::Duration maxAge) {
    std::unique_lock lock(mu_);
    began_.push_back(clock_.Now());
    ages_.push_back(maxAge);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !answers_.empty() || always_ || released_; });
    if (!answers_.empty()) {
      logger::DeviceSighting s = std::move(answers_.front());
      answers_.pop_front();
      return s;
    }
    return always_ ? *always_ : logger::DeviceSighting{};
  }

  // Answers the look in progress, or the next one.
  void answer(logger::DeviceSighting s) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(s));
    changed_.notify_all();
  }
  // Every look from now on gets `s` at once.
  void answerAll(logger::DeviceSighting s) {
    std::lock_guard lock(mu_);
    always_ = std::move(s);
    changed_.notify_all();
  }
  // Lets any waiting look end (the fixture's end).
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  // Forgets every look and answer, for a new controller.
  void clear() {
    std::lock_guard lock(mu_);
    began_.clear();
    ages_.clear();
    answers_.clear();
    always_.reset();
    released_ = false;
  }

  // True once `n` looks have begun (within a few seconds of real time).
  bool waitBegun(std::size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return began_.size() >= n; });
  }
  std::size_t begun() const {
    std::lock_guard lock(mu_);
    return began_.size();
  }
  util::Clock::TimePoint beganAt(std::size_t i) const {
    std::lock_guard lock(mu_);
    return began_.at(i);
  }
  link::Duration ageAt(std::size_t i) const {
    std::lock_guard lock(mu_);
    return ages_.at(i);
  }

 private:
  util::Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<util::Clock::TimePoint> began_;
  std::vector<link::Duration> ages_;
  std::deque<logger::DeviceSighting> answers_;
  std::optional<logger::DeviceSighting> always_;
  bool released_ = false;
};

class controllerFixture : public ::testing::Test {
 protected:
  // Also ends a case of a table, so that the next one starts afresh.
  void TearDown() override {
    looks_.release();
    controller_.reset();
    onState_ = nullptr;
    looks_.clear();
    std::lock_guard lock(statesMu_);
    states_.clear();
  }

  // Options for a controller on this fixture's looks, with a
  // logger configuration that reaches nothing on loopback.
  app::ControllerOptions options() {
    app::ControllerOptions o;
    o.Config.DeviceHost = "127.0.0.1";
    o.Config.TCPPort = 9;
    o.Config.KeepalivePort = 9;
    o.Config.Overridden = true;
    o.LoggerTimes.ProbeWait = std::chrono::milliseconds(50);
    o.Look = [this](link::Duration age) { return looks_.look(age); };
    return o;
  }

  // Builds and starts the controller; OnState calls are counted and kept.
  void start(app::ControllerOptions o) {
    controller_ = app::NewController(around_, std::move(o));
    controller_->OnState = [this](const app::State& s) {
      {
        std::lock_guard lock(statesMu_);
        states_.push_back(s);
      }
      if (onState_) onState_(s);
    };
    controller_->Start();
  }

  // Ends the controller when it goes out of scope: declared after the
  // locals that onState_ captures, it ends the controller before them on
  // every way out of the test.
  struct endsFirst {
    controllerFixture& f;
    ~endsFirst() { f.TearDown(); }
  };
  endsFirst endBeforeLocals() { return endsFirst{*this}; }

  std::vector<app::State> states() const {
    std::lock_guard lock(statesMu_);
    return states_;
  }

  // Answers the look in progress and returns once the controller has taken
  // it in (the loop too, when it changes something).
  void answer(logger::DeviceSighting s) {
    const std::int64_t before = controller_->Looks();
    looks_.answer(std::move(s));
    ASSERT_TRUE(eventually([&] { return controller_->Looks() > before; }));
    controller_->Flush();
  }

  // Moves the clock on and returns once the loop has seen the new time.
  void advance(link::Duration d) {
    clock_.Advance(d);
    controller_->Flush();
  }

  ManualClock clock_;
  // The tray-application form's words of this platform, on the manual clock.
  link::Surroundings around_ = test::around(clock_, {}, link::WordsFor(link::kPlatformKey, true));
  fakeLooks looks_{clock_};
  std::function<void(const app::State&)> onState_;  // also called, on the loop thread
  mutable std::mutex statesMu_;
  std::vector<app::State> states_;
  std::shared_ptr<app::Controller> controller_;
};

}  // namespace ombrel::test
