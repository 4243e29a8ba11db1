// Running operations with the logger held. The sighting is in sighting.cpp.
#include "logger/logger_access.h"

#include <algorithm>
#include <utility>

namespace ombrel::logger {

std::string OpError::Text() const {
  if (const link::DeviceError* d = Device()) return d->Message;
  return std::get<std::string>(What);
}

LoggerAccess::LoggerAccess(const link::Surroundings& around, LoggerOptions options)
    : options_(std::move(options)),
      around_(around),
      sessionAround_(link::WithClock(around, util::RealClock())),
      device_(around.Clock),
      state_(options_.OnChange) {}

std::shared_ptr<LoggerAccess> NewLoggerAccess(const link::Surroundings& around, LoggerOptions options) {
  return std::make_shared<LoggerAccess>(around, std::move(options));
}

void LoggerAccess::Close() {
  device_.Close();       // waiting callers give up now (the bridge answers them busy)
  state_.StopCurrent();  // the running device session, if any, stops
}

LoggerResult LoggerAccess::WithLogger(link::Duration wait, const LoggerOp& op) {
  if (!device_.Take(wait)) return {};
  // Run on every way out, exceptions included, in this order: the session is
  // finished, the state shows idle again, then the token is given back.
  struct giveBack {
    DeviceToken& token;
    ~giveBack() { token.Give(); }
  } token{device_};
  std::shared_ptr<link::MyChron> session = link::NewMyChron(options_.Config, sessionAround_);
  state_.Begin(session);
  struct endSession {
    LoggerAccess& access;
    link::MyChron& session;
    ~endSession() {
      session.Finish();
      if (std::optional<util::Clock::TimePoint> heard = session.LastHeard()) {
        util::MutexLock lock(access.mu_);
        access.heard_ = std::max(access.heard_.value_or(*heard), *heard);
      }
      access.state_.End();
    }
  } end{*this, *session};
  // A Close that came after the token was taken may have missed the session.
  if (device_.Closed()) session->Cancel();
  std::optional<OpError> err = op(*session);
  // A logger that could not be reached now is no longer taken as greeted:
  // the next sighting greets it afresh.
  const link::DeviceError* failed = err ? err->Device() : nullptr;
  if (failed && failed->LostLink()) {
    util::MutexLock lock(mu_);
    greeting_.reset();
  }
  return {true, std::move(err)};
}

std::expected<std::vector<std::uint8_t>, link::DeviceError> LoggerAccess::Download(
    link::MyChron& session, const link::SessionInfo& info, const std::function<void()>& eachPiece) {
  const std::string name = info.Name;
  auto first = std::make_shared<const link::TransferProgress>(link::TransferProgress{name, 0, info.Bytes.value_or(0)});
  state_.Update([&](LoggerSnapshot& s) { s.Transfer = first; });
  return session.Download(info, [this, &name, &eachPiece](std::int64_t held, std::int64_t total) {
    auto next = std::make_shared<const link::TransferProgress>(link::TransferProgress{name, held, total});
    state_.Update([&](LoggerSnapshot& s) { s.Transfer = next; });
    if (eachPiece) eachPiece();
  });
}

}  // namespace ombrel::logger
