/*
 * Simulates one computer's Wi-Fi as a view that joins and ways back rewrite, so a later Look shows
 * their effect. Each operation holds the mutex from its record line to its return; a test woken by
 * WaitFor therefore sees the finished change, not a half-made one. Scripted answers are consulted
 * before the default behaviour, and the defaults work on the first adapter only.
 */
#include "support/fake_wifi.h"

#include <utility>

namespace ombrel::test {

desktop::WifiNetwork wifiNetwork(std::string name, int signal, bool secured) {
  return desktop::WifiNetwork{std::move(name), signal, secured, "/wlan0"};
}

desktop::WifiView wifiView(std::optional<std::string> on, std::vector<desktop::WifiNetwork> inRange) {
  desktop::WifiView v;
  // The connection's id derives from the name: on "PitWifi" it is "/connection/PitWifi", and on no
  // network it is empty.
  v.Adapters.push_back(desktop::WifiAdapter{"/wlan0", "wlan0", on, on ? "/connection/" + *on : ""});
  v.InRange = std::move(inRange);
  return v;
}

FakeWifi::FakeWifi(Looked view) : view_(std::move(view)) {}

void FakeWifi::SetView(Looked view) {
  std::lock_guard lock(mu_);
  view_ = std::move(view);
}

FakeWifi::Looked FakeWifi::View() const {
  std::lock_guard lock(mu_);
  return view_;
}

void FakeWifi::ScriptJoins(std::vector<std::expected<desktop::WifiJoined, desktop::WifiFailure>> answers) {
  std::lock_guard lock(mu_);
  // Replaces answers left over from an earlier script; it does not add to them.
  joins_.assign(answers.begin(), answers.end());
}

void FakeWifi::ScriptBack(std::expected<bool, desktop::WifiFailure> answer) {
  std::lock_guard lock(mu_);
  back_ = std::move(answer);
}

std::vector<std::string> FakeWifi::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeWifi::Calls(std::string_view prefix) const {
  std::vector<std::string> out;
  // Calls() takes the lock and returns a copy, so this method must not lock mu_ itself.
  for (const std::string& c : Calls()) {
    if (c.starts_with(prefix)) out.push_back(c);
  }
  return out;
}

std::vector<std::optional<std::string>> FakeWifi::Passwords() const {
  std::lock_guard lock(mu_);
  return passwords_;
}

bool FakeWifi::WaitFor(std::string_view prefix, std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    std::size_t seen = 0;
    // Counts from the start of the record, so calls made before the wait count towards `n`.
    for (const std::string& c : calls_) seen += c.starts_with(prefix) ? 1 : 0;
    return seen >= n;
  });
}

void FakeWifi::record(std::string call) {
  calls_.push_back(std::move(call));
  changed_.notify_all();
}

std::expected<desktop::WifiView, desktop::WifiFailure> FakeWifi::Look() {
  std::lock_guard lock(mu_);
  record("Look");
  return view_;
}

std::expected<void, desktop::WifiFailure> FakeWifi::RequestScan() {
  std::lock_guard lock(mu_);
  record("RequestScan");
  // A view that holds a failure makes the scan fail with the same error.
  if (!view_) return std::unexpected(view_.error());
  return {};
}

std::expected<desktop::WifiJoined, desktop::WifiFailure> FakeWifi::Join(const desktop::WifiNetwork& network,
                                                                        const std::optional<std::string>& password,
                                                                        std::chrono::nanoseconds) {
  std::lock_guard lock(mu_);
  record("Join " + network.Name + (password ? " with a password" : " without a password"));
  // One element for each join, nullopt included, so the positions match the order of the "Join"
  // lines.
  passwords_.push_back(password);
  if (!joins_.empty()) {
    auto answer = std::move(joins_.front());
    joins_.pop_front();
    // A scripted failure leaves the adapter where it was; a scripted success uses up its turn and
    // goes on to the default join.
    if (!answer) return answer;
  }
  if (!view_ || view_->Adapters.empty()) {
    return std::unexpected(desktop::WifiFailure{desktop::WifiTrouble::NoAdapter, "No Wi-Fi adapter."});
  }
  desktop::WifiAdapter& a = view_->Adapters.front();
  // Built before the adapter is changed, since it keeps the old connection for Back. From
  // "PitWifi", Previous is "/connection/PitWifi" and PreviousName is "PitWifi".
  desktop::WifiJoined joined{a.Id, network.Name, "/connection/ombrel-" + network.Name, a.Connection,
                             a.Network.value_or("")};
  a.Network = network.Name;
  a.Connection = joined.Connection;
  return joined;
}

std::expected<bool, desktop::WifiFailure> FakeWifi::Back(const desktop::WifiJoined& joined) {
  std::lock_guard lock(mu_);
  record("Back " + joined.Network);
  if (back_) return *back_;
  if (!view_ || view_->Adapters.empty()) return false;
  desktop::WifiAdapter& a = view_->Adapters.front();
  // Goes back only if the adapter is still on that join's connection: after joining A and then B,
  // going back from A answers false and changes nothing.
  if (a.Connection != joined.Connection) return false;
  // An empty previous name means the adapter was on no network, so it returns to none.
  a.Network = joined.PreviousName.empty() ? std::nullopt : std::optional<std::string>(joined.PreviousName);
  a.Connection = joined.Previous;
  return true;
}

}  // namespace ombrel::test
