#include "link/mychron.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "util/log.h"
#include "util/text.h"

namespace ombrel::link {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  // Session names are ASCII (they pass the session-file-name rule), where
  // simple case folding is ASCII folding.
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

const SessionInfo* findSession(const std::vector<SessionInfo>& list, std::string_view name) {
  for (const SessionInfo& s : list) {
    if (sameName(s.Name, name)) return &s;
  }
  return nullptr;
}

std::string withoutFullStop(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

MyChron::MyChron(Config config, const Surroundings& around)
    : config_(std::move(config)), around_(around), stop_(std::make_shared<std::atomic<bool>>(false)) {}

MyChron::~MyChron() { Finish(); }

std::shared_ptr<MyChron> NewMyChron(const Config& config, const Surroundings& around) {
  return std::make_shared<MyChron>(config, around);
}

void MyChron::Cancel() {
  stop_->store(true);
  // Under the wait's mutex, so that a retry wait that has just looked at the
  // flag is already waiting when the notification comes.
  util::MutexLock lock(waitMu_);
  stopped_.notify_all();
}

bool MyChron::IsCancelled() const { return stop_->load(); }

std::optional<util::Clock::TimePoint> MyChron::LastHeard() const {
  const util::Clock::Duration::rep at = heardAt_.load();
  if (at == kNever) return std::nullopt;
  return util::Clock::TimePoint(util::Clock::Duration(at));
}

void MyChron::Heard() { heardAt_.store(around_.Clock.Now().time_since_epoch().count()); }

void MyChron::report(std::shared_ptr<const RetryStatus> r) const {
  if (onRetry_) onRetry_(std::move(r));
}

void MyChron::dropConnection() {
  if (conn_) conn_->close();
  conn_.reset();
}

void MyChron::dropKeepalive() {
  if (!keepalive_) return;
  keepalive_->stop();
  if (auto last = keepalive_->LastReply()) heard_ = last;
  keepalive_.reset();
}

void MyChron::Finish() {
  dropConnection();
  dropKeepalive();
}

std::expected<deviceConnection*, DeviceError> MyChron::open() {
  if (conn_) return conn_.get();
  if (!keepalive_) {
    keepalive_ = std::make_shared<keepalive>(config_.DeviceHost, config_.KeepalivePort, config_.KeepaliveInterval,
                                             heard_, around_.Clock);
    keepalive_->start();
  }
  auto conn = std::make_unique<deviceConnection>(config_, keepalive_, stop_, around_, nullptr, [this] { Heard(); });
  if (auto err = conn->open()) {
    conn->close();
    return std::unexpected(std::move(*err));
  }
  conn_ = std::move(conn);
  return conn_.get();
}

std::optional<DeviceError> MyChron::withDevice(const std::string& what, const operation& op,
                                               const std::function<std::int64_t()>& reached) {
  const std::int64_t attempts = std::max<std::int64_t>(config_.Attempts, 1);
  // Attempts counted so far. A drop after real progress costs nothing, so a
  // link that breaks every few hundred kilobytes still brings a large file
  // home; attempts that add nothing use the budget up, so every operation
  // still ends.
  std::int64_t used = 0;
  std::int64_t furthest = reached ? reached() : 0;
  // A retry stands from a failed attempt until the logger answers again on
  // a fresh connection, or the operation ends.
  bool retrying = false;
  auto retryEnded = [&] {
    if (!retrying) return;
    retrying = false;
    report(nullptr);
  };
  struct ender {
    const std::function<void()> end;
    ~ender() { end(); }
  } endRetry{retryEnded};
  for (bool first = true;; first = false) {
    if (stop_->load()) return DeviceError{DeviceErrorKind::Cancelled, kStopMessage};
    DeviceError err;
    auto conn = open();
    if (conn) {
      retryEnded();
      auto failed = op(**conn);
      if (!failed) return std::nullopt;
      err = std::move(*failed);
    } else {
      err = std::move(conn.error());
    }
    dropConnection();
    const std::int64_t got = reached ? reached() : furthest;
    if (first || got <= furthest) ++used;
    furthest = std::max(furthest, got);
    if (!err.Retryable() || used >= attempts) return err;
    retrying = true;
    report(std::make_shared<const RetryStatus>(RetryStatus{used + 1, attempts, err.Message}));

    // A delay from the environment may be any size: the product is held at the longest duration.
    const Duration delay = config_.RetryDelay > Duration::max() / used ? Duration::max() : config_.RetryDelay * used;
    util::Warnf("device", "%s failed: %s. Reconnecting in %.1f s (attempt %lld of %lld).", what.c_str(),
                withoutFullStop(err.Message).c_str(), std::chrono::duration<double>(delay).count(),
                static_cast<long long>(used + 1), static_cast<long long>(attempts));
    // The next attempt starts a fresh keepalive with its fresh connection.
    dropKeepalive();
    util::MutexLock lock(waitMu_);
    (void)around_.Clock.WaitUntil(lock.Native(), stopped_, around_.Clock.After(delay), {},
                                  [this] { return stop_->load(); });
  }
}

std::expected<std::vector<SessionInfo>, DeviceError> MyChron::ListSessions() {
  std::vector<SessionInfo> sessions;
  auto err = withDevice("Reading the session list", [&](deviceConnection& conn) -> std::optional<DeviceError> {
    TransferTrace trace;
    std::vector<std::uint8_t> partial;  // a list is always read again from its first byte
    auto raw = conn.transfer(readRequest{}, trace, partial, nullptr);
    if (!raw) return std::move(raw.error());
    lastTrace_ = std::move(trace);
    sessions = parseSessionList(std::span<const std::uint8_t>(*raw)).sessions;
    return std::nullopt;
  });
  if (err) return std::unexpected(std::move(*err));
  util::Infof("device", "the MyChron lists %lld session%s", static_cast<long long>(sessions.size()),
              plural(static_cast<std::int64_t>(sessions.size())).c_str());
  lastList_ = sessions;
  return sessions;
}

std::expected<SessionInfo, DeviceError> MyChron::Session(std::string_view name) {
  std::string n(name);
  if (!IsSessionFileName(name))
    return std::unexpected(deviceErr(DeviceErrorKind::NotFound, "%s is not a session file name.", n.c_str()));
  if (const SessionInfo* s = findSession(lastList_, name)) return *s;
  auto list = ListSessions();
  if (!list) return std::unexpected(std::move(list.error()));
  if (const SessionInfo* s = findSession(lastList_, name)) return *s;
  return std::unexpected(deviceErr(DeviceErrorKind::NotFound, "The MyChron has no session called %s.", n.c_str()));
}

std::expected<std::vector<std::uint8_t>, DeviceError> MyChron::Download(const SessionInfo& session,
                                                                        ProgressFunc progress) {
  const auto started = around_.Clock.Now();
  const char* name = session.Name.c_str();
  const std::string path = SessionPath(session.Name);
  if (!NameFitsRequest(session.Name)) {
    // Sent anyway, the name would be cut on the wire and the logger would
    // answer for another (or no) file.
    DeviceError err =
        deviceErr(DeviceErrorKind::NotFound,
                  "The name %s is too long for the MyChron's file request: it carries names of up to "
                  "%lld characters, and this one has %lld.",
                  name, static_cast<long long>(kMaxSessionName), static_cast<long long>(session.Name.size()));
    err.OwnAdvice =
        "Sessions with shorter names can still be downloaded; this one has to be copied off the logger another way.";
    return std::unexpected(std::move(err));
  }
  std::vector<std::uint8_t> partial;  // lives across attempts, so a later one resumes
  std::vector<std::uint8_t> bytes;
  std::int64_t furthest = 0;  // the most bytes any attempt has held
  ProgressFunc track = [&](std::int64_t held, std::int64_t total) {
    furthest = std::max(furthest, held);
    if (progress) progress(held, total);
  };
  auto err = withDevice(
      "Downloading " + session.Name,
      [&](deviceConnection& conn) -> std::optional<DeviceError> {
        TransferTrace trace;
        auto got = conn.transfer(readRequest{path}, trace, partial, track);
        if (!got) return std::move(got.error());
        lastTrace_ = std::move(trace);
        bytes = std::move(*got);
        return std::nullopt;
      },
      [&] { return furthest; });
  if (err) return std::unexpected(std::move(*err));
  if (bytes.empty())
    return std::unexpected(
        ofOneFile(deviceErr(DeviceErrorKind::UnexpectedReply, "The MyChron sent an empty file for %s.", name)));
  auto size = static_cast<long long>(bytes.size());
  if (session.Bytes && *session.Bytes != size) {
    util::Warnf("device", "%s: the list says %lld bytes, %lld arrived", name, static_cast<long long>(*session.Bytes),
                size);
  }
  util::Infof("device", "%s: %s in %.1f s", name, util::HumanBytes(size).c_str(),
              std::chrono::duration<double>(around_.Clock.Now() - started).count());
  return bytes;
}

std::string plural(std::int64_t n) { return n == 1 ? "" : "s"; }

bool LooksLikeZlib(std::span<const std::uint8_t> data) {
  return data.size() >= 2 && (data[0] & 0x0F) == 8 && (data[0] * 256 + data[1]) % 31 == 0;
}

std::optional<std::vector<std::uint8_t>> inflateZlib(std::span<const std::uint8_t> data, std::size_t limit) {
  if (data.size() <= 6) return std::nullopt;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  struct ender {
    z_stream& z;
    ~ender() { inflateEnd(&z); }
  } end{z};

  std::vector<std::uint8_t> out;
  std::size_t written = 0;
  // One byte of room past the limit tells a stream of exactly `limit` bytes
  // from a longer one.
  const std::size_t cap = limit + 1;
  out.resize(std::min(std::max<std::size_t>(data.size() * 4, 64 * 1024), cap));
  const std::uint8_t* in = data.data();
  std::size_t inLeft = data.size();
  constexpr std::size_t kMaxStep = 1u << 30;  // avail_in and avail_out are 32-bit
  for (;;) {
    if (z.avail_in == 0 && inLeft > 0) {
      std::size_t step = std::min(inLeft, kMaxStep);
      z.next_in = const_cast<Bytef*>(in);
      z.avail_in = static_cast<uInt>(step);
      in += step;
      inLeft -= step;
    }
    if (written == out.size()) {
      if (out.size() >= cap) return std::nullopt;  // inflates past the limit
      out.resize(std::min(out.size() * 2, cap));
    }
    std::size_t room = std::min(out.size() - written, kMaxStep);
    z.next_out = out.data() + written;
    z.avail_out = static_cast<uInt>(room);
    int rc = inflate(&z, Z_NO_FLUSH);
    written += room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0) return std::nullopt;  // the stream is cut short
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
  }
  if (written > limit) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace ombrel::link
