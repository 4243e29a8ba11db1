// A controller in front of the logger simulator that saves into a fresh
// folder of the test's own (named after the test), with the results of its
// automatic saves kept, for the automatic save's and the Wi-Fi round's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/controller_fixture.h"
#include "support/files.h"
#include "support/logger.h"
#include "util/path.h"

namespace ombrel::test {

class savingControllerFixture : public controllerFixture {
 protected:
  // `prefix` names the scratch folders of this fixture's tests.
  explicit savingControllerFixture(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    folder_ = scratch(prefix_ + ::testing::UnitTest::GetInstance()->current_test_info()->name()) / "MyChron";
  }
  void TearDown() override {
    controllerFixture::TearDown();
    if (sim_) sim_->Stop();
  }

  // Options for a controller that reaches the simulator (started first, as
  // sim_) and saves into folder_.
  app::ControllerOptions savingOptions() {
    using namespace std::chrono_literals;
    app::ControllerOptions c = options();
    c.Config = clientConfig(*sim_, {.frame = 2000ms, .connect = 1000ms, .attempts = 1, .keepaliveStall = 2000ms});
    c.Config.Overridden = true;
    c.AutoSaveFolder = folder_.string();
    return c;
  }
  // Builds the controller with `c`, keeping what its automatic saves report.
  void build(app::ControllerOptions c) {
    controller_ = app::NewController(around_, std::move(c));
    controller_->OnAutoSaved = [this](const app::SaveResult& r) {
      std::lock_guard lock(mu_);
      results_.push_back(r);
    };
  }

  std::vector<app::SaveResult> results() const {
    std::lock_guard lock(mu_);
    return results_;
  }
  std::string path(const std::string& name) const { return util::JoinPath(folder_.string(), name); }

  std::filesystem::path folder_;
  std::unique_ptr<sim::Simulator> sim_;
  mutable std::mutex mu_;
  std::vector<app::SaveResult> results_;  // guarded by mu_

 private:
  const std::string prefix_;
};

}  // namespace ombrel::test
