// The body of the bridge's "/status" answer, with its JSON form.
//
// Thread safety: plain values; the functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/transfer.h"
#include "logger/sighting.h"
#include "util/product.h"

namespace ombrel::bridge {

// One MyChron network in range, as the site is told of it.
struct WifiNetworkReport {
  std::string Name;  // "AiM-MYC5-1234"
  int Signal = 0;    // 0 to 100 %

  bool operator==(const WifiNetworkReport&) const = default;
};

// What the computer's Wi-Fi shows of the loggers' networks: never the name
// of any other network.
struct WifiReport {
  std::vector<WifiNetworkReport> InRange;  // "inRange": strongest first
  bool OnMyChron = false;                  // "onMyChron": an adapter is on one of them
  std::optional<std::string> Network;      // "network": the one it is on; only when OnMyChron

  bool operator==(const WifiReport&) const = default;
};

// The JSON object answered for "/status".
struct statusBody {
  std::int64_t API = 1;
  std::string App = std::string(util::AppName);
  bool Busy = false;
  logger::DeviceSighting Device;
  std::string Kind;
  std::optional<link::RetryStatus> Retry;  // "retry": only while the operation is between attempts
  std::optional<link::TransferProgress> Transfer;
  std::string Version = "1.1.0";
  std::optional<WifiReport> Wifi;  // "wifi": only where the program has Wi-Fi control
};

nlohmann::ordered_json ToJSON(const statusBody& s);

}  // namespace ombrel::bridge
