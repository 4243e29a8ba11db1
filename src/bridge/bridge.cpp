// The bridge's shared state, the device token and the session endpoints.
#include "bridge/bridge.h"

#include <utility>

#include "bridge/access.h"
#include "link/log.h"
#include "link/text.h"

namespace ombrel::link {
namespace {

bool sameTransfer(const std::shared_ptr<const TransferProgress>& a, const std::shared_ptr<const TransferProgress>& b) {
  if (!a || !b) return !a && !b;
  return a->Name == b->Name && a->Received == b->Received && a->Total == b->Total;
}

bool sameOutcome(const std::shared_ptr<const Outcome>& a, const std::shared_ptr<const Outcome>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

bool BridgeSnapshot::Equal(const BridgeSnapshot& other) const {
  return Busy == other.Busy && Stopping == other.Stopping && sameTransfer(Transfer, other.Transfer) &&
         sameOutcome(Last, other.Last);
}

std::string OpError::Text() const {
  if (const DeviceError* d = Device()) return d->Message;
  return std::get<std::string>(What);
}

bool BridgeServer::deviceToken::Take(Duration wait) {
  std::unique_lock lock(mu_);
  if (!freed_.wait_for(lock, wait, [this] { return !taken_; })) return false;
  taken_ = true;
  return true;
}

bool BridgeServer::deviceToken::TryTake() {
  std::lock_guard lock(mu_);
  if (taken_) return false;
  taken_ = true;
  return true;
}

void BridgeServer::deviceToken::Give() {
  {
    std::lock_guard lock(mu_);
    taken_ = false;
  }
  freed_.notify_one();
}

BridgeServer::BridgeServer(int port, ombrel::link::Config config) : Port(port), Config(std::move(config)) {}

BridgeServer::~BridgeServer() { Stop(); }

std::unique_ptr<BridgeServer> NewBridgeServer(int port, const ombrel::link::Config& config) {
  return std::make_unique<BridgeServer>(port, config);
}

BridgeSnapshot BridgeServer::Snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

void BridgeServer::update(const std::function<void(BridgeSnapshot&)>& change) {
  bool changed;
  {
    std::lock_guard lock(mu_);
    BridgeSnapshot before = state_;
    change(state_);
    changed = !state_.Equal(before);
  }
  if (changed && OnChange) OnChange();
}

void BridgeServer::Note(std::string text, bool failed) {
  auto outcome = std::make_shared<const Outcome>(Outcome{std::move(text), failed, std::chrono::system_clock::now()});
  update([&](BridgeSnapshot& s) { s.Last = outcome; });
}

void BridgeServer::StopCurrent() {
  std::shared_ptr<MyChron> session;
  {
    std::lock_guard lock(mu_);
    session = current_;
  }
  if (!session) return;
  Infof("serve", "stop asked for");
  session->Cancel();
  update([](BridgeSnapshot& s) {
    if (s.Busy) s.Stopping = true;
  });
}

LoggerResult BridgeServer::WithLogger(Duration wait, const LoggerOp& op) {
  if (!device_.Take(wait)) return {};
  std::shared_ptr<MyChron> session = NewMyChron(Config);
  {
    std::lock_guard lock(mu_);
    current_ = session;
  }
  update([](BridgeSnapshot& s) { s.Busy = true; });

  std::optional<OpError> err = op(*session);

  session->Finish();
  // A logger that could not be reached now is no longer taken as greeted:
  // the next sighting greets it afresh.
  const DeviceError* failed = err ? err->Device() : nullptr;
  const bool unreached = failed && failed->Kind >= KindUnreachable && failed->Kind <= KindDropped;
  {
    std::lock_guard lock(mu_);
    current_.reset();
    if (unreached) greeting_.reset();
  }
  update([](BridgeSnapshot& s) {
    s.Busy = false;
    s.Transfer.reset();
    s.Stopping = false;
  });
  device_.Give();
  return {true, std::move(err)};
}

std::expected<std::vector<std::uint8_t>, DeviceError> BridgeServer::Download(MyChron& session,
                                                                             const SessionInfo& info) {
  const std::string name = info.Name;
  auto first = std::make_shared<const TransferProgress>(TransferProgress{name, 0, info.Bytes.value_or(0)});
  update([&](BridgeSnapshot& s) { s.Transfer = first; });
  return session.Download(info, [this, &name](std::int64_t held, std::int64_t total) {
    auto next = std::make_shared<const TransferProgress>(TransferProgress{name, held, total});
    update([&](BridgeSnapshot& s) { s.Transfer = next; });
  });
}

bool BridgeServer::write(net::Socket& conn, int code, const headerLines& extra, std::span<const std::uint8_t> body,
                         const std::string& origin) {
  return writeResponse(conn, code, extra, body, origin, Times.WriteDeadline);
}

void BridgeServer::sendJSON(net::Socket& conn, int code, const nlohmann::ordered_json& value,
                            const std::string& origin) {
  std::string body = encodeJSON(value);
  write(conn, code, {kJSONType}, bytesOf(body), origin);
}

void BridgeServer::deviceFailure(net::Socket& conn, int code, const DeviceError& err, const std::string& origin) {
  sendJSON(conn, code, ToJSON(errorBody{err.Advice(), err.Code(), err.Message}), origin);
}

namespace {

const errorBody& busyBody() {
  static const errorBody body{std::nullopt, "busy", "The helper is still busy with the MyChron. Try again in a moment."};
  return body;
}

}  // namespace

void BridgeServer::listSessions(net::Socket& conn, const std::string& origin, const std::string& logOrigin) {
  std::vector<SessionInfo> sessions;
  LoggerResult r = WithLogger(Times.SiteWait, [&](MyChron& m) -> std::optional<OpError> {
    auto list = m.ListSessions();
    if (!list) return OpError(list.error());
    sessions = std::move(*list);
    return std::nullopt;
  });
  if (!r.Obtained) {
    sendJSON(conn, 503, ToJSON(busyBody()), origin);
    return;
  }
  if (r.Err) {
    if (const DeviceError* d = r.Err->Device()) {
      Warnf("serve", "GET /sessions (%s) -> 502: %s", logOrigin.c_str(), d->Message.c_str());
      Note("Could not read the MyChron's sessions: " + d->Message, true);
      deviceFailure(conn, 502, *d, origin);
    } else {
      sendJSON(conn, 500, ToJSON(errorBody{std::nullopt, "internal", r.Err->Text()}), origin);
    }
    return;
  }
  Infof("serve", "GET /sessions (%s) -> 200, %d sessions", logOrigin.c_str(), static_cast<int>(sessions.size()));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SessionInfo& s : sessions) list.push_back(ToJSON(s));
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["sessions"] = std::move(list);
  sendJSON(conn, 200, body, origin);
}

void BridgeServer::download(net::Socket& conn, const std::string& name, const std::string& origin,
                            const std::string& logOrigin) {
  std::unique_ptr<hangUpWatch> watch = watchForHangUp(conn);
  std::vector<std::uint8_t> bytes;
  SessionInfo found;
  LoggerResult r = WithLogger(Times.SiteWait, [&](MyChron& m) -> std::optional<OpError> {
    // Withdrawn on every way out, before the session client goes away.
    struct withdraw {
      hangUpWatch& w;
      ~withdraw() { w.OnFire(nullptr); }
    } arrangement{*watch};
    watch->OnFire([&m, &name] {
      Infof("serve", "the page stopped waiting for %s; stopping the download", name.c_str());
      m.Cancel();
    });
    auto info = m.Session(name);
    if (!info) return OpError(info.error());
    found = *info;
    auto got = Download(m, found);
    if (!got) return OpError(got.error());
    bytes = std::move(*got);
    return std::nullopt;
  });

  if (r.Obtained && r.Err && watch->Fired()) {
    Warnf("serve", "GET /sessions/%s (%s): the page went away before it arrived", name.c_str(), logOrigin.c_str());
    Note(name + " did not download: the page stopped waiting for it.", true);
    return;
  }
  if (r.Err) {
    if (const DeviceError* d = r.Err->Device()) {
      int code = d->Kind == KindNotFound ? 404 : 502;
      Warnf("serve", "GET /sessions/%s (%s) -> %d: %s", name.c_str(), logOrigin.c_str(), code, d->Message.c_str());
      Note(Sprintf("%s did not download: %s", name.c_str(), d->Message.c_str()), true);
      deviceFailure(conn, code, *d, origin);
    } else {
      sendJSON(conn, 500, ToJSON(errorBody{std::nullopt, "internal", r.Err->Text()}), origin);
    }
    return;
  }
  if (!r.Obtained) {
    sendJSON(conn, 503, ToJSON(busyBody()), origin);
    return;
  }
  std::string size = HumanBytes(static_cast<std::int64_t>(bytes.size()));
  Infof("serve", "GET /sessions/%s (%s) -> 200, %s", found.Name.c_str(), logOrigin.c_str(), size.c_str());
  bool sent = write(conn, 200,
                    {{"Content-Type", "application/octet-stream"},
                     {"Content-Disposition", "attachment; filename=\"" + found.Name + "\""},
                     {"X-MyChron-Session", found.Name}},
                    bytes, origin);
  // Recorded once the file has gone: a page that stopped reading got nothing.
  if (sent) {
    Note(Sprintf("Sent %s (%s) to %s.", found.Name.c_str(), size.c_str(), std::string(SiteHost).c_str()), false);
  } else {
    Note(name + " did not download: the page stopped waiting for it.", true);
  }
}

void BridgeServer::handle(net::Socket& conn, const httpRequest& req) {
  routeDecision d = route(req, Port);
  switch (d.what) {
    case routeDecision::action::Answer:
      write(conn, d.code, d.extra, bytesOf(d.body), d.origin);
      return;
    case routeDecision::action::Status:
      sendJSON(conn, 200, ToJSON(status()), d.origin);
      return;
    case routeDecision::action::Sessions:
      listSessions(conn, d.origin, d.logOrigin);
      return;
    case routeDecision::action::Session:
      download(conn, d.name, d.origin, d.logOrigin);
      return;
  }
}

}  // namespace ombrel::link
