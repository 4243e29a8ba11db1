// A stand-in for the desktop services, for tests of the tray logic: it
// answers as it is told and records every action (not the plain queries) as
// one line, in order: "FirstRun", "WelcomeShown", "Open <target>",
// "OpenLoginSettings", "Reveal <file>", "Tell <title>|<text>",
// "Ask <title>|<text>", "Notify <title>|<text>", "SingleInstance",
// "SetLogin on", "SetLogin off", "RefreshLogin". It also counts how often
// the start-at-login state was read.
//
// Thread safety: every member may be called from any thread; the answers
// and the record are guarded by one mutex, and nothing is called with it held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <deque>
#include <vector>

#include "desktop/desktop.h"

namespace ombrel::test {

class FakeDesktop final : public desktop::Desktop {
 public:
  struct Answers {
    std::string exePath = "/opt/Ombrel Link/ombrel-link";
    std::string configDir = "/home/racer/.config/Ombrel Link";
    std::string logPath = "/home/racer/.cache/Ombrel Link/Ombrel Link.log";
    bool firstRun = false;  // until WelcomeShown
    bool ask = false;       // the answer to every question
    // How boxes reach the user: Tell's answer, and whether Ask can ask.
    desktop::Told told = desktop::Told::Box;
    bool canAsk = true;
    bool notificationArea = true;
    bool loginSwitchesBackOn = false;
    bool singleInstance = true;
    bool runningFromTemp = false;
    // Start at login as the fake keeps it: SetLogin changes it.
    bool loginEnabled = false;
    bool loginNeedsApproval = false;
    // What the password box answers, in order; once none is left, it is
    // cancelled (nullopt).
    std::deque<std::optional<std::string>> passwords;
    // Set to make the action fail with this message.
    std::optional<std::string> openError, revealError, setLoginError;
  };

  FakeDesktop() = default;
  explicit FakeDesktop(Answers answers) : answers_(std::move(answers)) {}

  // Changes the answers under the lock.
  void Change(const std::function<void(Answers&)>& change);
  Answers Current() const;

  // How many times LoginEnabled and LoginNeedsApproval were called.
  int LoginReads() const;

  // The actions so far, and those starting with `prefix`.
  std::vector<std::string> Calls() const;
  std::vector<std::string> Calls(std::string_view prefix) const;
  // Waits until an action starting with `prefix` has been recorded.
  bool WaitFor(std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  std::string ExePath() override;
  std::string ConfigDir() override;
  bool FirstRun() override;
  void WelcomeShown() override;
  std::string LogPath() override;
  desktop::Done Open(std::string_view target) override;
  void OpenLoginSettings() override;
  desktop::Done Reveal(std::string_view file) override;
  desktop::Told Tell(std::string_view title, std::string_view text) override;
  desktop::Answer Ask(std::string_view title, std::string_view text) override;
  // Recorded as "AskPassword <title>|<network>", never with the answer.
  std::optional<std::string> AskPassword(std::string_view title, std::string_view network) override;
  desktop::Done Notify(std::string_view title, std::string_view text) override;
  // Recorded as Notify; the Show action is kept for ClickNotification.
  desktop::Done NotifyShow(std::string_view title, std::string_view text, std::function<void()> show) override;
  // Clicks the last notification that had a Show action; false when none had.
  bool ClickNotification();
  bool NotificationArea() override;
  bool LoginSwitchesBackOn() override;
  bool SingleInstance() override;
  bool RunningFromTemp() override;
  bool LoginEnabled() override;
  bool LoginNeedsApproval() override;
  desktop::Done SetLogin(bool on) override;
  void RefreshLogin() override;

 private:
  void record(std::string call);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Answers answers_;                 // guarded by mu_
  std::vector<std::string> calls_;  // guarded by mu_
  int loginReads_ = 0;              // guarded by mu_
  std::function<void()> show_;      // guarded by mu_; the last notification's Show action
};

}  // namespace ombrel::test
