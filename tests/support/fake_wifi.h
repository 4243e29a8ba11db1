// A stand-in for the computer's Wi-Fi: Look answers the view the test sets
// (or the failure), Join and Back answer what the test scripted, or by
// default succeed and move the first adapter onto the network joined and
// back again, so that the next look shows it. Every call is recorded, never
// a password: "Look", "RequestScan", "Join AiM-MYC5-1234 with a password",
// "Join AiM-MYC5-1234 without a password", "Back AiM-MYC5-1234".
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wifi.h"

namespace ombrel::test {

// A MyChron network (or any other) in range of the adapter "wlan0".
desktop::WifiNetwork wifiNetwork(std::string name, int signal = 82, bool secured = false);
// The view of one adapter "wlan0", on `on` (nullopt: on none), with
// `inRange` listed.
desktop::WifiView wifiView(std::optional<std::string> on, std::vector<desktop::WifiNetwork> inRange);

class FakeWifi final : public desktop::Wifi {
 public:
  using Looked = std::expected<desktop::WifiView, desktop::WifiFailure>;

  explicit FakeWifi(Looked view = wifiView("PitWifi", {}));

  // What Look answers from now on.
  void SetView(Looked view);
  Looked View() const;
  // The answers of the next joins, in order; once none is left, a join succeeds.
  void ScriptJoins(std::vector<std::expected<desktop::WifiJoined, desktop::WifiFailure>> answers);
  // The answer of every way back from now on; unset, it succeeds.
  void ScriptBack(std::expected<bool, desktop::WifiFailure> answer);

  std::vector<std::string> Calls() const;
  std::vector<std::string> Calls(std::string_view prefix) const;
  // The passwords that joins were given, in order (for the test's eyes only).
  std::vector<std::optional<std::string>> Passwords() const;
  // Waits until `n` calls starting with `prefix` have been made.
  bool WaitFor(std::string_view prefix, std::size_t n = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  std::expected<desktop::WifiView, desktop::WifiFailure> Look() override;
  std::expected<void, desktop::WifiFailure> RequestScan() override;
  std::expected<desktop::WifiJoined, desktop::WifiFailure> Join(const desktop::WifiNetwork& network,
                                                                const std::optional<std::string>& password,
                                                                std::chrono::nanoseconds wait) override;
  std::expected<bool, desktop::WifiFailure> Back(const desktop::WifiJoined& joined) override;

 private:
  void record(std::string call);  // with mu_ held

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Looked view_;                                                                 // guarded by mu_
  std::deque<std::expected<desktop::WifiJoined, desktop::WifiFailure>> joins_;  // guarded by mu_
  std::optional<std::expected<bool, desktop::WifiFailure>> back_;               // guarded by mu_
  std::vector<std::string> calls_;                                              // guarded by mu_
  std::vector<std::optional<std::string>> passwords_;                           // guarded by mu_
};

}  // namespace ombrel::test
