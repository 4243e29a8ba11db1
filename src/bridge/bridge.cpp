// Running operations with the logger held, and the session endpoints.
#include "bridge/bridge.h"

#include <utility>

#include "bridge/access.h"
#include "link/log.h"
#include "link/text.h"

namespace ombrel::link {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string OpError::Text() const {
  if (const DeviceError* d = Device()) return d->Message;
  return std::get<std::string>(What);
}

BridgeServer::BridgeServer(BridgeOptions options)
    : options_(std::move(options)), port_(options_.Port), device_(*options_.Clock), state_(options_.OnChange) {}

BridgeServer::~BridgeServer() { Stop(); }

std::unique_ptr<BridgeServer> NewBridgeServer(BridgeOptions options) {
  return std::make_unique<BridgeServer>(std::move(options));
}

LoggerResult BridgeServer::WithLogger(Duration wait, const LoggerOp& op) {
  if (!device_.Take(wait)) return {};
  std::shared_ptr<MyChron> session = NewMyChron(options_.Config, *options_.Clock);
  state_.Begin(session);

  std::optional<OpError> err = op(*session);

  session->Finish();
  // A logger that could not be reached now is no longer taken as greeted:
  // the next sighting greets it afresh.
  const DeviceError* failed = err ? err->Device() : nullptr;
  if (failed && failed->Kind >= KindUnreachable && failed->Kind <= KindDropped) {
    std::lock_guard lock(mu_);
    greeting_.reset();
  }
  state_.End();
  device_.Give();
  return {true, std::move(err)};
}

std::expected<std::vector<std::uint8_t>, DeviceError> BridgeServer::Download(MyChron& session,
                                                                             const SessionInfo& info) {
  const std::string name = info.Name;
  auto first = std::make_shared<const TransferProgress>(TransferProgress{name, 0, info.Bytes.value_or(0)});
  state_.Update([&](BridgeSnapshot& s) { s.Transfer = first; });
  return session.Download(info, [this, &name](std::int64_t held, std::int64_t total) {
    auto next = std::make_shared<const TransferProgress>(TransferProgress{name, held, total});
    state_.Update([&](BridgeSnapshot& s) { s.Transfer = next; });
  });
}

bool BridgeServer::write(net::Socket& conn, int code, const headerLines& extra, std::span<const std::uint8_t> body,
                         const std::string& origin) {
  return writeResponse(conn, code, extra, body, origin, options_.Times.WriteDeadline);
}

void BridgeServer::sendJSON(net::Socket& conn, int code, const nlohmann::ordered_json& value,
                            const std::string& origin) {
  std::string body = encodeJSON(value);
  write(conn, code, {kJSONType}, bytesOf(body), origin);
}

void BridgeServer::deviceFailure(net::Socket& conn, int code, const DeviceError& err, const std::string& origin) {
  sendJSON(conn, code, ToJSON(errorBody{err.Advice(options_.Wording), err.Code(), err.Message}), origin);
}

namespace {

const errorBody& busyBody() {
  static const errorBody body{std::nullopt, "busy", "The helper is still busy with the MyChron. Try again in a moment."};
  return body;
}

}  // namespace

void BridgeServer::listSessions(net::Socket& conn, const std::string& origin, const std::string& logOrigin) {
  std::vector<SessionInfo> sessions;
  LoggerResult r = WithLogger(options_.Times.SiteWait, [&](MyChron& m) -> std::optional<OpError> {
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
  LoggerResult r = WithLogger(options_.Times.SiteWait, [&](MyChron& m) -> std::optional<OpError> {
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
  routeDecision d = route(req, Port());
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
