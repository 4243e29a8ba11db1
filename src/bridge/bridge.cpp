// The session endpoints and the "/status" body.
#include "bridge/bridge.h"

#include <new>
#include <utility>

#include "bridge/access.h"
#include "util/cores.h"
#include "util/log.h"
#include "util/text.h"

namespace ombrel::bridge {
namespace {

// Only a view: the string must outlive every use of the span.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A session file held for one answer, counted in the bridge's held bytes
// for as long as it lives.
class heldFile {
 public:
  // Keeps a reference to the counter, which must outlive this object.
  explicit heldFile(std::atomic<std::int64_t>& count) : count_(count) {}
  ~heldFile() { free(); }
  heldFile(const heldFile&) = delete;
  heldFile& operator=(const heldFile&) = delete;

  void hold(std::vector<std::uint8_t> bytes) {
    // Takes the old file off the count before its size is lost to the new one.
    free();
    bytes_ = std::move(bytes);
    count_ += static_cast<std::int64_t>(bytes_.size());
  }
  // Lets the bytes go now.
  void free() {
    // Subtracts before the swap, while the size is still known. A second call finds an empty
    // vector and subtracts 0, so the destructor may follow an explicit free.
    count_ -= static_cast<std::int64_t>(bytes_.size());
    // Swapping with an empty temporary gives up the storage itself; clear() would keep the
    // capacity allocated while the count said 0.
    std::vector<std::uint8_t>().swap(bytes_);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::atomic<std::int64_t>& count_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

// The port is read from options_, not from the parameter, which has been moved from by then; this
// relies on options_ being declared before port_. Nothing is bound here, so Port() gives the
// requested number until the bridge listens.
BridgeServer::BridgeServer(const link::Surroundings& around, std::shared_ptr<logger::LoggerAccess> logger,
                           BridgeOptions options)
    : options_(std::move(options)),
      around_(around),
      logger_(std::move(logger)),
      port_(options_.Port),
      workerCap_(workerCap(util::UsableCores())),
      workersTake_(workersTakeConnections(util::UsableCores())) {}

BridgeServer::~BridgeServer() { Stop(); }

std::unique_ptr<BridgeServer> NewBridgeServer(const link::Surroundings& around,
                                              std::shared_ptr<logger::LoggerAccess> logger, BridgeOptions options) {
  return std::make_unique<BridgeServer>(around, std::move(logger), std::move(options));
}

BridgeLoad BridgeServer::Load() const {
  int workers = 0;
  {
    util::MutexLock lock(poolMu_);
    workers = workers_;
  }
  // Read one after another with poolMu_ released, so the four figures may belong to slightly
  // different moments.
  return {slots_.used(), logger_->Waiting(), held_.load(), workers};
}

// Does not go through WithLogger, so a status request does not queue behind a running download.
// The device part may come from a probe up to StatusAge old, 3 seconds by default.
statusBody BridgeServer::status() {
  logger::LoggerSnapshot snap = logger_->Snapshot();
  statusBody body;
  body.Busy = snap.Busy;
  body.Device = logger_->Sighting(options_.Times.StatusAge);
  body.Kind = options_.Kind;
  if (snap.Retry) body.Retry = *snap.Retry;
  if (snap.Transfer) body.Transfer = *snap.Transfer;
  body.Version = std::string(util::Version);
  // Calling an empty std::function throws, hence the test.
  if (options_.Wifi) body.Wifi = options_.Wifi();
  return body;
}

bool BridgeServer::write(net::Socket& conn, int code, const headerLines& extra, std::span<const std::uint8_t> body,
                         const std::string& origin) {
  return writeResponse(conn, code, extra, body, origin, options_.Times.WriteIdle);
}

bool BridgeServer::sendJSON(net::Socket& conn, int code, const nlohmann::ordered_json& value,
                            const std::string& origin) {
  // Held in a local because write gets only a view of it.
  std::string body = encodeJSON(value);
  return write(conn, code, {kJSONType}, bytesOf(body), origin);
}

bool BridgeServer::deviceFailure(net::Socket& conn, int code, const link::DeviceError& err, const std::string& origin) {
  return sendJSON(conn, code, ToJSON(errorBody{err.Advice(around_.Words), err.Code(), err.Message}), origin);
}

namespace {

constexpr std::string_view kInternalFailure =
    "Something went wrong inside Ombrel Link. Try again; if it keeps happening, quit Ombrel Link and start it "
    "again.";

// Runs a request's operation with the logger, waiting for it as long as the
// site waits. An unexpected failure inside the operation (no memory left for
// a session file, say) becomes its error: the page gets a 500 that says what
// happened instead of a connection cut without an answer. The page gets
// fixed words; what the failure itself said goes to the log only, as it
// speaks of this program's insides (and may carry paths or system details).
logger::LoggerResult forSite(logger::LoggerAccess& logger, const link::Words& words, const logger::LoggerOp& op) {
  // Callers tell three outcomes apart: not Obtained means the logger stayed busy, Err means the
  // operation failed, and neither means that what the operation captured by reference is filled
  // in.
  return logger.WithLogger(logger.Options().Config.SiteWait, [&](link::MyChron& m) -> std::optional<logger::OpError> {
    try {
      return op(m);
    } catch (const std::bad_alloc&) {
      util::Warnf("serve", "out of memory while talking to the MyChron");
      return logger::OpError(util::Sprintf("%s ran out of memory. Close some programs, then try again.",
                                           util::Capitalize(words.Machine).c_str()));
    } catch (const std::exception& e) {
      util::Warnf("serve", "an operation with the MyChron failed unexpectedly: %s", e.what());
      return logger::OpError(std::string(kInternalFailure));
    }
  });
}

const errorBody& busyBody() {
  static const errorBody body{std::nullopt, "busy",
                              "The helper is still busy with the MyChron. Try again in a moment."};
  return body;
}

}  // namespace

bool BridgeServer::listSessions(net::Socket& conn, const std::string& origin, const std::string& logOrigin) {
  std::vector<link::SessionInfo> sessions;
  // The operation only fetches the list; the answer is written after the logger is given back, so
  // a slow browser does not keep others from it.
  logger::LoggerResult r = forSite(*logger_, around_.Words, [&](link::MyChron& m) -> std::optional<logger::OpError> {
    auto list = m.ListSessions();
    if (!list) return logger::OpError(list.error());
    sessions = std::move(*list);
    return std::nullopt;
  });
  if (!r.Obtained) return sendJSON(conn, 503, ToJSON(busyBody()), origin);
  if (r.Err) {
    // An error from the device becomes a 502 with advice and a note in the logger access; any
    // other failure is a 500 with its text alone.
    if (const link::DeviceError* d = r.Err->Device()) {
      util::Warnf("serve", "GET /sessions (%s) -> 502: %s", logOrigin.c_str(), d->Message.c_str());
      logger_->Note("Could not read the MyChron's sessions: " + d->Message, true);
      return deviceFailure(conn, 502, *d, origin);
    }
    return sendJSON(conn, 500, ToJSON(errorBody{std::nullopt, "internal", r.Err->Text()}), origin);
  }
  util::Infof("serve", "GET /sessions (%s) -> 200, %d sessions", logOrigin.c_str(), static_cast<int>(sessions.size()));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const link::SessionInfo& s : sessions) list.push_back(ToJSON(s));
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["sessions"] = std::move(list);
  return sendJSON(conn, 200, body, origin);
}

bool BridgeServer::download(net::Socket& conn, const std::string& name, const std::string& origin,
                            const std::string& logOrigin) {
  // This worker looks for a hang-up itself: as the operation starts, at every
  // piece of the file, and when it has failed.
  hangUpWatch watch(conn);
  // Declared outside the operation, so the bytes survive it and every early return takes them off
  // the count.
  heldFile file(held_);
  link::SessionInfo found;
  logger::LoggerResult r = forSite(*logger_, around_.Words, [&](link::MyChron& m) -> std::optional<logger::OpError> {
    bool told = false;
    auto lookForHangUp = [&] {
      // Once told is set, later pieces neither log nor cancel again.
      if (told || !watch.Check()) return;
      told = true;
      util::Infof("serve", "the page stopped waiting for %s; stopping the download", name.c_str());
      m.Cancel();
    };
    // The page may have left while this request waited for the logger, so look before any work on
    // the session.
    lookForHangUp();
    auto info = m.Session(name);
    if (!info) return logger::OpError(info.error());
    found = *info;
    // Passes the hang-up check along to be called as pieces arrive, so a departed page does not
    // hold the logger for the whole file.
    auto got = logger_->Download(m, found, lookForHangUp);
    if (!got) return logger::OpError(got.error());
    file.hold(std::move(*got));
    return std::nullopt;
  });

  // Comes before the other error branches: a download cancelled for a hang-up also ends in an
  // error, and would otherwise be reported as a device failure to a page that is gone. Returns
  // true because no answer was attempted.
  if (r.Obtained && r.Err && watch.Check()) {
    util::Warnf("serve", "GET /sessions/%s (%s): the page went away before it arrived", name.c_str(),
                logOrigin.c_str());
    logger_->Note(name + " did not download: the page stopped waiting for it.", true);
    return true;
  }
  if (r.Err) {
    if (const link::DeviceError* d = r.Err->Device()) {
      // A session the logger does not have is the request's miss, 404; other device errors are
      // 502.
      int code = d->Kind == link::DeviceErrorKind::NotFound ? 404 : 502;
      util::Warnf("serve", "GET /sessions/%s (%s) -> %d: %s", name.c_str(), logOrigin.c_str(), code,
                  d->Message.c_str());
      logger_->Note(util::Sprintf("%s did not download: %s", name.c_str(), d->Message.c_str()), true);
      return deviceFailure(conn, code, *d, origin);
    }
    return sendJSON(conn, 500, ToJSON(errorBody{std::nullopt, "internal", r.Err->Text()}), origin);
  }
  if (!r.Obtained) return sendJSON(conn, 503, ToJSON(busyBody()), origin);
  // Worked out now because the note below needs it after the bytes are freed.
  std::string size = util::HumanBytes(static_cast<std::int64_t>(file.bytes().size()));
  util::Infof("serve", "GET /sessions/%s (%s) -> 200, %s", found.Name.c_str(), logOrigin.c_str(), size.c_str());
  // The logger is already released here; only the file in memory is needed while the browser
  // reads, however slowly.
  bool sent = write(conn, 200,
                    {{"Content-Type", "application/octet-stream"},
                     {"Content-Disposition", "attachment; filename=\"" + found.Name + "\""},
                     {"X-MyChron-Session", found.Name}},
                    file.bytes(), origin);
  file.free();  // the answer has ended, whole or not
  // Recorded once the file has gone: a page that stopped reading got nothing.
  if (sent) {
    logger_->Note(
        util::Sprintf("Sent %s (%s) to %s.", found.Name.c_str(), size.c_str(), std::string(util::SiteHost).c_str()),
        false);
  } else {
    logger_->Note(name + " did not download: the page stopped waiting for it.", true);
  }
  return sent;
}

bool BridgeServer::handle(net::Socket& conn, const httpRequest& req) { return answer(conn, route(req, Port())); }

// Carries out what route decided. The result tells whether the answer went out whole, not whether
// the request succeeded: a 503 fully written gives true.
bool BridgeServer::answer(net::Socket& conn, const routeDecision& d) {
  switch (d.what) {
    case routeDecision::action::Answer:
      return write(conn, d.code, d.extra, bytesOf(d.body), d.origin);
    case routeDecision::action::Status:
      return sendJSON(conn, 200, ToJSON(status()), d.origin);
    case routeDecision::action::Sessions:
      return listSessions(conn, d.origin, d.logOrigin);
    case routeDecision::action::Session:
      return download(conn, d.name, d.origin, d.logOrigin);
  }
  return true;
}

}  // namespace ombrel::bridge
