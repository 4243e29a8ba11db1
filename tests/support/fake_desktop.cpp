/*
 * Plays the desktop for the code under test: actions append a line to a shared record and answer
 * from a set of answers that the test may change meanwhile. One mutex guards both, and a condition
 * variable wakes a test that waits for a line. An action such as Open records first and reads its
 * answer under a second lock, so the line is there even when the action then fails. Queries such
 * as the paths leave no line; the two start-at-login reads only raise a counter.
 */
#include "support/fake_desktop.h"

#include <utility>

#include "desktop/common.h"

namespace ombrel::test {

namespace {

// substr cuts the count to what is there, so a string shorter than the prefix compares unequal
// instead of failing. An empty prefix matches every string.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

desktop::Done result(const std::optional<std::string>& error) {
  if (error) return std::unexpected(util::Failure{*error});
  return {};
}

}  // namespace

// `change` runs with mu_ held and must not call this object's members, which would lock it again.
void FakeDesktop::Change(const std::function<void(Answers&)>& change) {
  std::lock_guard lock(mu_);
  change(answers_);
}

FakeDesktop::Answers FakeDesktop::Current() const {
  std::lock_guard lock(mu_);
  return answers_;
}

std::vector<std::string> FakeDesktop::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeDesktop::Calls(std::string_view prefix) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const std::string& c : calls_) {
    if (startsWith(c, prefix)) out.push_back(c);
  }
  return out;
}

// The record is checked before the first wait, so a call made earlier counts at once; false means
// the limit passed. The match is on the prefix alone: "Open" also finds "OpenLoginSettings", while
// "Open " with the space finds only opened targets.
bool FakeDesktop::WaitFor(std::string_view prefix, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    for (const std::string& c : calls_) {
      if (startsWith(c, prefix)) return true;
    }
    return false;
  });
}

// Takes mu_ itself, so callers must not hold it.
void FakeDesktop::record(std::string call) {
  {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  changed_.notify_all();
}

std::string FakeDesktop::ExePath() { return Current().exePath; }
std::string FakeDesktop::ConfigDir() { return Current().configDir; }
std::string FakeDesktop::LogPath() { return Current().logPath; }

bool FakeDesktop::FirstRun() {
  record("FirstRun");
  return Current().firstRun;
}

void FakeDesktop::WelcomeShown() {
  {
    std::lock_guard lock(mu_);
    answers_.firstRun = false;  // the marker is written, before anyone waiting sees the call
  }
  record("WelcomeShown");
}

desktop::Done FakeDesktop::Open(std::string_view target) {
  record("Open " + std::string(target));
  return result(Current().openError);
}

void FakeDesktop::OpenLoginSettings() { record("OpenLoginSettings"); }

desktop::Done FakeDesktop::Reveal(std::string_view file) {
  record("Reveal " + std::string(file));
  return result(Current().revealError);
}

desktop::Told FakeDesktop::Tell(std::string_view title, std::string_view text) {
  record("Tell " + std::string(title) + "|" + desktop::withoutNuls(text));
  return Current().told;
}

desktop::Answer FakeDesktop::Ask(std::string_view title, std::string_view text) {
  record("Ask " + std::string(title) + "|" + desktop::withoutNuls(text));
  // One copy, so that canAsk and ask come from the same moment.
  Answers a = Current();
  if (!a.canAsk) return desktop::Answer::NotAsked;
  return a.ask ? desktop::Answer::Yes : desktop::Answer::No;
}

std::optional<std::string> FakeDesktop::AskPassword(std::string_view title, std::string_view network) {
  record("AskPassword " + std::string(title) + "|" + std::string(network));
  std::lock_guard lock(mu_);
  // An empty list and a scripted nullopt both read as cancelled, but only the scripted one uses up
  // a turn.
  if (answers_.passwords.empty()) return std::nullopt;
  std::optional<std::string> answer = std::move(answers_.passwords.front());
  answers_.passwords.pop_front();
  return answer;
}

desktop::Done FakeDesktop::Notify(std::string_view title, std::string_view text) {
  record("Notify " + std::string(title) + "|" + desktop::withoutNuls(text));
  return {};
}

desktop::Done FakeDesktop::NotifyShow(std::string_view title, std::string_view text, std::function<void()> show) {
  {
    std::lock_guard lock(mu_);
    // Kept before the line is recorded, so a test that waited for "Notify" can click straight
    // away.
    show_ = std::move(show);
  }
  return Notify(title, text);
}

bool FakeDesktop::ClickNotification() {
  std::function<void()> show;
  {
    std::lock_guard lock(mu_);
    // Copied so that it runs without the lock and may call back into this object. It stays stored,
    // so a second click runs it again.
    show = show_;
  }
  if (!show) return false;
  show();
  return true;
}

bool FakeDesktop::NotificationArea() { return Current().notificationArea; }
bool FakeDesktop::LoginSwitchesBackOn() { return Current().loginSwitchesBackOn; }

int FakeDesktop::LoginReads() const {
  std::lock_guard lock(mu_);
  return loginReads_;
}

bool FakeDesktop::SingleInstance() {
  record("SingleInstance");
  return Current().singleInstance;
}

bool FakeDesktop::RunningFromTemp() { return Current().runningFromTemp; }
bool FakeDesktop::LoginEnabled() {
  std::lock_guard lock(mu_);
  ++loginReads_;
  return answers_.loginEnabled;
}

bool FakeDesktop::LoginNeedsApproval() {
  std::lock_guard lock(mu_);
  ++loginReads_;
  // Approval counts only while the entry is on: with loginEnabled false the answer is false,
  // whatever the other flag says.
  return answers_.loginEnabled && answers_.loginNeedsApproval;
}

desktop::Done FakeDesktop::SetLogin(bool on) {
  record(on ? "SetLogin on" : "SetLogin off");
  std::lock_guard lock(mu_);
  // A failing switch is already on record but leaves the login state as it was.
  if (answers_.setLoginError) return result(answers_.setLoginError);
  answers_.loginEnabled = on;
  // Off removes the entry; on switches it on again where the program may.
  if (!on || answers_.loginSwitchesBackOn) answers_.loginNeedsApproval = false;
  return {};
}

void FakeDesktop::RefreshLogin() { record("RefreshLogin"); }

}  // namespace ombrel::test
