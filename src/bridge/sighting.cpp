// Looking for the logger: the cached keepalive probe, the cached greeting,
// and the "/status" body.
#include "bridge/sighting.h"

#include "bridge/access.h"
#include "bridge/bridge.h"
#include "bridge/interfaces.h"
#include "link/keepalive.h"
#include "link/log.h"

namespace ombrel::link {

DeviceSighting NewSighting(std::string address, std::string keepalive, bool onDeviceNetwork,
                           std::optional<std::string> thisMac, std::optional<bool> greeted) {
  DeviceSighting s;
  s.Address = std::move(address);
  // Worked out before keepalive is moved from below. A greeting that failed or was not tried adds
  // nothing, so "silent" counts as found only when greeted holds true.
  s.Found = keepalive == "answering" || keepalive == "in-use" || (greeted && *greeted);
  s.Greeted = greeted;
  s.Keepalive = std::move(keepalive);
  s.OnDeviceNetwork = onDeviceNetwork;
  s.ThisMac = std::move(thisMac);
  return s;
}

// ordered_json writes keys in the order they are assigned, so moving a line changes the text sent.
// An unset optional leaves its key out instead of giving null.
nlohmann::ordered_json ToJSON(const DeviceSighting& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["address"] = s.Address;
  j["found"] = s.Found;
  if (s.Greeted) j["greeted"] = *s.Greeted;
  j["keepalive"] = s.Keepalive;
  j["onDeviceNetwork"] = s.OnDeviceNetwork;
  if (s.ThisMac) j["thisMac"] = *s.ThisMac;
  return j;
}

nlohmann::ordered_json ToJSON(const statusBody& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["api"] = s.API;
  j["app"] = s.App;
  j["busy"] = s.Busy;
  j["device"] = ToJSON(s.Device);
  j["kind"] = s.Kind;
  if (s.Transfer) {
    nlohmann::ordered_json t = nlohmann::ordered_json::object();
    t["name"] = s.Transfer->Name;
    t["received"] = s.Transfer->Received;
    t["total"] = s.Transfer->Total;
    j["transfer"] = std::move(t);
  }
  j["version"] = s.Version;
  return j;
}

// Settles the keepalive word first, the cheapest reason winning: a running operation, then no
// matching network, then a cached probe, then a new one. Only "silent" leads on to greet, which
// locks mu_ itself, so no lock may be held by then.
DeviceSighting BridgeServer::Sighting(Duration maxAge) {
  deviceNetworkMatch net = addressOnDeviceNetwork(Config.DeviceHost);

  bool busy;
  std::optional<bool> cached;
  {
    // Busy and the cached probe are read at one moment, and the lock ends before any network call.
    // A probe exactly maxAge old no longer counts.
    std::lock_guard lock(mu_);
    busy = state_.Busy;
    if (probe_ && Clock() - probe_->at < maxAge) cached = probe_->answered;
  }

  std::string keepalive;
  if (busy) {
    keepalive = "in-use";
  } else if (!net.Found && !Config.Overridden) {
    keepalive = "not-checked";
  } else {
    bool answered;
    if (cached) {
      answered = *cached;
    } else {
      // Probed without the lock; two callers may both probe, the later result wins.
      answered = probeKeepalive(Config.DeviceHost, Config.KeepalivePort, 1, Times.ProbeWait).answered;
      auto result = std::make_shared<const probeResult>(probeResult{Clock(), answered});
      std::lock_guard lock(mu_);
      probe_ = std::move(result);
    }
    keepalive = answered ? "answering" : "silent";
  }

  std::optional<bool> greeted;
  // The key ties a cached greeting to the network it was made on. "override" is reached only with
  // Config.Overridden set, since an unmatched network without it ended as "not-checked".
  if (keepalive == "silent") greeted = greet(net.Found ? net.Address : "override");
  std::optional<std::string> thisMac;
  if (net.Found) thisMac = net.Address;
  return NewSighting(Config.DeviceHost, keepalive, net.Found, thisMac, greeted);
}

// Tries the cached result, then takes the device without waiting, and only then shakes hands. A
// result for another key is ignored, so a change of network leads to a new greeting.
bool BridgeServer::greet(const std::string& key) {
  std::shared_ptr<const greetResult> cached;
  {
    std::lock_guard lock(mu_);
    cached = greeting_;
  }
  // A greeting, good or failed, is made again once it is GreetRetry old: a
  // logger switched off after a good one must not stay found for ever.
  if (cached && cached->network == key && Clock() - cached->at < Times.GreetRetry) return cached->ok;
  if (!device_.TryTake()) {
    // The logger is in use: never wait for it, and never disturb it.
    return cached && cached->network == key && cached->ok;
  }
  // Works on a copy so that other operations keep their own timeouts. The cap only shortens: a
  // timeout already below GreetCap stays as it is.
  ombrel::link::Config capped = Config;
  capped.ConnectTimeout = std::min(capped.ConnectTimeout, Times.GreetCap);
  capped.FrameTimeout = std::min(capped.FrameTimeout, Times.GreetCap);
  bool ok = Greets(Times.GreetCap, capped);
  if (ok) {
    Infof("serve", "a MyChron answered HELLO at %s (it does not answer the keepalive)", Config.DeviceHost.c_str());
  } else {
    Infof("serve", "nothing answered HELLO at %s", Config.DeviceHost.c_str());
  }
  // A failure is stored too, which keeps a silent address from being greeted on each call. The
  // time is read after the handshake, so GreetRetry counts from its end, and storing comes before
  // Give so that a caller arriving once the device is free finds the result.
  auto result = std::make_shared<const greetResult>(greetResult{key, ok, Clock()});
  {
    std::lock_guard lock(mu_);
    greeting_ = std::move(result);
  }
  device_.Give();
  return ok;
}

// Busy and Transfer come from one snapshot, while Device is looked up afterwards under its own
// lock and may wait for a probe or a greeting.
statusBody BridgeServer::status() {
  BridgeSnapshot snap = Snapshot();
  statusBody body;
  body.Busy = snap.Busy;
  body.Device = Sighting(Times.StatusAge);
  body.Kind = Kind;
  if (snap.Transfer) body.Transfer = *snap.Transfer;
  body.Version = std::string(Version);
  return body;
}

}  // namespace ombrel::link
