// The bridge's routing and access rules as a pure decision over one request
// head: which answer to give, or which endpoint to hand the request to. The
// bridge (bridge.h) carries the decision out on the connection.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/http.h"

namespace ombrel::bridge {

struct routeDecision {
  enum class action {
    Answer,    // write code, extra, body and origin as they stand
    Status,    // GET /status
    Sessions,  // GET /sessions
    Session,   // GET /sessions/NAME, with the decoded name
  };
  action what = action::Answer;
  int code = 0;
  headerLines extra;
  std::string body;
  // The origin to echo ("" for no cross-origin lines).
  std::string origin;
  // The decoded, checked session name, for action::Session.
  std::string name;
  // For the endpoints' log lines: the request's first Origin value.
  std::string logOrigin;
};

// The JSON body of every failure answer of the bridge.
struct errorBody {
  std::optional<std::string> Advice;  // present only for device failures
  std::string Error;                  // a short code: "host", "origin", "busy", ...
  std::string Message;                // one sentence for the user
};
nlohmann::ordered_json ToJSON(const errorBody& body);

// Compact JSON text of a value; "{}" when it cannot be encoded (text that is
// not UTF-8).
std::string encodeJSON(const nlohmann::ordered_json& value);

// The head line of every JSON answer.
inline const headerLine kJSONType{"Content-Type", "application/json; charset=utf-8"};

// The path of a request target: everything before the first "?".
std::string_view requestPath(std::string_view target);

// Decides how the bridge on `port` answers `req`, logging the refusals (and
// the preflight at debug level) in the area "serve".
routeDecision route(const httpRequest& req, int port);

}  // namespace ombrel::bridge
