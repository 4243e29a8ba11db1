#include "link/transfer.h"

#include <algorithm>
#include <chrono>

#include "util/clock.h"
#include "link/device.h"
#include "util/log.h"
#include "util/text.h"

namespace ombrel::link {
namespace {

constexpr auto kRateEvery = std::chrono::seconds(15);

std::uint32_t u32At(std::span<const std::uint8_t> p, std::size_t at) {
  return std::uint32_t{p[at]} | std::uint32_t{p[at + 1]} << 8 | std::uint32_t{p[at + 2]} << 16 |
         std::uint32_t{p[at + 3]} << 24;
}

double kbPerSecond(std::int64_t bytes, util::Clock::Duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds < 0.001) seconds = 0.001;
  return static_cast<double>(bytes) / seconds / 1024.0;
}

}  // namespace

std::string describeHeader(const Frame& frame) {
  std::string size;
  if (frame.Payload.size() >= 20)
    size = util::Sprintf(" size@16=%lld", static_cast<long long>(u32At(frame.Payload, 16)));
  return util::Sprintf("%s%s: %s", frame.Summary().c_str(), size.c_str(), util::Hex(frame.Payload, 24).c_str());
}

std::expected<std::vector<std::uint8_t>, DeviceError> deviceConnection::transfer(const readRequest& request,
                                                                                 TransferTrace& trace,
                                                                                 std::vector<std::uint8_t>& partial,
                                                                                 const ProgressFunc& progress) {
  const std::string label = request.label();
  const char* name = label.c_str();
  // A frame that arrived whole but says the wrong thing about the file asked
  // for is that file's own failure: the link still carries other files.
  auto wrongAnswer = [&](DeviceError err) { return request.path.empty() ? err : ofOneFile(std::move(err)); };
  if (auto err = send(commandMessage(request))) return std::unexpected(std::move(*err));

  auto header = nextFrame("the header for " + label);
  if (!header) return std::unexpected(std::move(header.error()));
  trace.Headers.push_back(describeHeader(*header));
  if (header->Payload.size() < 20) {
    return std::unexpected(
        wrongAnswer(deviceErr(DeviceErrorKind::UnexpectedReply, "Expected a 64-byte header for %s, got %s: %s.", name,
                              header->Summary().c_str(), util::Hex(header->Payload, 32).c_str())));
  }
  std::int64_t size = u32At(header->Payload, 16);
  if (size == 0) {
    auto second = nextFrame("the size of " + label);
    if (!second) return std::unexpected(std::move(second.error()));
    trace.Headers.push_back(describeHeader(*second));
    if (second->Payload.size() < 20) {
      return std::unexpected(wrongAnswer(deviceErr(DeviceErrorKind::UnexpectedReply,
                                                   "Expected a second 64-byte header for %s, got %s: %s.", name,
                                                   second->Summary().c_str(), util::Hex(second->Payload, 32).c_str())));
    }
    size = u32At(second->Payload, 16);
  }
  util::Debugf("device", "%s: %lld bytes announced", name, static_cast<long long>(size));
  if (size > kMaxFileSize) {
    return std::unexpected(wrongAnswer(deviceErr(DeviceErrorKind::UnexpectedReply,
                                                 "The MyChron announced %lld bytes for %s, which cannot be right.",
                                                 static_cast<long long>(size), name)));
  }

  // Resume from what an earlier attempt kept, unless the file has changed size under it.
  if (static_cast<std::int64_t>(partial.size()) >= size) partial.clear();
  if (!partial.empty()) {
    util::Infof("device", "%s: resuming at byte %lld of %lld", name, static_cast<long long>(partial.size()),
                static_cast<long long>(size));
  }
  // Room for the whole file, once, only after the size has passed its check.
  if (reserve_) {
    reserve_(partial, static_cast<std::size_t>(size));
  } else {
    partial.reserve(static_cast<std::size_t>(size));
  }

  const auto started = clock_.Now();
  auto lastReport = started;
  std::int64_t lastReportBytes = static_cast<std::int64_t>(partial.size());
  auto complete = [&]() -> std::vector<std::uint8_t> {
    trace.Bytes = static_cast<std::int64_t>(partial.size());
    util::Debugf("device", "%s: this connection moved at %.1f KB/s", name,
                 kbPerSecond(trace.Bytes, clock_.Now() - started));
    std::vector<std::uint8_t> result = std::move(partial);
    partial.clear();
    return result;
  };
  // Asks for the piece at `held`, unless a stop was requested.
  auto ask = [&](std::int64_t held) -> std::optional<DeviceError> {
    if (auto err = checkStop()) return err;
    return send(ackMessage(held));
  };

  if (static_cast<std::int64_t>(partial.size()) >= size) return complete();
  if (auto err = ask(static_cast<std::int64_t>(partial.size()))) return std::unexpected(std::move(*err));
  // A logger may start again from 0 instead of resuming, but only in its
  // first piece on this connection; a later piece at 0 is a wrong offset like
  // any other, or a logger stuck at 0 would keep this loop going for ever.
  bool firstPiece = true;
  for (;;) {
    auto held = static_cast<std::int64_t>(partial.size());
    auto data = nextFrameView(util::Sprintf("data at byte %lld of %s", static_cast<long long>(held), name));
    if (!data) return std::unexpected(std::move(data.error()));
    std::span<const std::uint8_t> payload = data->Payload;
    if (payload.size() <= 4) {
      return std::unexpected(
          wrongAnswer(deviceErr(DeviceErrorKind::UnexpectedReply, "Expected data for %s, got %s: %s.", name,
                                data->Summary().c_str(), util::Hex(payload, 32).c_str())));
    }
    std::int64_t offset = u32At(payload, 0);
    if (offset == 0 && held > 0 && firstPiece) {
      util::Warnf("device", "%s: the MyChron did not resume at byte %lld; starting again from 0", name,
                  static_cast<long long>(held));
      partial.clear();
      held = 0;
    }
    if (offset != held) {
      return std::unexpected(wrongAnswer(deviceErr(DeviceErrorKind::UnexpectedReply,
                                                   "The MyChron sent data for byte %lld when byte %lld was asked for.",
                                                   static_cast<long long>(offset), static_cast<long long>(held))));
    }
    firstPiece = false;
    std::span<const std::uint8_t> piece = payload.subspan(4);
    std::size_t keep = std::min<std::size_t>(piece.size(), static_cast<std::size_t>(size - held));
    const std::int64_t next = held + static_cast<std::int64_t>(keep);
    // The next piece is asked for before this one is stored, so that the
    // logger's sending overlaps the copy (and the first touch of the file's
    // memory). Still one request outstanding: this piece has arrived. The
    // piece stays valid in the reader's buffer: sending does not use the reader.
    std::optional<DeviceError> askFailed;
    if (next < size) askFailed = ask(next);
    // The one copy of each byte: from the reader's buffer into the file. Made
    // also when the request failed, so that a later attempt resumes after it.
    partial.insert(partial.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(keep));
    ++trace.Chunks;
    util::Debugf("device", "%s: chunk at %lld, %lld B, %lld/%lld", name, static_cast<long long>(offset),
                 static_cast<long long>(piece.size()), static_cast<long long>(next), static_cast<long long>(size));
    if (progress) progress(next, size);
    auto now = clock_.Now();
    if (now - lastReport >= kRateEvery) {
      util::Infof("device", "%s: %s of %s, %.1f KB/s", name, util::HumanBytes(next).c_str(),
                  util::HumanBytes(size).c_str(), kbPerSecond(next - lastReportBytes, now - lastReport));
      lastReport = now;
      lastReportBytes = next;
    }
    if (next >= size) return complete();
    if (askFailed) return std::unexpected(std::move(*askFailed));
    // A stop asked for meanwhile (by the progress function, say) ends the
    // transfer here; the piece already asked for is never read.
    if (auto err = checkStop()) return std::unexpected(std::move(*err));
  }
}

}  // namespace ombrel::link
