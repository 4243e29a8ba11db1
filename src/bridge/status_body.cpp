/*
 * Builds the status object key by key, and ordered_json keeps that order in the text sent. Retry,
 * Transfer and Wifi are left out when unset, so a reader must test for the key, not for null.
 */
#include "bridge/status_body.h"

namespace ombrel::bridge {

nlohmann::ordered_json ToJSON(const statusBody& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["api"] = s.API;
  j["app"] = s.App;
  j["busy"] = s.Busy;
  j["device"] = logger::ToJSON(s.Device);
  j["kind"] = s.Kind;
  if (s.Retry) {
    nlohmann::ordered_json r = nlohmann::ordered_json::object();
    r["attempt"] = s.Retry->Attempt;
    r["of"] = s.Retry->Of;
    r["error"] = s.Retry->Error;
    j["retry"] = std::move(r);
  }
  if (s.Transfer) {
    nlohmann::ordered_json t = nlohmann::ordered_json::object();
    t["name"] = s.Transfer->Name;
    t["received"] = s.Transfer->Received;
    t["total"] = s.Transfer->Total;
    j["transfer"] = std::move(t);
  }
  j["version"] = s.Version;
  if (s.Wifi) {
    nlohmann::ordered_json w = nlohmann::ordered_json::object();
    // Starts as an array so that no network in range gives [] and not null.
    nlohmann::ordered_json in = nlohmann::ordered_json::array();
    for (const WifiNetworkReport& n : s.Wifi->InRange) {
      nlohmann::ordered_json one = nlohmann::ordered_json::object();
      one["name"] = n.Name;
      one["signal"] = n.Signal;
      in.push_back(std::move(one));
    }
    w["inRange"] = std::move(in);
    w["onMyChron"] = s.Wifi->OnMyChron;
    // Depends on Network alone; whoever fills the report keeps it in step with OnMyChron.
    if (s.Wifi->Network) w["network"] = *s.Wifi->Network;
    j["wifi"] = std::move(w);
  }
  return j;
}

}  // namespace ombrel::bridge
