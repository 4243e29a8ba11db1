// Whether the logger is there (DeviceSighting) and the body of the bridge's
// "/status" answer, with their JSON forms. The sighting itself is made by
// LoggerAccess::Sighting (logger_access.h), which owns the caches.
//
// Thread safety: plain values; the functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "link/mychron.h"
#include "link/product.h"
#include "link/transfer.h"

namespace ombrel::bridge {

struct DeviceSighting {
  std::string Address;                 // the logger's host as configured
  bool Found = false;                  // the logger counts as present
  std::optional<bool> Greeted;         // the handshake's result; only when the keepalive was silent
  std::string Keepalive;               // "answering", "silent", "in-use" or "not-checked"
  bool OnDeviceNetwork = false;        // this computer has an address on the logger's network
  std::optional<std::string> ThisMac;  // that address, exactly when OnDeviceNetwork

  bool operator==(const DeviceSighting&) const = default;
};

// A sighting whose Found is true when the keepalive is "answering" or
// "in-use", or the logger was greeted.
DeviceSighting NewSighting(std::string address, std::string keepalive, bool onDeviceNetwork,
                           std::optional<std::string> thisMac, std::optional<bool> greeted);

nlohmann::ordered_json ToJSON(const DeviceSighting& s);

// The JSON object answered for "/status".
struct statusBody {
  std::int64_t API = 1;
  std::string App = std::string(link::AppName);
  bool Busy = false;
  DeviceSighting Device;
  std::string Kind;
  std::optional<link::RetryStatus> Retry;  // "retry": only while the operation is between attempts
  std::optional<link::TransferProgress> Transfer;
  std::string Version = "1.1.0";
};

nlohmann::ordered_json ToJSON(const statusBody& s);

}  // namespace ombrel::bridge
