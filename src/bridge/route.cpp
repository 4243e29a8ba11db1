#include "bridge/route.h"

#include <cctype>

#include "bridge/access.h"
#include "util/log.h"
#include "link/sessions.h"
#include "util/text.h"

namespace ombrel::bridge {

// An unset Advice leaves its key out rather than writing null, and ordered_json keeps the keys in
// the order they are assigned.
nlohmann::ordered_json ToJSON(const errorBody& body) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (body.Advice) j["advice"] = *body.Advice;
  j["error"] = body.Error;
  j["message"] = body.Message;
  return j;
}

std::string encodeJSON(const nlohmann::ordered_json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    // Only text that is not valid UTF-8 fails to encode.
    return "{}";
  }
}

// Without a "?", find gives npos and substr keeps the whole target. "/status?x=1" gives "/status".
// The result views the caller's text and is valid only as long as that text.
std::string_view requestPath(std::string_view target) { return target.substr(0, target.find('?')); }

namespace {

// Leaves `what` at its default, Answer, so the decision is written out as it stands. An empty
// origin means the page that asked gets no cross-origin lines.
routeDecision answer(int code, std::string_view error, std::string_view message, std::string origin) {
  routeDecision d;
  d.code = code;
  d.extra = {kJSONType};
  d.body = encodeJSON(ToJSON(errorBody{std::nullopt, std::string(error), std::string(message)}));
  d.origin = std::move(origin);
  return d;
}

// The head lines that a request may give at most once: the lower-case key
// and the name as the log shows it.
struct singleLine {
  std::string_view key, shown;
};
constexpr singleLine kSingleLines[] = {{"host", "Host"}, {"origin", "Origin"}, {"content-length", "Content-Length"}};

constexpr std::string_view kRepeatedLine =
    "This helper only answers a request that gives each of its Host, Origin and Content-Length lines once.";

}  // namespace

routeDecision route(const httpRequest& req, int port) {
  const std::string path(requestPath(req.target));
  const std::string site(util::SiteHost);
  const std::string method = logSafe(req.method);
  const std::string logPath = logSafe(path);

  // 0. The lines the access rules and the framing rest on come once each: with
  // two Host lines, a proxy or browser may have read the other one.
  for (const singleLine& line : kSingleLines) {
    std::size_t given = req.values(line.key).size();
    if (given > 1) {
      util::Warnf("serve", "refused %s %s: the %s line is given %d times", method.c_str(), logPath.c_str(),
                  std::string(line.shown).c_str(), static_cast<int>(given));
      return answer(400, "bad-request", kRepeatedLine, "");
    }
  }

  // 1. Addressed to this bridge by name and port (no DNS rebinding).
  const auto& hosts = req.values("host");
  if (hosts.empty() || !AllowsHost(hosts.back(), port)) {
    std::string shown = hosts.empty() ? "missing" : logSafe(hosts.back());
    util::Warnf("serve", "refused %s %s: Host %s is not this helper", method.c_str(), logPath.c_str(), shown.c_str());
    return answer(403, "host", util::Sprintf("This helper only answers requests addressed to 127.0.0.1:%d.", port), "");
  }

  // 2. Every Origin value must be one of ours, not only the first.
  const auto& origins = req.values("origin");
  for (const std::string& o : origins) {
    if (!AllowsOrigin(o)) {
      util::Warnf("serve", "refused %s %s from %s: not %s", method.c_str(), logPath.c_str(), logSafe(o).c_str(),
                  site.c_str());
      return answer(403, "origin", "This helper only answers " + site + ".", "");
    }
  }
  const bool hasOrigin = !origins.empty();
  const std::string origin = hasOrigin ? origins.front() : "";

  // 3. Preflights, for any path.
  if (req.method == "OPTIONS") {
    if (!hasOrigin) return answer(403, "origin", "A preflight needs an Origin.", "");
    const auto& asked = req.values("access-control-request-method");
    std::string wanted = asked.empty() ? "GET" : util::Upper(asked.back());
    if (wanted != "GET") return answer(405, "method", "This helper is read-only: GET only.", origin);
    routeDecision d;
    d.code = 204;
    d.extra = {{"Access-Control-Allow-Methods", "GET, OPTIONS"}, {"Access-Control-Max-Age", "600"}};
    const auto& pna = req.values("access-control-request-private-network");
    if (!pna.empty() && util::Lower(pna.back()) == "true") {
      d.extra.push_back({"Access-Control-Allow-Private-Network", "true"});
    }
    d.origin = origin;
    util::Debugf("serve", "preflight %s from %s", logPath.c_str(), logSafe(origin).c_str());
    return d;
  }

  // 4. Read-only.
  if (req.method != "GET") return answer(405, "method", "This helper is read-only.", origin);

  // 5. The plain-text greeting.
  if (path == "/") {
    routeDecision d;
    d.code = 200;
    d.extra = {{"Content-Type", "text/plain; charset=utf-8"}};
    d.body = "Ombrel Link " + std::string(util::Version) + ". Open https://www." + site +
             " and choose Download from MyChron (WiFi).\n";
    d.origin = origin;
    return d;
  }

  // 6. The status, to anyone who names the bridge correctly.
  if (path == "/status") {
    routeDecision d;
    d.what = routeDecision::action::Status;
    d.origin = origin;
    d.logOrigin = origin;
    return d;
  }

  // 7. Nothing else but the session paths.
  constexpr std::string_view sessionsPrefix = "/sessions/";
  if (path != "/sessions" && !path.starts_with(sessionsPrefix)) {
    return answer(404, "not-found", "No such endpoint. Try /status or /sessions.", origin);
  }

  // 8. Sessions only for the site's pages.
  if (!hasOrigin) {
    util::Warnf("serve", "refused %s: no Origin header", logPath.c_str());
    return answer(403, "origin", "Sessions are only served to " + site + ".", "");
  }

  routeDecision d;
  d.origin = origin;
  d.logOrigin = origin;
  // 9. The list.
  if (path == "/sessions") {
    d.what = routeDecision::action::Sessions;
    return d;
  }

  // 10. One session file, by a name that passes the file-name rule.
  std::string_view raw = std::string_view(path).substr(sessionsPrefix.size());
  std::string name = unescapePathSegment(raw).value_or(std::string(raw));
  if (!link::IsSessionFileName(name)) {
    util::Warnf("serve", "refused a session name that is not a file name: %s", logSafe(raw.substr(0, 60)).c_str());
    return answer(400, "bad-name", "That is not a MyChron session file name.", origin);
  }
  d.what = routeDecision::action::Session;
  d.name = std::move(name);
  return d;
}

}  // namespace ombrel::bridge
