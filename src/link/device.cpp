/*
 * Opens a TCP connection to the logger, greets it and exchanges frames, turning low-level failures
 * into a DeviceError with a sentence for the user. open() dials, puts a frameReader on the socket
 * and waits for the answer to HELLO; send() and the nextFrame methods then work on that socket and
 * reader until close(). While a frame is awaited the reader runs waitCheck(), which can end the
 * wait early, and waitError() puts the resulting wireError into words. The reader's callback and
 * waitCheck() share lastBytes_, the moment the line last delivered anything.
 */
#include "link/device.h"

#include <cstdarg>

#include "util/log.h"
#include "util/text.h"

namespace ombrel::link {
namespace {

constexpr auto kLineQuiet = std::chrono::seconds(2);  // TCP silence that, with a silent keepalive, ends a wait

// The callers' formats supply their own punctuation, so "no route." would otherwise print as "no
// route..". One full stop at most is removed, and empty text comes back as it is.
std::string withoutFullStop(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::string DeviceError::Code() const {
  switch (Kind) {
    case DeviceErrorKind::Unreachable:
      return "unreachable";
    case DeviceErrorKind::Stalled:
      return "stalled";
    case DeviceErrorKind::Dropped:
      return "dropped";
    case DeviceErrorKind::UnexpectedReply:
      return "unexpected-reply";
    case DeviceErrorKind::NotFound:
      return "not-found";
    default:
      return "cancelled";
  }
}

bool DeviceError::LostLink() const {
  switch (Kind) {
    case DeviceErrorKind::Unreachable:
    case DeviceErrorKind::Stalled:
    case DeviceErrorKind::Dropped:
      return true;
    default:
      return false;
  }
}

bool DeviceError::Retryable() const { return LostLink() || Kind == DeviceErrorKind::UnexpectedReply; }

// The scope counts only for UnexpectedReply: a Stalled error marked with ofOneFile() still returns
// false here, because the link itself failed.
bool DeviceError::OfOneFile() const {
  if (Kind == DeviceErrorKind::NotFound) return true;
  return Kind == DeviceErrorKind::UnexpectedReply && Scope == DeviceErrorScope::File;
}

std::string DeviceError::Advice(const Words& w) const {
  if (!OwnAdvice.empty()) return OwnAdvice;
  switch (Kind) {
    case DeviceErrorKind::Unreachable: {
      std::string advice = util::Sprintf(
          "Check %s is joined to the MyChron's Wi-Fi (AiM-MYC5- and its serial number on a MyChron 5), that the "
          "logger is on with Menu > Wi-Fi set to AUTO or ON, and that Race Studio is closed on every computer: the "
          "MyChron accepts one connection at a time. Then try again.",
          w.Machine.c_str());
      // Diagnose is placed after a comma and before the full stop, so it has to be an instruction
      // without a full stop of its own.
      if (!w.Diagnose.empty()) advice += util::Sprintf(" For a step-by-step check, %s.", w.Diagnose.c_str());
      return advice;
    }
    case DeviceErrorKind::Stalled:
    case DeviceErrorKind::Dropped:
      return "The MyChron's Wi-Fi stopped answering, which it sometimes does. Switch the logger off and on, rejoin "
             "its Wi-Fi, and try again.";
    case DeviceErrorKind::UnexpectedReply:
      if (w.Diagnose.empty()) {
        return "The MyChron answered in a way this helper does not recognise. Send this report back; it shows "
               "exactly what the logger said.";
      }
      return util::Sprintf(
          "The MyChron answered in a way this helper does not recognise. At the car, %s and send the report it "
          "saves; it shows exactly what the logger said.",
          w.Diagnose.c_str());
    case DeviceErrorKind::NotFound:
      return "List the sessions again; the logger may have been cleared or renumbered.";
    default:
      return "Choose the session again when you want it.";
  }
}

// Text from a lower layer must be passed as an argument for %s, not as the format, or a per cent
// sign in it would be read as a conversion. OwnAdvice stays empty and Scope stays Link.
DeviceError deviceErr(DeviceErrorKind kind, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  DeviceError e{kind, util::VSprintf(format, args)};
  va_end(args);
  return e;
}

DeviceError ofOneFile(DeviceError err) {
  err.Scope = DeviceErrorScope::File;
  return err;
}

std::string explainConnect(const wireError& err, std::string_view host, std::int64_t port, const Words& w) {
  std::string h(host);
  // std::int64_t is plain long on some platforms, while %lld requires long long.
  auto p = static_cast<long long>(port);
  if (err.kind != wireKind::Connect) {
    return util::Sprintf("Could not connect to %s:%lld: %s.", h.c_str(), p, err.Message().c_str());
  }
  std::string detail = withoutFullStop(err.detail);
  switch (err.connect) {
    case connectKind::TimedOut:
      return util::Sprintf("Nothing answered at %s:%lld within the time allowed.", h.c_str(), p);
    case connectKind::Refused:
      return util::Sprintf(
          "%s refused the connection on port %lld. The MyChron takes one connection at a time, so Race Studio (or "
          "another copy of this helper) may be holding it.",
          h.c_str(), p);
    case connectKind::Unreachable:
      return util::Sprintf("%s has no route to %s (%s). It is probably not on the MyChron's Wi-Fi, or %s.",
                           util::Capitalize(w.Machine).c_str(), h.c_str(), detail.c_str(), w.NoRoute.c_str());
    // Listing Other instead of using a default lets the compiler warn when a connectKind is added
    // without a message.
    case connectKind::Other:
      break;
  }
  return util::Sprintf("Could not connect to %s:%lld: %s.", h.c_str(), p, detail.c_str());
}

// The size test comes first because bytes 4 and 5 are read after it; six bytes are the least that
// will do. This helper's own HELLO carries 06 08 there, so an echo of it is not familiar.
bool familiarHello(std::span<const std::uint8_t> payload) {
  return payload.size() >= 6 && payload[4] == 0x06 && (payload[5] == 0x09 || payload[5] == 0x19);
}

// lastBytes_ starts at the time of construction, so the quiet time is defined before the first
// byte has arrived.
deviceConnection::deviceConnection(Config config, std::shared_ptr<keepalive> ka,
                                   std::shared_ptr<const std::atomic<bool>> stop, const Surroundings& around,
                                   ReserveFunc reserve, std::function<void()> heard)
    : config_(std::move(config)),
      keepalive_(std::move(ka)),
      stop_(std::move(stop)),
      clock_(around.Clock),
      words_(around.Words),
      reserve_(reserve),
      heard_(std::move(heard)),
      lastBytes_(around.Clock.Now()) {
  // The check holds a pointer to this object, which stays valid because the class can be neither
  // copied nor moved.
  check_ = [this] { return waitCheck(); };
}

std::optional<wireError> deviceConnection::waitCheck() const {
  // The stop is tested before the stall, so when both hold the user sees the stop they asked for
  // and not a link failure.
  if (stop_ && stop_->load()) return errStopped();
  // Both signs are needed: a silent keepalive alone does not end a wait while data still flows.
  // With the default of 4 s for the keepalive, bytes that came 1.5 s ago keep the wait going; at
  // 2.5 s it ends.
  if (keepalive_ && keepalive_->isStalled(config_.KeepaliveStall) && clock_.Now() - lastBytes_ > kLineQuiet) {
    return errCancelled();
  }
  return std::nullopt;
}

std::optional<DeviceError> deviceConnection::open() {
  const auto started = clock_.Now();
  util::Debugf("device", "connecting to %s:%lld", config_.DeviceHost.c_str(), static_cast<long long>(config_.TCPPort));
  auto dialed = dialTCP(config_.DeviceHost, config_.TCPPort, config_.ConnectTimeout);
  if (!dialed) {
    return DeviceError{DeviceErrorKind::Unreachable,
                       explainConnect(dialed.error(), config_.DeviceHost, config_.TCPPort, words_)};
  }
  // The reader keeps a reference to the socket, so the socket needs a fixed address on the heap
  // and must outlive the reader.
  socket_ = std::make_unique<tcpSocket>(std::move(*dialed));
  // Runs after each receive, not after each whole frame, so a large frame arriving in pieces keeps
  // the line from counting as quiet.
  reader_ = std::make_unique<frameReader>(*socket_, [this] {
    lastBytes_ = clock_.Now();
    if (heard_) heard_();
  });
  util::Debugf("device", "connected in %.0f ms; sending HELLO",
               std::chrono::duration<double, std::milli>(clock_.Now() - started).count());
  if (auto err = send(helloMessage())) return err;
  auto reply = nextFrame("the reply to HELLO");
  if (!reply) return reply.error();
  helloReply_ = reply->Payload;
  std::string summary = reply->Summary();
  std::string hex = util::Hex(reply->Payload, 32);
  // An unfamiliar reply is only logged: open() still succeeds, and so does Greets(). helloReply_
  // is stored before this test, so it is kept in either case.
  if (familiarHello(helloReply_)) {
    util::Debugf("device", "HELLO answered (%s, %s)", summary.c_str(), hex.c_str());
  } else {
    util::Warnf("device", "HELLO was answered with an unfamiliar reply: %s, %s", summary.c_str(), hex.c_str());
  }
  return std::nullopt;
}

void deviceConnection::close() {
  // The reader goes first because it refers to the socket. isOpen() looks at the reader, so it is
  // false from here on.
  reader_.reset();
  if (socket_) socket_->close();
  socket_.reset();
}

std::optional<DeviceError> deviceConnection::send(std::span<const std::uint8_t> frame) {
  if (!socket_) return DeviceError{DeviceErrorKind::Dropped, "The connection to the MyChron is not open."};
  // No check is passed, so a stop request made during a send is noticed at the next wait or
  // checkStop().
  auto err = socket_->sendAll(frame, config_.FrameTimeout);
  if (!err) return std::nullopt;
  if (err->Is(wireKind::TimedOut)) return DeviceError{DeviceErrorKind::Stalled, "The MyChron stopped accepting data."};
  return deviceErr(DeviceErrorKind::Dropped, "The MyChron closed the connection (%s).", err->Message().c_str());
}

// The names cross over here: wireKind::Stopped, the user's request, becomes Cancelled, while
// wireKind::Cancelled, the silent keepalive, becomes Stalled and so can be retried.
DeviceError deviceConnection::waitError(const wireError& err, std::string_view what) const {
  std::string w(what);
  switch (err.kind) {
    case wireKind::TimedOut:
      return deviceErr(DeviceErrorKind::Stalled, "The MyChron went quiet while this helper was waiting for %s.",
                       w.c_str());
    case wireKind::Stopped:
      return DeviceError{DeviceErrorKind::Cancelled, kStopMessage};
    case wireKind::Cancelled:
      return deviceErr(DeviceErrorKind::Stalled,
                       "The MyChron stopped answering its keepalive while this helper was waiting for %s.", w.c_str());
    case wireKind::Closed:
      return deviceErr(DeviceErrorKind::Dropped,
                       "The MyChron closed the connection while this helper was waiting for %s.", w.c_str());
    // Covers a bad header, trailer or checksum. Scope stays Link, so OfOneFile() is false and the
    // remedy is a fresh connection, not the next file on this one.
    case wireKind::Frame:
      return deviceErr(DeviceErrorKind::UnexpectedReply, "The MyChron's reply could not be read: %s.",
                       err.Message().c_str());
    default:
      return deviceErr(DeviceErrorKind::Dropped, "The connection failed while waiting for %s: %s.", w.c_str(),
                       err.Message().c_str());
  }
}

std::expected<frameView, DeviceError> deviceConnection::nextFrameView(std::string_view what) {
  if (!reader_)
    return std::unexpected(DeviceError{DeviceErrorKind::Dropped, "The connection to the MyChron is not open."});
  auto frame = reader_->nextView(config_.FrameTimeout, check_);
  if (!frame) return std::unexpected(waitError(frame.error(), what));
  return std::move(*frame);
}

std::expected<Frame, DeviceError> deviceConnection::nextFrame(std::string_view what) {
  auto view = nextFrameView(what);
  if (!view) return std::unexpected(std::move(view.error()));
  return view->Copy();
}

// For the moments between waits. Unlike waitCheck() it ignores the keepalive, and with a null stop
// flag it reports nothing.
std::optional<DeviceError> deviceConnection::checkStop() const {
  if (stop_ && stop_->load()) return DeviceError{DeviceErrorKind::Cancelled, kStopMessage};
  return std::nullopt;
}

bool Greets(Duration timeout, const Config& config, const Surroundings& around) {
  Config c = config;
  // The caps only ever shorten: with a timeout of 1 s the default 5 s and 15 s both become 1 s,
  // and with 20 s both stay as they are.
  if (c.ConnectTimeout > timeout) c.ConnectTimeout = timeout;
  if (c.FrameTimeout > timeout) c.FrameTimeout = timeout;
  // Without a keepalive or a stop flag waitCheck() has nothing to report, so the waits are limited
  // by the time-outs alone.
  deviceConnection conn(c, nullptr, nullptr, WithClock(around, util::RealClock()));
  bool ok = !conn.open().has_value();
  // The logger takes one connection at a time, so this one is given up before the caller can open
  // its own.
  conn.close();
  return ok;
}

}  // namespace ombrel::link
